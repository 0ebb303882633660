// The console search without a network: reply parsing against hostile datagrams, the targets
// from a table of adapters, the rounds on a stepped clock with scripted sockets, and the
// records, status-block precedence and hints of discover_consoles.
#include "tray/services/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "os/tests/support/manual_clock.h"
#include "tray/services/discovery_job.h"
#include "tray/services/settings_file.h"
#include "tray/services/tests/support/files.h"
#include "tray/services/tests/support/worker_owner.h"

namespace ks::tray {
namespace {

using testing::put;
using testing::slurp;
using testing::TempFolder;

// The string's bytes alone, with no terminator added.
std::vector<uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

// Only for test literals: parse_ipv4's result is taken as present.
uint32_t ip(const char* text) { return *parse_ipv4(text); }

// An OSC message: address and tag padded to 4 with at least one NUL, then padded strings.
std::vector<uint8_t> osc(std::string_view address, std::string_view tag,
                         const std::vector<std::string>& strings) {
  std::vector<uint8_t> out;
  // The do-while adds at least one NUL even to a string already a multiple of 4. For example,
  // "/xinfo" (6 bytes) becomes 8, ",ssss" (5) becomes 8, and "4.06" (4) becomes 8.
  auto pad = [&](std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
    do {
      out.push_back(0);
    } while (out.size() % 4);
  };
  pad(address);
  pad(tag);
  for (const std::string& s : strings) pad(s);
  return out;
}

// ---- replies ----------------------------------------------------------------------------------

struct WingCase {
  const char* what;
  std::vector<uint8_t> bytes;
  bool accepted;
  std::string line;
};

TEST(DiscoveryReplies, WingAnswersTakenFromTheMarkOnAndBoundedByTheirLength) {
  const std::string long_name(300, 'n');
  std::string capped = "WING,10.0.0.9," + long_name;
  // kDiscoveryLineMax bytes of the plain ASCII reply, which is what a line over the cap must come
  // out as.
  capped.resize(kDiscoveryLineMax);
  // 158 units, then a character needing two: the pair does not fit and is dropped whole.
  const std::string pair_at_cap = "WING," + std::string(153, 'a') + "\xF0\x9F\x98\x80" + "tail";
  std::vector<uint8_t> embedded_nul = B("WING,10.0.0.2,Desk");
  embedded_nul.push_back(0);
  for (char c : std::string_view("JUNK after the NUL")) embedded_nul.push_back(uint8_t(c));
  // The line starts at the mark "WING," wherever it lies. A datagram that is just the mark, or our
  // question "WING?", is refused. A NUL ends the text, and CR, LF and invalid UTF-8 each become
  // U+FFFD (EF BF BD).
  const WingCase cases[] = {
      {"the desk's own line", B("WING,192.168.1.62,FOH,ngc-full,S123,3.0.5"), true,
       "WING,192.168.1.62,FOH,ngc-full,S123,3.0.5"},
      {"bytes before the mark", B("\x01\x02xxWING,10.0.0.5,A,B,C,D"), true,
       "WING,10.0.0.5,A,B,C,D"},
      {"the mark ends the datagram", B("abcWING,"), true, "WING,"},
      {"only the five bytes of the mark", B("WING,"), false, ""},
      {"our own question echoed", B("WING?"), false, ""},
      {"no mark at all", B("HELLO,10.0.0.5,A,B,C,D"), false, ""},
      {"the mark cut short at the end", B("xxxxWING"), false, ""},
      {"a NUL ends the text", embedded_nul, true, "WING,10.0.0.2,Desk"},
      {"control bytes shown as replacement", B("WING,1.2.3.4,a\rb\n"), true,
       "WING,1.2.3.4,a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"invalid UTF-8 shown as replacement", B("WING,1.2.3.4,\xFF"), true,
       "WING,1.2.3.4,\xEF\xBF\xBD"},
      {"longer than a line", B("WING,10.0.0.9," + long_name), true, capped},
      {"a pair at the cap", B(pair_at_cap), true, "WING," + std::string(153, 'a')},
      {"empty", {}, false, ""},
  };
  for (const WingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The line starts as "untouched", but it is compared only for accepted replies; what a refused
    // one leaves is not fixed.
    std::string line = "untouched";
    // From a copy of exactly its length, so an overread shows under the sanitizers.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(parse_wing_reply(exact.data(), exact.size(), &line), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(line, c.line);
    }
  }
}

struct X32Case {
  const char* what;
  std::vector<uint8_t> bytes;
  bool accepted;
  std::string line;
};

TEST(DiscoveryReplies, X32AnswersReadOnlyTheStringsTheyHold) {
  // The version "4.0" has neither a NUL nor padding, so the string runs off the end of the
  // datagram.
  std::vector<uint8_t> unterminated = osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "M32"});
  for (char c : std::string_view("4.0"))
    unterminated.push_back(uint8_t(c));  // the version runs off the end
  // 16 bytes: "/xinfo" padded to 8, then ",sssssss" filling the other 8 with no NUL, so the type
  // tag never ends inside the datagram.
  std::vector<uint8_t> tag_unterminated = B(std::string_view("/xinfo\0\0,sssssss", 16));
  const std::vector<uint8_t> full =
      osc("/xinfo", ",ssss", {"192.168.0.64", "FOH X32", "X32", "4.06"});
  // The ip must arrive whole. Strings after it that are missing or cut off come out empty, and a
  // non-string tag empties every field from there on. Only the first four strings are read, and
  // the address must be exactly "/xinfo".
  const X32Case cases[] = {
      {"four strings", full, true, "X32,192.168.0.64,FOH X32,X32,4.06"},
      {"three strings: empty version", osc("/xinfo", ",sss", {"10.0.0.3", "Desk", "M32"}), true,
       "X32,10.0.0.3,Desk,M32,"},
      {"tag says four, three are there", osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "M32"}), true,
       "X32,10.0.0.3,Desk,M32,"},
      {"last string runs past the end", unterminated, true, "X32,10.0.0.3,Desk,M32,"},
      {"an integer where a string was", osc("/xinfo", ",sis", {"10.0.0.3", "abc", "M32"}), true,
       "X32,10.0.0.3,,,"},
      {"the tag has no end", tag_unterminated, false, ""},
      {"no strings at all", osc("/xinfo", ",ssss", {}), false, ""},
      {"the ip runs past the end",
       B(std::string_view("/xinfo\0\0,ssss\0\0\0"
                          "10.0.0.3",
                          24)),
       false, ""},
      {"no tag",
       B(std::string_view("/xinfo\0\0"
                          "10.0.0.3\0\0\0\0",
                          20)),
       false, ""},
      {"a fifth string is not read", osc("/xinfo", ",sssss", {"1.1.1.1", "n", "m", "v", "extra"}),
       true, "X32,1.1.1.1,n,m,v"},
      {"another address", osc("/xinfoo", ",ssss", {"1.1.1.1", "n", "m", "v"}), false, ""},
      {"a near address", osc("/xinf", ",ssss", {"1.1.1.1", "n", "m", "v"}), false, ""},
      {"our own question echoed", std::vector<uint8_t>(kXinfoQuestion, kXinfoQuestion + 12), false,
       ""},
      {"shorter than 16 bytes", std::vector<uint8_t>(full.begin(), full.begin() + 15), false, ""},
      {"a WING line", B("WING,1.2.3.4,a,b,c,d,e,f,g"), false, ""},
  };
  for (const X32Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = "untouched";
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(parse_x32_reply(exact.data(), exact.size(), &line), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(line, c.line);
    }
  }
}

// A long name pushes the X32 line past the cap. It is cut to kDiscoveryLineMax like a WING line
// and still starts with the ip.
TEST(DiscoveryReplies, X32LineIsCappedLikeAWingLine) {
  const std::vector<uint8_t> big =
      osc("/xinfo", ",ssss", {"10.0.0.1", std::string(200, 'n'), "X32", "4.06"});
  std::string line;
  ASSERT_TRUE(parse_x32_reply(big.data(), big.size(), &line));
  EXPECT_EQ(line.size(), kDiscoveryLineMax);
  EXPECT_EQ(line.rfind("X32,10.0.0.1,nnn", 0), 0u);
}

// The ip is the line's second field and the model its fourth. The model is cut to
// kDiscoveryFieldMax.
TEST(DiscoveryRecords, TakenLineGivesIpAndModelWithinTheirFields) {
  ConsoleDiscovery d;
  d.take_discovery_line("WING,192.168.1.62,FOH,ngc-full,S123,3.0.5");
  EXPECT_TRUE(d.current().found);
  EXPECT_EQ(d.current().ip, "192.168.1.62");
  EXPECT_EQ(d.current().model, "ngc-full");

  // A line of three fields sets the ip and leaves the model empty instead of being refused.
  d.take_discovery_line("X32,10.0.0.3,Desk");  // no model field
  EXPECT_EQ(d.current().ip, "10.0.0.3");
  EXPECT_EQ(d.current().model, "");

  d.take_discovery_line("WING,1.2.3.4,n," + std::string(100, 'm'));
  EXPECT_EQ(d.current().model, std::string(kDiscoveryFieldMax, 'm'));
}

// ---- where to ask -----------------------------------------------------------------------------

NetAdapter adapter(const char* name, bool up, NetAdapter::Kind kind,
                   std::vector<NetAdapter::Address> a) {
  NetAdapter n;
  n.name = name;
  n.up = up;
  n.kind = kind;
  n.addresses = std::move(a);
  return n;
}
NetAdapter::Address v4(const char* a, uint8_t prefix) { return {true, ip(a), prefix}; }
// An IPv6 entry: the first field false and no v4 address.
NetAdapter::Address v6() { return {false, 0, 64}; }

using Kind = NetAdapter::Kind;

TEST(DiscoveryTargets, OnlyTheLocalSubnetsOfUpLanAdaptersAreAsked) {
  const std::vector<NetAdapter> machine = {
      adapter("LAN", true, Kind::ethernet, {v4("192.168.1.20", 24), v6()}),
      adapter("unplugged", false, Kind::ethernet, {v4("10.1.0.5", 16)}),
      adapter("loopback", true, Kind::loopback, {v4("127.0.0.1", 8)}),
      adapter("VPN", true, Kind::point_to_point, {v4("10.8.0.2", 24)}),
      adapter("single host", true, Kind::ethernet, {v4("172.16.0.9", 32)}),
      adapter("pair link", true, Kind::ethernet, {v4("172.16.1.0", 31)}),
      adapter("IPv6 only", true, Kind::ethernet, {v6(), v6()}),
      adapter("two subnets", true, Kind::ethernet, {v4("10.20.30.40", 8), v4("192.168.1.21", 24)}),
      adapter("stray loopback address", true, Kind::ethernet, {v4("127.5.0.1", 8)}),
      adapter("no address yet", true, Kind::ethernet, {v4("0.0.0.0", 0)}),
  };
  DiscoveryTarget t[kMaxDiscoveryTargets];
  const size_t n = broadcast_targets(machine, t);
  const std::vector<DiscoveryTarget> got(t, t + n);
  const std::vector<DiscoveryTarget> want = {
      {0xFFFFFFFFu, 0},
      {ip("192.168.1.255"), ip("255.255.255.0")},
      {ip("10.255.255.255"), ip("255.0.0.0")},
  };
  EXPECT_EQ(got, want);

  uint32_t from[kMaxBroadcastSockets];
  const size_t m = broadcast_bind_addresses(machine, from);
  const std::vector<uint32_t> bound(from, from + m);
  const std::vector<uint32_t> want_bound = {ip("192.168.1.20"), ip("172.16.0.9"), ip("172.16.1.0"),
                                            ip("10.20.30.40"), ip("192.168.1.21")};
  EXPECT_EQ(bound, want_bound);
}

TEST(DiscoveryTargets, NoAdaptersLeavesOnlyTheLimitedBroadcastAndTheListStopsAtItsSize) {
  DiscoveryTarget t[kMaxDiscoveryTargets];
  ASSERT_EQ(broadcast_targets({}, t), 1u);
  EXPECT_EQ(t[0].addr, 0xFFFFFFFFu);

  std::vector<NetAdapter> many;
  for (int i = 0; i < 40; ++i) {
    const std::string a = "10." + std::to_string(i) + ".0.1";
    many.push_back(adapter("lan", true, Kind::ethernet, {v4(a.c_str(), 16)}));
  }
  EXPECT_EQ(broadcast_targets(many, t), kMaxDiscoveryTargets);
  EXPECT_EQ(t[kMaxDiscoveryTargets - 1].addr, ip("10.14.255.255"));
  uint32_t from[kMaxBroadcastSockets];
  EXPECT_EQ(broadcast_bind_addresses(many, from), kMaxBroadcastSockets);

  const DiscoveryNet live = live_discovery_net(many);
  EXPECT_EQ(live.targets.size(), kMaxDiscoveryTargets);
  EXPECT_EQ(live.broadcast_from.size(), kMaxBroadcastSockets);
  // The live net keeps the same caps and uses the consoles' real ports, 2222 for a WING and 10023
  // for an X32.
  EXPECT_EQ(live.wing_port, 2222);
  EXPECT_EQ(live.x32_port, 10023);
}

TEST(DiscoveryTargets, LiveSearchOfThisMachineNeverAsksLoopback) {
  // Runs against this machine's real adapters. The limited broadcast alone makes the target list
  // non-empty, and no target or bind address may lie in 127/8.
  const DiscoveryNet live = live_discovery_net(system_net_adapters());
  ASSERT_FALSE(live.targets.empty());
  for (const DiscoveryTarget& t : live.targets)
    EXPECT_NE(t.addr >> 24, 127u) << format_ipv4(t.addr);
  for (uint32_t a : live.broadcast_from) EXPECT_NE(a >> 24, 127u) << format_ipv4(a);
}

TEST(DiscoveryTargets, AnswersAreTakenOnlyFromTheAskedPortAndSubnets) {
  DiscoveryNet unicast;
  unicast.targets = {{kLoopback, 0xFFFFFFFFu}};
  DiscoveryNet subnet;
  subnet.targets = {{ip("192.168.1.255"), ip("255.255.255.0")}};
  DiscoveryNet link;
  link.targets = {{0xFFFFFFFFu, 0}};
  // A target with mask all ones accepts only that host, and a subnet target any host inside its
  // mask. The limited broadcast accepts any host but a broadcast, multicast or zero source. The
  // port must always be the one asked.
  struct Case {
    const char* what;
    const DiscoveryNet* net;
    Endpoint from;
    bool ok;
  } cases[] = {
      {"the asked host and port", &unicast, {kLoopback, 2222}, true},
      {"the asked host, another port", &unicast, {kLoopback, 2223}, false},
      {"another host", &unicast, {ip("127.0.0.2"), 2222}, false},
      {"inside the subnet", &subnet, {ip("192.168.1.7"), 2222}, true},
      {"outside the subnet", &subnet, {ip("192.168.2.7"), 2222}, false},
      {"anyone on the link", &link, {ip("10.9.9.9"), 2222}, true},
      {"a broadcast source", &link, {0xFFFFFFFFu, 2222}, false},
      {"a multicast source", &link, {ip("239.1.1.1"), 2222}, false},
      {"no source", &link, {0, 2222}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_source_ok(*c.net, 2222, c.from), c.ok);
  }
}

// ---- the rounds ---------------------------------------------------------------------------------

// Sockets that play a script on the test's clock: each datagram arrives at its time (ms after the
// search opened) when the question went to its port.
class ScriptedIo : public DiscoveryIo {
public:
  // One scripted reply: due at `at` ticks after open, and delivered only if the last question went
  // to asked_port.
  struct Datagram {
    uint16_t asked_port;
    uint32_t at;
    Endpoint from;
    std::vector<uint8_t> bytes;  // empty with truncated: an oversized one
    bool truncated = false;
  };
  struct Sent {
    uint32_t at;
    Endpoint to;
    std::vector<uint8_t> bytes;
    bool from_each;
  };

  ScriptedIo(ManualClock& clock, std::vector<Datagram> script)
      : clock_(clock), script_(std::move(script)) {}

  // Each open starts the script over: the time base, the asked port and the delivered marks are
  // reset. A failing open is still counted.
  bool open(const std::vector<uint32_t>& broadcast_from) override {
    ++opens;
    bound = broadcast_from;
    start_ = clock_.now();
    port_ = 0;
    delivered_.assign(script_.size(), false);
    return !fail_open;
  }
  bool send_main(Endpoint to, const uint8_t* data, size_t n) override {
    // The port of the last question decides which scripted datagrams receive may hand out.
    port_ = to.port;
    sent.push_back({clock_.now() - start_, to, {data, data + n}, false});
    return true;
  }
  int send_from_each(Endpoint to, const uint8_t* data, size_t n) override {
    sent.push_back({clock_.now() - start_, to, {data, data + n}, true});
    // Reports one send per bound address, as if each had gone out.
    return int(bound.size());
  }
  // Hands out the earliest undelivered datagram for the asked port that falls due within the wait,
  // moving the clock to its time (or not at all if it is already due). With none due, the clock
  // moves by the whole wait and the call times out. For example, at 100 with a wait of 300 and the
  // next datagram at 530, the clock moves to 400.
  int receive(uint8_t* buf, size_t cap, Endpoint* from, uint32_t ms) override {
    const uint32_t now = clock_.now() - start_;
    int next = -1;
    for (size_t i = 0; i < script_.size(); ++i) {
      if (delivered_[i] || script_[i].asked_port != port_ || script_[i].at > now + ms) continue;
      if (next < 0 || script_[i].at < script_[size_t(next)].at) next = int(i);
    }
    if (next < 0) {
      clock_.advance(ms);
      return kSocketTimeout;
    }
    const Datagram& d = script_[size_t(next)];
    delivered_[size_t(next)] = true;
    if (d.at > now) clock_.advance(d.at - now);
    *from = d.from;
    // An oversized or marked datagram is still used up and its source given; only the bytes are
    // withheld.
    if (d.truncated || d.bytes.size() > cap) return kSocketTruncated;
    std::copy(d.bytes.begin(), d.bytes.end(), buf);
    return int(d.bytes.size());
  }
  void close() override { ++closes; }

  int opens = 0, closes = 0;
  bool fail_open = false;
  std::vector<uint32_t> bound;
  std::vector<Sent> sent;

private:
  ManualClock& clock_;
  std::vector<Datagram> script_;
  std::vector<bool> delivered_;
  uint32_t start_ = 0;
  uint16_t port_ = 0;
};

// Ports apart from the live 2222 and 10023, and a single unicast target on loopback, so no real
// console can answer.
DiscoveryNet loopback_net() {
  DiscoveryNet net;
  net.targets = {{kLoopback, 0xFFFFFFFFu}};
  net.broadcast_from = {ip("192.168.1.20")};
  net.wing_port = 42222;
  net.x32_port = 41023;
  return net;
}

const Endpoint kWingSim{kLoopback, 42222};
const Endpoint kX32Sim{kLoopback, 41023};
const std::string kWingLine = "WING,192.168.1.62,FOH,ngc-full,S123,3.0.5";

std::vector<uint32_t> send_times(const ScriptedIo& io, bool from_each) {
  std::vector<uint32_t> out;
  for (const auto& s : io.sent)
    if (s.from_each == from_each) out.push_back(s.at);
  return out;
}

// Each round lasts 400 ticks. A WING is asked at 0, 400 and 800, and the search ends at 1200; an
// X32 is asked at 0 and 400 and ends at 800. Each round sends the question twice: to the target
// from the main socket, and to the limited broadcast from each bound address.
TEST(DiscoveryRounds, SilenceAsksThreeTimesForAWingAndTwiceForAnX32) {
  struct Case {
    DeskKind kind;
    std::vector<uint32_t> asked_at;
    uint32_t total_ms;
    std::vector<uint8_t> question;
    uint16_t port;
  } cases[] = {
      {DeskKind::wing, {0, 400, 800}, 1200, B("WING?"), 42222},
      {DeskKind::x32,
       {0, 400},
       800,
       std::vector<uint8_t>(kXinfoQuestion, kXinfoQuestion + 12),
       41023},
  };
  for (const Case& c : cases) {
    // The clock starts at 1000, so the test checks elapsed time and not clock readings.
    ManualClock clock(1000, ManualClock::Mode::automatic);
    ScriptedIo io(clock, {});
    std::string line = "untouched";
    const Tick t0 = clock.now();
    EXPECT_FALSE(discover_desk(c.kind, loopback_net(), io, clock, &line));
    EXPECT_EQ(line, "untouched");
    EXPECT_EQ(ticks_elapsed(clock.now(), t0), c.total_ms);
    EXPECT_EQ(send_times(io, false), c.asked_at);
    EXPECT_EQ(send_times(io, true), c.asked_at);
    for (const auto& s : io.sent) {
      EXPECT_EQ(s.bytes, c.question);
      EXPECT_EQ(s.to, (Endpoint{s.from_each ? 0xFFFFFFFFu : kLoopback, c.port}));
    }
    EXPECT_EQ(io.bound, loopback_net().broadcast_from);
    EXPECT_EQ(io.closes, 1);
  }
}

TEST(DiscoveryRounds, FirstGoodAnswerEndsTheSearchWhateverCameBefore) {
  ManualClock clock(0, ManualClock::Mode::automatic);
  std::vector<uint8_t> xinfo = osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "X32", "4.06"});
  // Each datagram before 530 is refused for its own reason: our echo, a wrong port, a host not
  // asked, oversize, an X32 reply, garbage, and an empty datagram. The good answer at 530 falls in
  // round 2, which runs from 400 to 800.
  ScriptedIo io(clock, {
                           {42222, 10, kWingSim, B("WING?")},  // our own echo
                           {42222, 20, {kLoopback, 9999}, B("WING,6.6.6.6,wrong port,,,")},
                           {42222, 30, {ip("127.0.0.9"), 42222}, B("WING,6.6.6.6,not asked,,,")},
                           {42222, 40, kWingSim, {}, true},  // oversized
                           {42222, 50, kWingSim, xinfo},     // the other kind
                           {42222, 60, kWingSim, B("garbage")},
                           {42222, 70, kWingSim, {}},             // empty
                           {42222, 530, kWingSim, B(kWingLine)},  // in round 2
                           {42222, 540, kWingSim, B("WING,10.0.0.99,second desk,,,")},
                       });
  std::vector<std::string> logged;
  std::string line;
  ASSERT_TRUE(discover_desk(DeskKind::wing, loopback_net(), io, clock, &line,
                            [&](const std::string& s) { logged.push_back(s); }));
  EXPECT_EQ(line, kWingLine);
  // The first good answer ends the search at once. Round 3 is never asked, and the second desk at
  // 540 is never read.
  EXPECT_EQ(clock.now(), 530u);  // not a moment longer
  EXPECT_EQ(send_times(io, false), (std::vector<uint32_t>{0, 400}));
  ASSERT_FALSE(logged.empty());
  // The refused datagrams are logged as ignored, the first of them before any success.
  EXPECT_NE(logged[0].find("ignored"), std::string::npos);
}

TEST(DiscoveryRounds, AnswerLateForItsRoundIsStillTakenInTheNext) {
  ManualClock clock(0, ManualClock::Mode::automatic);
  // Answers to round 1 that arrive only after it ended: the first ends the search.
  ScriptedIo io(
      clock, {{41023, 401, kX32Sim, osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "M32", "4.0"})},
              {41023, 402, kX32Sim, osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "M32", "4.0"})}});
  std::string line;
  ASSERT_TRUE(discover_desk(DeskKind::x32, loopback_net(), io, clock, &line));
  EXPECT_EQ(line, "X32,10.0.0.3,Desk,M32,4.0");
  EXPECT_EQ(clock.now(), 401u);
}

// A failed open means no question is sent and no time passes, even with an answer scripted at 0.
TEST(DiscoveryRounds, NoSocketMeansNoSearch) {
  ManualClock clock(0, ManualClock::Mode::automatic);
  ScriptedIo io(clock, {{42222, 0, kWingSim, B(kWingLine)}});
  io.fail_open = true;
  std::string line;
  EXPECT_FALSE(discover_desk(DeskKind::wing, loopback_net(), io, clock, &line));
  EXPECT_TRUE(io.sent.empty());
  EXPECT_EQ(clock.now(), 0u);
}

// ---- discover_consoles --------------------------------------------------------------------------

struct Fixture {
  explicit Fixture(std::vector<ScriptedIo::Datagram> script) : script(std::move(script)) {}
  ManualClock clock{0, ManualClock::Mode::automatic};
  std::vector<ScriptedIo::Datagram> script;
  // Keyed "" for the WING block and "-x32" for the X32 block, the suffixes these tests publish
  // under.
  std::map<std::string, std::string> published;  // suffix -> desk line
  std::string install;
  std::vector<uint16_t> searched;  // ports of the searches made
  std::vector<std::string> logged;

  DiscoveryEnv env() {
    DiscoveryEnv e;
    e.net = [] { return loopback_net(); };
    // Each search gets a new RecordingIo over the same script, so every search replays it from its
    // own open.
    e.make_io = [this] {
      auto io = std::make_unique<RecordingIo>(clock, script, &searched);
      return std::unique_ptr<DiscoveryIo>(std::move(io));
    };
    e.clock = &clock;
    // Serves a desk line published under the suffix from the map, or false when there is none.
    e.desk_line = [this](std::string_view suffix, std::string* line) {
      auto it = published.find(std::string(suffix));
      if (it == published.end()) return false;
      *line = it->second;
      return true;
    };
    e.install_dir = [this] { return install; };
    e.log = [this](const std::string& s) { logged.push_back(s); };
    return e;
  }

  struct RecordingIo : ScriptedIo {
    RecordingIo(ManualClock& c, std::vector<Datagram> s, std::vector<uint16_t>* searched)
        : ScriptedIo(c, std::move(s)), searched_(searched) {}
    bool send_main(Endpoint to, const uint8_t* data, size_t n) override {
      // Only the first send of each search is recorded, so searched gets one port per search made.
      if (sent.empty()) searched_->push_back(to.port);
      return ScriptedIo::send_main(to, data, n);
    }
    std::vector<uint16_t>* searched_;
  };
};

std::vector<ScriptedIo::Datagram> both_desks() {
  // Both consoles answer 5 ticks into their search, each on its own port.
  return {{42222, 5, kWingSim, B(kWingLine)},
          {41023, 5, kX32Sim, osc("/xinfo", ",ssss", {"10.0.0.3", "Desk", "M32", "4.0"})}};
}

TEST(DiscoverConsoles, FindsBothAndSavesEachHintInItsOwnFile) {
  TempFolder dir;
  // The loader file marks the folder as an installation; without it, no hint is saved (see
  // HintNeedsAnInstallationAndAHostAddress).
  put(dir.at("Kestrune.dll"), "MZ");
  put(dir.at("wing.cfg"), "ip=\r\nhint=old\r\n");
  Fixture f(both_desks());
  f.install = dir.path();
  ConsoleDiscovery d(f.env());
  d.discover_consoles();
  EXPECT_TRUE(d.wing().found);
  EXPECT_EQ(d.wing().line, kWingLine);
  EXPECT_EQ(d.wing().ip, "192.168.1.62");
  EXPECT_EQ(d.wing().model, "ngc-full");
  EXPECT_TRUE(d.x32().found);
  EXPECT_EQ(d.x32().line, "X32,10.0.0.3,Desk,M32,4.0");
  EXPECT_EQ(d.x32().model, "M32");
  EXPECT_EQ(d.current().line, d.x32().line);  // the last one made current
  EXPECT_EQ(f.searched, (std::vector<uint16_t>{42222, 41023}));
  // The existing wing.cfg is edited in place: ip= is kept, hint is replaced, and CR LF becomes LF.
  // x32.cfg did not exist and is created.
  EXPECT_EQ(slurp(dir.at("wing.cfg")), "ip=\nhint=192.168.1.62\n");
  EXPECT_EQ(cfg_get(dir.at("x32.cfg"), "hint"), "10.0.0.3");
}

// A desk line published by a linked module is taken as found, so only the other console is
// searched for, and its ip still becomes the hint.
TEST(DiscoverConsoles, LinkedModulesDeskLineIsUsedWithoutAskingTheNetwork) {
  TempFolder dir;
  put(dir.at("Kestrune.dll"), "MZ");
  Fixture f(both_desks());
  f.install = dir.path();
  f.published[""] = "WING,10.1.1.1,From the block,wing-compact,S9,3.1";
  ConsoleDiscovery d(f.env());
  d.discover_consoles();
  EXPECT_EQ(d.wing().line, "WING,10.1.1.1,From the block,wing-compact,S9,3.1");
  EXPECT_EQ(f.searched, (std::vector<uint16_t>{41023}));  // only the X32 was searched
  EXPECT_EQ(cfg_get(dir.at("wing.cfg"), "hint"), "10.1.1.1");
  EXPECT_TRUE(d.x32().found);

  // Both published: nothing goes on the network.
  Fixture g(both_desks());
  g.published[""] = "WING,10.1.1.1,a,b,c,d";
  g.published["-x32"] = "X32,10.1.1.2,n,X32,4.06";
  ConsoleDiscovery e(g.env());
  e.discover_consoles();
  EXPECT_TRUE(g.searched.empty());
  EXPECT_EQ(e.x32().ip, "10.1.1.2");
}

// A stale record is cleared, and the search uses three WING rounds plus two X32 rounds of 400
// ticks, 2000 in all. No file is created beside the loader.
TEST(DiscoverConsoles, NothingAnsweringLeavesRecordsClearAndWritesNothing) {
  TempFolder dir;
  put(dir.at("Kestrune.dll"), "MZ");
  Fixture f({});
  f.install = dir.path();
  ConsoleDiscovery d(f.env());
  d.take_discovery_line("WING,1.1.1.1,stale,,,");
  d.discover_consoles();
  EXPECT_FALSE(d.wing().found);
  EXPECT_FALSE(d.x32().found);
  EXPECT_FALSE(d.current().found);
  EXPECT_EQ(f.clock.now(), 3 * 400u + 2 * 400u);  // the whole blocking budget, no more
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"Kestrune.dll"}));
}

TEST(DiscoverConsoles, HintNeedsAnInstallationAndAHostAddress) {
  // The hint needs a folder that holds the loader and an ip that is a plain host address. Leading
  // zeros are written in the plain form, and broadcast, multicast, names and an empty field save
  // nothing.
  struct Case {
    const char* what;
    bool folder, loader;
    std::string line;
    std::string hint;  // "" : none saved
  } cases[] = {
      {"installed", true, true, "WING,192.168.1.62,a,b,c,d", "192.168.1.62"},
      {"an X32 goes to its own file", true, true, "X32,10.0.0.3,a,b,c", "10.0.0.3"},
      {"leading zeros saved in the plain form", true, true, "WING,192.168.001.062,a,b,c,d",
       "192.168.1.62"},
      {"no install folder", false, false, "WING,192.168.1.62,a,b,c,d", ""},
      {"folder without the loader", true, false, "WING,192.168.1.62,a,b,c,d", ""},
      {"not an address", true, true, "WING,desk.local,a,b,c,d", ""},
      {"no address", true, true, "WING,,a,b,c,d", ""},
      {"a broadcast address", true, true, "WING,255.255.255.255,a,b,c,d", ""},
      {"a multicast address", true, true, "X32,239.0.0.1,a,b,c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    if (c.loader) put(dir.at("Kestrune.dll"), "MZ");
    Fixture f({});
    if (c.folder) f.install = dir.path();
    ConsoleDiscovery d(f.env());
    d.take_discovery_line(c.line);
    EXPECT_EQ(d.save_console_hint(), !c.hint.empty());
    const bool x32 = c.line.rfind("X32,", 0) == 0;
    EXPECT_EQ(cfg_get(dir.at(x32 ? "x32.cfg" : "wing.cfg"), "hint"), c.hint);
    // The other console's file must stay untouched: slurp is expected to give "<missing>".
    EXPECT_EQ(slurp(dir.at(x32 ? "wing.cfg" : "x32.cfg")), "<missing>");
  }
}

// ---- the search as a job ------------------------------------------------------------------------

// What one discovery leaves: the records, the current record, the hint files, the searches and
// the log lines.
struct Outcome {
  DiscoveryRecord wing, x32, current;
  std::string wing_cfg, x32_cfg;
  std::vector<uint16_t> searched;
  std::vector<std::string> logged;
  bool operator==(const Outcome& o) const {
    // Only found, line, ip and model are compared.
    auto same = [](const DiscoveryRecord& a, const DiscoveryRecord& b) {
      return a.found == b.found && a.line == b.line && a.ip == b.ip && a.model == b.model;
    };
    return same(wing, o.wing) && same(x32, o.x32) && same(current, o.current) &&
           wing_cfg == o.wing_cfg && x32_cfg == o.x32_cfg && searched == o.searched &&
           logged == o.logged;
  }
};

struct SearchCase {
  const char* what;
  std::vector<ScriptedIo::Datagram> script;
  std::map<std::string, std::string> published;
};

// Every case starts from a stale WING record and runs through the whole search and through the
// split steps.
std::vector<SearchCase> search_cases() {
  return {
      {"both answer", both_desks(), {}},
      {"the WING's module is linked",
       both_desks(),
       {{"", "WING,10.1.1.1,blk,wing-compact,S9,3.1"}}},
      {"both linked",
       both_desks(),
       {{"", "WING,10.1.1.1,a,b,c,d"}, {"-x32", "X32,10.1.1.2,n,X32,4.06"}}},
      {"only the X32 answers",
       {{41023, 5, kX32Sim, osc("/xinfo", ",sss", {"10.0.0.3", "D", "X32"})}},
       {}},
      {"nothing answers", {}, {}},
  };
}

// Runs `search` over a fresh fixture of the case and a discovery that held a stale record.
template <class Search>
Outcome outcome_of(const SearchCase& c, Search search) {
  TempFolder dir;
  put(dir.at("Kestrune.dll"), "MZ");
  Fixture f(c.script);
  f.published = c.published;
  f.install = dir.path();
  ConsoleDiscovery d(f.env());
  d.take_discovery_line("WING,1.1.1.1,stale,,,");
  search(d);
  return {d.wing(),   d.x32(), d.current(), slurp(dir.at("wing.cfg")), slurp(dir.at("x32.cfg")),
          f.searched, f.logged};
}

// The steps run apart — published_lines, then search_missing with only search_env, then take_found
// — must leave the same records, hint files, searches and log lines as discover_consoles.
TEST(DiscoveryJob, TheStepsApartLeaveWhatTheWholeSearchLeaves) {
  for (const SearchCase& c : search_cases()) {
    SCOPED_TRACE(c.what);
    const Outcome whole = outcome_of(c, [](ConsoleDiscovery& d) { d.discover_consoles(); });
    const Outcome apart = outcome_of(c, [](ConsoleDiscovery& d) {
      const DiscoveryFound published = d.published_lines();
      d.take_found(ConsoleDiscovery::search_missing(published, d.search_env()));
    });
    EXPECT_TRUE(whole == apart);
    EXPECT_EQ(whole.wing.line, apart.wing.line);
    EXPECT_EQ(whole.x32.line, apart.x32.line);
    EXPECT_EQ(whole.wing_cfg, apart.wing_cfg);
    EXPECT_EQ(whole.x32_cfg, apart.x32_cfg);
  }
}

TEST(DiscoveryJob, TheSearchEnvironmentLeavesTheStatusLinkAndFilesBehind) {
  Fixture f(both_desks());
  ConsoleDiscovery d(f.env());
  // search_env drops desk_line, install_dir and fs, so the search it drives can read no block and
  // write no file. It keeps net, make_io, log and the same clock.
  const DiscoveryEnv e = d.search_env();
  EXPECT_FALSE(e.desk_line);
  EXPECT_FALSE(e.install_dir);
  EXPECT_EQ(e.fs, nullptr);
  EXPECT_TRUE(e.net && e.make_io && e.log);
  EXPECT_EQ(e.clock, &f.clock);
}

TEST(DiscoveryJob, OnTheWorkerTheAnswersLandWhenDelivered) {
  TempFolder dir;
  put(dir.at("Kestrune.dll"), "MZ");
  Fixture f(both_desks());
  f.install = dir.path();
  f.published[""] = "WING,10.1.1.1,blk,wing-compact,S9,3.1";
  ConsoleDiscovery d(f.env());
  testing::WorkerOwner o;
  JobWorker& worker = o.worker;
  DiscoverySearches searches(d, worker);
  int done = 0;
  ASSERT_TRUE(searches.start([&] {
    ++done;
    // The hints are saved before `done` runs: what it signals may read them.
    EXPECT_EQ(cfg_get(dir.at("x32.cfg"), "hint"), "10.0.0.3");
  }));
  // The worker has signalled one finished job, but nothing is taken until deliver runs on this
  // thread: the records are still old and done has not run.
  ASSERT_TRUE(o.wait_wakes(1));
  // Found on the worker, not taken yet: the records are still the old ones.
  EXPECT_FALSE(d.x32().found);
  EXPECT_EQ(done, 0);
  worker.deliver();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(d.wing().line, "WING,10.1.1.1,blk,wing-compact,S9,3.1");
  EXPECT_EQ(d.x32().line, "X32,10.0.0.3,Desk,M32,4.0");
  // The WING came from its published line, so only the X32 went on the network.
  EXPECT_EQ(f.searched, (std::vector<uint16_t>{41023}));
  EXPECT_FALSE(worker.running(JobKind::discovery));
  EXPECT_FALSE(searches.again());
}

// Searches asked for while one runs (a Retry or a Rescan click, Setup opened again) are never
// dropped: one more search runs after the running one has landed, it sees what changed since the
// first began, and each `done` runs after the search it asked for.
TEST(DiscoveryJob, SearchesAskedForWhileOneRunsRunOnceMoreAfterIt) {
  Fixture f(both_desks());
  f.published[""] = "WING,10.1.1.1,blk,wing-compact,S9,3.1";
  ConsoleDiscovery d(f.env());
  testing::WorkerOwner o;
  JobWorker& worker = o.worker;
  DiscoverySearches searches(d, worker);
  std::vector<std::string> dones;
  // The later starts arrive while the first search runs and are folded into one more search.
  // again() reports that one is waiting.
  ASSERT_TRUE(searches.start([&] { dones.push_back("first:" + d.x32().line); }));
  // Meanwhile the X32's module links and publishes its desk, and two more searches are asked.
  f.published["-x32"] = "X32,10.1.1.2,Linked,X32,4.06";
  ASSERT_TRUE(searches.start([&] { dones.push_back("second:" + d.x32().line); }));
  // A start without a done still counts as an ask.
  ASSERT_TRUE(searches.start({}));
  ASSERT_TRUE(searches.start([&] { dones.push_back("third:" + d.x32().line); }));
  EXPECT_TRUE(searches.again());

  ASSERT_TRUE(o.wait_wakes(1));
  worker.deliver();
  ASSERT_FALSE(dones.empty());
  EXPECT_EQ(dones[0], "first:X32,10.0.0.3,Desk,M32,4.0");
  EXPECT_FALSE(searches.again());
  // The search asked for meanwhile was handed over as the first landed (it may have landed in the
  // same delivery).
  ASSERT_TRUE(o.wait_wakes(2));
  worker.deliver();
  EXPECT_EQ(dones, (std::vector<std::string>{"first:X32,10.0.0.3,Desk,M32,4.0",
                                             "second:X32,10.1.1.2,Linked,X32,4.06",
                                             "third:X32,10.1.1.2,Linked,X32,4.06"}));
  // One search more, not one per ask: the second found both published and asked nobody.
  EXPECT_FALSE(worker.running(JobKind::discovery));
  // Two wakes, one for each search that ran, however many starts asked.
  EXPECT_EQ(o.wakes.load(), 2);
  // The second search found both consoles published and sent nothing, so the network was searched
  // only once, for the X32.
  EXPECT_EQ(f.searched, (std::vector<uint16_t>{41023}));

  // Stopped, the worker takes nothing more.
  worker.stop();
  // After stop, start gives false and its done never runs.
  EXPECT_FALSE(searches.start([&] { dones.push_back("after stop"); }));
  EXPECT_EQ(dones.size(), 3u);
}

}  // namespace
}  // namespace ks::tray
