// The simulated desk checked on its own, with hand-written bytes: its encoder, its request
// reader, what it serves over TCP, and its control commands.
#include "sim/wing/wing_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "os/socket.h"
#include "sim/wing/sim_control.h"

namespace ks::sim {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Data bytes as they go on the wire: each 0xDF followed by 0xDE.
Bytes escaped(const Bytes& data) {
  Bytes out;
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0xDF) out.push_back(0xDE);
  }
  return out;
}

// DF D1 DA "io" "in" "LCL" 1 "g"
const Bytes kLcl1G = {0xDF, 0xD1, 0xDA, 0xC1, 'i', 'o',  0xC1, 'i',
                      'n',  0xC2, 'L',  'C',  'L', 0x40, 0xC0, 'g'};

TEST(WingSimWire, EncoderGoldens) {
  struct Case {
    SimValue v;
    Bytes wire;
  };
  uint32_t bits = 0x3F8000DF;
  float odd;
  std::memcpy(&odd, &bits, 4);
  const Case cases[] = {
      {SimValue::of_float(0.0), {0xD5, 0, 0, 0, 0}},
      {SimValue::of_float(10.0), {0xD5, 0x41, 0x20, 0, 0}},
      {SimValue::of_float(odd), {0xD5, 0x3F, 0x80, 0x00, 0xDF, 0xDE}},
      {SimValue::of_flag(true), {0x01}},
      {SimValue::of_int(63), {0x3F}},
      {SimValue::of_int(100), {0xD3, 0x00, 0x64}},
      {SimValue::of_int(-1), {0xD3, 0xFF, 0xFF}},
      {SimValue::of_int(70000), {0xD4, 0x00, 0x01, 0x11, 0x70}},
      {SimValue::of_text(""), {0xD0}},
      {SimValue::of_text("ST"), {0x81, 'S', 'T'}},
  };
  for (const Case& c : cases) {
    WireOut w;
    w.value(c.v);
    EXPECT_EQ(w.bytes(), c.wire) << c.v.describe();
  }
  WireOut longer;
  longer.value(SimValue::of_text(std::string(70, 'x')));
  ASSERT_EQ(longer.bytes().size(), 72u);
  EXPECT_EQ(longer.bytes()[0], 0xD1);
  EXPECT_EQ(longer.bytes()[1], 69);
}

TEST(WingSimWire, ReaderTakesRequestsInAnyChunking) {
  Bytes stream = kLcl1G + Bytes{0xDC};                             // read
  stream = stream + kLcl1G + Bytes{0xDD};                          // definition
  stream = stream + kLcl1G + Bytes{0xD5, 0x41, 0xA0, 0x00, 0x00};  // write 20.0
  stream = stream + Bytes{0xDF, 0xD1, 0xDA, 0xC1, 'i',  'o', 0xC1, 'i', 'n', 0xC0,
                          'A',  0xD2, 0x00, 0x40, 0xC2, 'v', 'p',  'h', 0x01};  // A 65 vph = 1
  stream = stream + Bytes{0xE9, 0xE9};  // junk between requests
  stream = stream + Bytes{0xDF, 0xD1, 0xDA, 0xC3, 'm', 'o', 'd', 'e', 0x81, 'S', 'T'};
  stream = stream + Bytes{0xDF, 0xD1, 0xDA, 0xC1, 'x', 'y', 0xD5, 0x3F, 0x80, 0x00, 0xDF, 0xDE};

  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    RequestReader reader;
    std::vector<SimRequest> got;
    for (size_t pos = 0; pos < stream.size();) {
      size_t n = std::min<size_t>(1 + rng() % 5, stream.size() - pos);
      reader.feed(stream.data() + pos, n, got);
      pos += n;
    }
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].kind, SimRequest::Kind::kRead);
    EXPECT_EQ(got[0].path, "io/in/LCL/1/g");
    EXPECT_EQ(got[1].kind, SimRequest::Kind::kDefinition);
    EXPECT_EQ(got[2].kind, SimRequest::Kind::kWrite);
    EXPECT_EQ(got[2].value.number, 20.0);
    EXPECT_EQ(got[3].path, "io/in/A/65/vph");
    EXPECT_EQ(got[3].value.number, 1.0);
    EXPECT_EQ(got[4].value.text, "ST");
    uint32_t bits;
    float f = float(got[5].value.number);
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(bits, 0x3F8000DFu) << "DF DE inside a value is one data byte";
    EXPECT_EQ(reader.junk(), 2u);
  }
}

class Client {
public:
  bool open(uint32_t addr) {
    s_ = Socket::tcp();
    return s_.connect(Endpoint{addr, 2222}, 1000);
  }
  bool send(const Bytes& b) { return s_.send_all(b.data(), b.size(), 1000); }
  // Reads until `n` bytes are in or the time is up.
  Bytes read(size_t n, uint32_t ms = 1000) {
    Bytes out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[4096];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      int r = s_.recv(buf, sizeof buf, 50);
      if (r > 0) out.insert(out.end(), buf, buf + r);
      if (r == kSocketClosed) break;
    }
    return out;
  }
  bool closed_by_peer(uint32_t ms) {
    uint8_t b;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int r = s_.recv(&b, 1, 50);
      if (r == kSocketClosed || r == kSocketError) return true;
    }
    return false;
  }

private:
  Socket s_;
};

class WingSimServe : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(sim_.start(addr_)); }
  const uint32_t addr_ = *parse_ipv4("127.0.0.121");
  WingSim sim_;
};

TEST_F(WingSimServe, AnswersReadsAndPushesWritesToEveryClient) {
  Client a, b;
  ASSERT_TRUE(a.open(addr_));
  ASSERT_TRUE(b.open(addr_));
  ASSERT_TRUE(sim_.wait_connections(2, 2000));

  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  uint32_t h = sim_.hash_of("io/in/LCL/1/g");
  // Like the console, a leaf's value is followed by the end mark.
  Bytes esc = Bytes{0xDF, 0xD1} + escaped(Bytes{0xD7} + be32(h) + Bytes{0xD5, 0, 0, 0, 0, 0xDE});
  EXPECT_EQ(a.read(esc.size()), esc);

  // A write of 20.2 dB is stepped to 20.0 at the desk and pushed to both clients.
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xD5, 0x41, 0xA1, 0x99, 0x9A}));
  Bytes push =
      Bytes{0xDF, 0xD1} + escaped(Bytes{0xD7} + be32(h) + Bytes{0xD5, 0x41, 0xA0, 0x00, 0x00});
  EXPECT_EQ(b.read(push.size()), push);
  EXPECT_EQ(a.read(push.size()), push) << "the writer gets its echo too";
  SimValue v;
  ASSERT_TRUE(sim_.get("io/in/LCL/1/g", &v));
  EXPECT_EQ(v.number, 20.0);

  // Out of range is clamped; the same value again pushes nothing.
  sim_.set("io/in/LCL/1/g", SimValue::of_float(99.0));
  sim_.get("io/in/LCL/1/g", &v);
  EXPECT_EQ(v.number, sim_.gain_range("LCL").max);
  b.read(64, 200);
  sim_.set("io/in/LCL/1/g", SimValue::of_float(99.0));
  EXPECT_TRUE(b.read(1, 200).empty());

  auto recs = sim_.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].request.kind, SimRequest::Kind::kWrite);
}

TEST_F(WingSimServe, WholeNodeReadEndsWithEndMark) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  Bytes node(kLcl1G.begin(), kLcl1G.end() - 2);
  ASSERT_TRUE(a.send(node + Bytes{0xDC}));
  Bytes got = a.read(2000, 500);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 0xDE);
  // Leaves in the desk's order: the gain is the second item.
  Bytes g = Bytes{0xD7} + be32(sim_.hash_of("io/in/LCL/1/g"));
  EXPECT_NE(std::search(got.begin(), got.end(), g.begin(), g.end()), got.end());
}

TEST_F(WingSimServe, FaultSwitches) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  sim_.update_faults([](SimFaults& f) { f.silent = true; });
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  EXPECT_TRUE(a.read(1, 300).empty()) << "silent";
  sim_.set_faults(SimFaults{});

  // One path never answered, neither its value nor its definition, not even with an end mark:
  // what comes is the next request's answer alone.
  sim_.update_faults([](SimFaults& f) { f.unanswered_path = "io/in/LCL/1/g"; });
  Bytes lcl2g = kLcl1G;
  lcl2g[lcl2g.size() - 3] = 0x41;  // index 2
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDD} + kLcl1G + Bytes{0xDC} + lcl2g + Bytes{0xDC}));
  Bytes only = a.read(13, 1000);
  Bytes want = Bytes{0xDF, 0xD1, 0xD7} + be32(sim_.hash_of("io/in/LCL/2/g"));
  ASSERT_GE(only.size(), want.size());
  EXPECT_EQ(Bytes(only.begin(), only.begin() + 7), want) << "the answer of LCL 2 comes first";
  EXPECT_EQ(only.back(), 0xDE);
  EXPECT_TRUE(a.read(1, 300).empty()) << "and nothing after it";
  sim_.set_faults(SimFaults{});

  sim_.update_faults([](SimFaults& f) { f.delay_ms = 300; });
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  EXPECT_FALSE(a.read(12, 1000).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290)) << "delayed";
  sim_.set_faults(SimFaults{});

  sim_.update_faults([](SimFaults& f) { f.garble_next = 1; });
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  Bytes garbled = a.read(10, 500);
  ASSERT_GE(garbled.size(), 10u);
  EXPECT_EQ(garbled[garbled.size() - 3], 0xE5) << "value token is not in the table";

  sim_.drop_connections();
  EXPECT_TRUE(a.closed_by_peer(1000));
  sim_.update_faults([](SimFaults& f) { f.refuse = true; });
  Client b;
  ASSERT_TRUE(b.open(addr_));
  EXPECT_TRUE(b.closed_by_peer(1000)) << "refused";
}

// What the console sends and the first-written stream did not: end marks after every data and
// definition request, long definition blocks, raw floats, and requests addressed by hash.
TEST_F(WingSimServe, AnswersLikeTheConsole) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  const uint32_t hg = sim_.hash_of("io/in/LCL/1/g");
  const Bytes g_item = Bytes{0xD7} + be32(hg) + Bytes{0xD5, 0, 0, 0, 0};
  struct Case {
    const char* what;
    bool console;
    Bytes request;
    Bytes answer;  // un-escaped, after DF D1
  };
  Bytes def_body;  // the gain definition's payload as the reader expects it
  {
    Client d;
    ASSERT_TRUE(d.open(addr_));
    sim_.update_faults([](SimFaults& f) { f.console = false; });
    ASSERT_TRUE(d.send(kLcl1G + Bytes{0xDD}));
    Bytes got = d.read(64, 300);
    ASSERT_GE(got.size(), 6u);
    def_body.assign(got.begin() + 6, got.end());  // after DF D1, the escaped DF, the u16
    sim_.set_faults(SimFaults{});
  }
  const Bytes d7_lcl1g = Bytes{0xDF, 0xD1, 0xD7} + be32(hg);
  const Case cases[] = {
      {"leaf read", true, kLcl1G + Bytes{0xDC}, g_item + Bytes{0xDE}},
      {"leaf read, first stream", false, kLcl1G + Bytes{0xDC}, g_item},
      {"read by hash", true, d7_lcl1g + Bytes{0xDC}, g_item + Bytes{0xDE}},
      {"definition, long form", true, kLcl1G + Bytes{0xDD},
       Bytes{0xDF, 0x00, 0x00} + be32(uint32_t(def_body.size())) + def_body + Bytes{0xDE}},
      {"definition by hash", true, d7_lcl1g + Bytes{0xDD},
       Bytes{0xDF, 0x00, 0x00} + be32(uint32_t(def_body.size())) + def_body + Bytes{0xDE}},
      {"definition, short form", false, kLcl1G + Bytes{0xDD},
       Bytes{0xDF, 0x00, uint8_t(def_body.size())} + def_body},
      {"unknown path: the end mark alone", true, Bytes{0xDF, 0xD1, 0xDA, 0xC1, 'x', 'y', 0xDC},
       Bytes{0xDE}},
      {"unknown hash: the end mark alone", true, Bytes{0xDF, 0xD1, 0xD7, 1, 2, 3, 4, 0xDC},
       Bytes{0xDE}},
  };
  for (const Case& c : cases) {
    sim_.update_faults([&](SimFaults& f) { f.console = c.console; });
    ASSERT_TRUE(a.send(c.request));
    Bytes want = Bytes{0xDF, 0xD1} + escaped(c.answer);
    EXPECT_EQ(a.read(want.size() + 1, 300), want) << c.what;
  }
  sim_.set_faults(SimFaults{});
  ASSERT_FALSE(def_body.empty());

  // Whole-node answers carry the gain knob's position as a raw float (0xD6) in console mode.
  sim_.set("io/in/LCL/1/g", SimValue::of_float(sim_.gain_range("LCL").max));
  Bytes node(kLcl1G.begin(), kLcl1G.end() - 2);
  ASSERT_TRUE(a.send(node + Bytes{0xDC}));
  Bytes got = a.read(2000, 300);
  Bytes raw =
      Bytes{0xD7} + be32(sim_.hash_of("io/in/LCL/1/$graw")) + Bytes{0xD6, 0x3F, 0x80, 0x00, 0x00};
  EXPECT_NE(std::search(got.begin(), got.end(), raw.begin(), raw.end()), got.end());
  EXPECT_EQ(got.back(), 0xDE);
}

TEST_F(WingSimServe, WritesByHashAndTokenType) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  // 0xD6 carries a float; addressed by hash.
  uint32_t hg = sim_.hash_of("io/in/LCL/2/g");
  ASSERT_TRUE(a.send(Bytes{0xDF, 0xD1, 0xD7} + be32(hg) + Bytes{0xD6, 0x41, 0x40, 0x00, 0x00}));
  ASSERT_TRUE(
      sim_.wait_records([](const std::vector<SimRecord>& r) { return r.size() == 1; }, 1000));
  SimValue v;
  ASSERT_TRUE(sim_.get("io/in/LCL/2/g", &v));
  EXPECT_EQ(v.number, 12.0);
  EXPECT_EQ(sim_.records()[0].request.path, "io/in/LCL/2/g");
  EXPECT_EQ(sim_.records()[0].request.hash, hg);

  // An integer node takes an integer token and refuses a float, like the console.
  const Bytes in30 = {0xDF, 0xD1, 0xDA, 0xC1, 'i', 'o',  0xC2, 'o', 'u',
                      't',  0xC2, 'M',  'O',  'D', 0x5D, 0xC1, 'i', 'n'};
  struct Case {
    bool console;
    Bytes value;
    double want;
    uint32_t rejected;
  };
  const Case cases[] = {
      {true, {0x0C}, 12, 0},
      {true, {0xD3, 0x00, 0x40}, 64, 0},
      {true, {0xD5, 0x41, 0x00, 0x00, 0x00}, 64, 1},  // 8.0 as a float: refused, 64 stays
      {false, {0xD5, 0x41, 0x00, 0x00, 0x00}, 8, 1},  // the first stream coerced it
  };
  for (const Case& c : cases) {
    sim_.update_faults([&](SimFaults& f) { f.console = c.console; });
    size_t before = sim_.records().size();
    ASSERT_TRUE(a.send(in30 + c.value));
    ASSERT_TRUE(sim_.wait_records(
        [&](const std::vector<SimRecord>& r) { return r.size() == before + 1; }, 1000));
    ASSERT_TRUE(sim_.get("io/out/MOD/30/in", &v));
    EXPECT_EQ(v.number, c.want) << testing::PrintToString(c.value);
    EXPECT_EQ(sim_.rejected_writes(), c.rejected) << testing::PrintToString(c.value);
  }
}

// The trailing end mark held back until the next request is in: it then comes first.
TEST_F(WingSimServe, LateEndMarks) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  sim_.update_faults([](SimFaults& f) { f.late_end_marks = true; });
  uint32_t hg = sim_.hash_of("io/in/LCL/1/g");
  Bytes g_item = Bytes{0xD7} + be32(hg) + Bytes{0xD5, 0, 0, 0, 0};
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  Bytes want = Bytes{0xDF, 0xD1} + g_item;
  EXPECT_EQ(a.read(want.size() + 1, 300), want) << "no end mark yet";
  ASSERT_TRUE(a.send(kLcl1G + Bytes{0xDC}));
  want = Bytes{0xDF, 0xD1, 0xDE} + Bytes{0xDF, 0xD1} + g_item;
  EXPECT_EQ(a.read(want.size() + 1, 300), want) << "the last answer's mark, then this value";
  // A whole-node answer's own mark is never held.
  Bytes node(kLcl1G.begin(), kLcl1G.end() - 2);
  ASSERT_TRUE(a.send(node + Bytes{0xDC}));
  Bytes got = a.read(2000, 300);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{0xDF, 0xD1, 0xDE}));
  EXPECT_EQ(got.back(), 0xDE);
}

// A request for a path: DF D1 DA, then each part as a node name or an index, then `end`.
Bytes request_for(const std::string& path, uint8_t end) {
  Bytes b = {0xDF, 0xD1, 0xDA};
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])))
      b.push_back(uint8_t(0x3F + std::stoi(part)));
    else
      b = b + Bytes{uint8_t(0xBF + part.size())} + Bytes(part.begin(), part.end());
    at = slash + 1;
  }
  b.push_back(end);
  return b;
}

// What came on the wire without channel markers and with DF DE as one DF.
Bytes unescaped(const Bytes& wire) {
  Bytes out;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == 0xDF && i + 1 < wire.size()) {
      if (wire[i + 1] == 0xDE) out.push_back(0xDF);
      ++i;
      continue;
    }
    out.push_back(wire[i]);
  }
  return out;
}

// Every leaf's definition says who it is: its parent's id, its own id (the hash its values
// carry), its index among its siblings and its name. A whole node has none here.
TEST_F(WingSimServe, DefinitionsSayWhoEachLeafIs) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  struct Case {
    std::string path, parent;
    uint16_t index;
  };
  const Case cases[] = {
      {"io/in/LCL/3/vph", "io/in/LCL/3", 3},  {"io/in/A/7/name", "io/in/A/7", 7},
      {"io/in/C/48/g", "io/in/C/48", 2},      {"io/out/MOD/5/grp", "io/out/MOD/5", 0},
      {"ch/4/in/conn/in", "ch/4/in/conn", 0}, {"$syscfg/opt_mod", "$syscfg", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(a.send(request_for(c.path, 0xDD)));
    Bytes got = unescaped(a.read(200, 300));
    ASSERT_GE(got.size(), 7u + 11) << c.path;
    std::string name = c.path.substr(c.path.rfind('/') + 1);
    Bytes want = Bytes{0xDF, 0x00, 0x00} + be32(uint32_t(got.size() - 8)) +
                 be32(sim_.hash_of(c.parent)) + be32(sim_.hash_of(c.path)) +
                 Bytes{uint8_t(c.index >> 8), uint8_t(c.index), uint8_t(name.size())} +
                 Bytes(name.begin(), name.end());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + long(want.size())), want) << c.path;
    EXPECT_EQ(got.back(), 0xDE) << c.path;
  }
  ASSERT_TRUE(a.send(request_for("io/in/LCL/3", 0xDD)));
  EXPECT_EQ(unescaped(a.read(20, 300)), Bytes{0xDE});
}

// A cued answer: held, with other nodes' moves pushed just before it and among its items, for
// the number of answers asked; then answers are plain again.
TEST_F(WingSimServe, CuedAnswers) {
  Client a;
  ASSERT_TRUE(a.open(addr_));
  sim_.update_faults([](SimFaults& f) {
    f.cue_path = "io/in/LCL/2";
    f.cue_answers = 2;
    f.cue_hold_ms = 300;
    f.cue_before = {{"ch/1/fdr", SimValue::of_float(-44.0)}};
    f.cue_inside = {{"ch/2/fdr", SimValue::of_float(-51.0)}};
  });
  auto item_of = [&](const std::string& path, float db) {
    uint32_t bits;
    std::memcpy(&bits, &db, 4);
    return Bytes{0xD7} + be32(sim_.hash_of(path)) + Bytes{0xD5} + be32(bits);
  };
  auto at = [](const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin();
  };
  const Bytes before = item_of("ch/1/fdr", -44.0f), inside = item_of("ch/2/fdr", -51.0f);
  const Bytes gain = item_of("io/in/LCL/2/g", 0.0f);

  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(a.send(request_for("io/in/LCL/2", 0xDC)));
  Bytes got = unescaped(a.read(2000, 1000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290)) << "held";
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(at(got, before), 0) << "the move before the answer";
  EXPECT_EQ(at(got, inside), long(before.size()) + 6) << "after the answer's first item";
  EXPECT_GT(at(got, gain), at(got, inside));
  EXPECT_EQ(got.back(), 0xDE);

  // The second cued answer is a leaf's: the move before it, none inside.
  ASSERT_TRUE(sim_.set("ch/1/fdr", SimValue::of_float(0.0)));
  a.read(20, 200);  // that move's own push
  ASSERT_TRUE(a.send(request_for("io/in/LCL/2/g", 0xDC)));
  EXPECT_EQ(unescaped(a.read(100, 1000)), before + gain + Bytes{0xDE});
  EXPECT_TRUE(sim_.faults().cue_path.empty()) << "used up";

  ASSERT_TRUE(sim_.set("ch/1/fdr", SimValue::of_float(0.0)));
  a.read(20, 200);
  ASSERT_TRUE(a.send(request_for("io/in/LCL/2/g", 0xDC)));
  EXPECT_EQ(unescaped(a.read(100, 1000)), gain + Bytes{0xDE}) << "a plain answer";

  SimControl control(sim_);
  EXPECT_EQ(control.execute("cue io/in/A/9 1300 3"), "ok");
  EXPECT_EQ(control.execute("cue-push before ch/3/fdr -44"), "ok");
  EXPECT_EQ(control.execute("cue-push inside ch/4/fdr loud"), "err not a number");
  EXPECT_EQ(control.execute("cue-push after ch/4/fdr -1"), "err cue-push before|inside NODE VALUE");
  SimFaults f = sim_.faults();
  EXPECT_EQ(f.cue_path, "io/in/A/9");
  EXPECT_EQ(f.cue_answers, 3);
  EXPECT_EQ(f.cue_hold_ms, 1300u);
  ASSERT_EQ(f.cue_before.size(), 1u);
  EXPECT_EQ(f.cue_before[0].second.number, -44.0);
  EXPECT_TRUE(f.cue_inside.empty());
}

TEST_F(WingSimServe, ControlCommands) {
  SimControl control(sim_);
  EXPECT_EQ(control.execute("set io/in/LCL/2/g 12.3"), "ok 12.500");
  EXPECT_EQ(control.execute("get io/in/LCL/2/g"), "ok 12.500");
  EXPECT_EQ(control.execute("set io/in/LCL/2/vph 1"), "ok 1");
  EXPECT_EQ(control.execute("set io/in/LCL/2/name Kick In"), "ok 'Kick In'");
  EXPECT_EQ(control.execute("set io/in/LCL/99/g 1"), "err no such node");
  EXPECT_EQ(control.execute("set io/in/LCL/2/g loud"), "err not a number");
  EXPECT_EQ(control.execute("fault silent on"), "ok");
  EXPECT_TRUE(sim_.faults().silent);
  EXPECT_EQ(control.execute("fault silent maybe"), "err unknown fault or value");
  EXPECT_EQ(control.execute("fault console off"), "ok");
  EXPECT_EQ(control.execute("fault lateend on"), "ok");
  EXPECT_FALSE(sim_.faults().console);
  EXPECT_TRUE(sim_.faults().late_end_marks);
  EXPECT_EQ(control.execute("fault clear"), "ok");
  EXPECT_TRUE(sim_.faults().console) << "console-like is the default";
  EXPECT_FALSE(sim_.faults().silent);
  EXPECT_EQ(control.execute("bogus"), "err unknown command");
  uint32_t before = sim_.hash_of("io/in/LCL/2/g");
  EXPECT_EQ(control.execute("firmware 9.9-test"), "ok");
  EXPECT_NE(sim_.hash_of("io/in/LCL/2/g"), before) << "another build, other hashes";
  EXPECT_NE(control.execute("identity").find(",9.9-test"), std::string::npos);

  // The same over the control port.
  ASSERT_TRUE(control.start(addr_, 2399));
  Socket c = Socket::tcp();
  ASSERT_TRUE(c.connect(Endpoint{addr_, 2399}, 1000));
  std::string cmd = "get io/in/LCL/2/vph\nquit\n";
  ASSERT_TRUE(c.send_all(cmd.data(), cmd.size(), 1000));
  std::string reply;
  char buf[256];
  for (int i = 0; i < 20 && reply.find("ok\n", 4) == std::string::npos; ++i) {
    int r = c.recv(buf, sizeof buf, 100);
    if (r > 0) reply.append(buf, size_t(r));
  }
  EXPECT_EQ(reply, "ok 1\nok\n");
  EXPECT_TRUE(control.quit_requested());
}

TEST(WingSimStart, LoopbackOnly) {
  WingSim sim;
  EXPECT_FALSE(sim.start(*parse_ipv4("192.0.2.1")));
  SimControl control(sim);
  EXPECT_FALSE(control.start(*parse_ipv4("198.51.100.1")));
}

}  // namespace
}  // namespace ks::sim
