/*
 * Finds WING and X32 consoles by broadcasting each kind's question on its UDP port and keeping the
 * first reply that comes from an asked subnet and parses as an identity line. broadcast_targets
 * and broadcast_bind_addresses turn the adapter list into a DiscoveryNet. discover_desk sends and
 * waits in rounds through a DiscoveryIo, and the parsers turn replies into comma-separated lines
 * cut to UTF-16 limits. ConsoleDiscovery holds a current record plus one per console type.
 * published_lines, search_missing and take_found run in that order: status-block lines first, the
 * network only for types still missing, then records stored and hints saved.
 */
#include "tray/services/discovery.h"

#include <algorithm>
#include <cstring>

#include "bridge/text.h"
#include "os/adapters.h"
#include "tray/services/console_table.h"
#include "tray/services/fs_ops.h"
#include "tray/services/settings_file.h"
#include "tray/services/status_link.h"
#include "tray/services/text_utils.h"
#include "tray/services/tray_log.h"

namespace ks::tray {

namespace {

constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;
// Caps the log lines for ignored replies in one discover_desk call; replies past the cap are still
// counted and skipped, just not logged.
constexpr int kIgnoredLoggedPerSearch = 4;

bool is_loopback(uint32_t a) { return (a >> 24) == 127; }
bool is_multicast_or_reserved(uint32_t a) { return a >= 0xE0000000u; }

// The pages keep UTF-16 units; cut there, never inside a pair.
std::string cut_units(std::string_view utf8, size_t max_units) {
  // Converted so the limit counts UTF-16 units the way the pages store text.
  std::u16string w = from_utf8(utf8);
  if (w.size() > max_units) {
    size_t n = max_units;
    // A high surrogate left as the last unit would lose its partner, so it is dropped too; for
    // example, with max 3 and units a, b, H, L, n becomes 2 and only "ab" is kept.
    if (n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
    w.resize(n);
  }
  return to_utf8(w);
}

}  // namespace

// ---- replies ----------------------------------------------------------------------------------

std::string reply_text(const uint8_t* data, size_t n, size_t max_units) {
  if (!data) return {};
  // Stops at the first NUL or at n, so a reply without a terminator is still bounded.
  const size_t len = bounded_len(reinterpret_cast<const char*>(data), n);
  std::string clean;
  clean.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    const char c = static_cast<char>(data[i]);
    // Bytes below 0x20 and DEL become the three UTF-8 bytes of U+FFFD; all other bytes are copied
    // as they are.
    if (data[i] < 0x20 || data[i] == 0x7F)
      clean += "\xEF\xBF\xBD";
    else
      clean += c;
  }
  return cut_units(clean, max_units);
}

bool parse_wing_reply(const uint8_t* data, size_t n, std::string* line) {
  static constexpr char kMark[] = "WING,";
  constexpr size_t kMarkLen = sizeof kMark - 1;
  // A reply of exactly "WING," (5 bytes) is refused, so an accepted reply carries at least one
  // byte after the mark.
  if (!data || n <= 5) return false;
  // The mark may appear anywhere in the datagram; bytes before it are dropped from the line.
  for (size_t i = 0; i + kMarkLen <= n; ++i) {
    if (std::memcmp(data + i, kMark, kMarkLen) == 0) {
      if (line) *line = reply_text(data + i, n - i);
      return true;
    }
  }
  return false;
}

bool parse_x32_reply(const uint8_t* data, size_t n, std::string* line) {
  // Comparing 7 bytes includes the NUL after "/xinfo", so a longer address such as "/xinfo2" does
  // not match.
  if (!data || n < 16) return false;
  // The address: "/xinfo", NUL-padded to 8 bytes.
  if (std::memcmp(data, "/xinfo", 7) != 0) return false;
  // The type tag starts at the first "," from byte 8; it is padded to a multiple of 4 with at
  // least one NUL. Only its 's' entries are read as strings.
  size_t tag = 8;
  while (tag < n && data[tag] != ',') ++tag;
  // Fields that are not read stay empty, so the line always has four commas.
  std::string fields[4];
  size_t read = 0;
  if (tag < n) {
    size_t tag_end = tag;
    while (tag_end < n && data[tag_end] != 0) ++tag_end;
    if (tag_end < n) {
      // Arguments start after the tag plus its padding, which includes at least one NUL: a tag
      // ",ssss" at byte 8 ends at 13, and (5/4+1)*4 = 8 puts the first string at 16.
      size_t at = tag + ((tag_end - tag) / 4 + 1) * 4;
      // Counts the type letters, leaving out the leading comma.
      const size_t types = tag_end - tag - 1;
      for (size_t k = 0; k < 4 && k < types && at < n; ++k) {
        // The first tag that is not 's' stops reading, even if later arguments are strings.
        if (data[tag + 1 + k] != 's') break;
        const size_t len = bounded_len(reinterpret_cast<const char*>(data + at), n - at);
        if (len == n - at) break;  // runs past the end: not a string
        fields[k] = reply_text(data + at, len);
        // Skips the string and its padding: length 11 moves 12 bytes, and length 12 moves 16
        // because at least one NUL must follow.
        at += (len / 4 + 1) * 4;
        ++read;
      }
    }
  }
  // Without even the ip it names no desk, and taking it would end the search for one that does.
  if (read == 0) return false;
  if (line) {
    std::string text = "X32," + fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3];
    *line = cut_units(text, kDiscoveryLineMax);
  }
  return true;
}

std::string line_field(std::string_view line, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  size_t end = line.find(',', start);
  if (end == std::string_view::npos) end = line.size();
  return cut_units(line.substr(start, end - start), kDiscoveryFieldMax);
}

// ---- where to ask -----------------------------------------------------------------------------

uint32_t mask_of_prefix(uint8_t prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; 24 gives
  // 0xFFFFFF00.
  if (prefix == 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFFu;
  return 0xFFFFFFFFu << (32 - prefix);
}

namespace {

// Only adapters that are up and of the ethernet kind are asked; loopback and point-to-point
// adapters never are.
bool asked_adapter(const NetAdapter& a) { return a.up && a.kind == NetAdapter::Kind::ethernet; }

bool usable_local(const NetAdapter::Address& ad) {
  return ad.ipv4 && ad.addr != 0 && !is_loopback(ad.addr) && !is_multicast_or_reserved(ad.addr);
}

}  // namespace

size_t broadcast_targets(const std::vector<NetAdapter>& adapters, DiscoveryTarget* out,
                         size_t max) {
  // When any room is given, out[0] is the limited broadcast with mask 0.
  if (!out || max == 0) return 0;
  size_t n = 0;
  out[n++] = {kLimitedBroadcast, 0};
  for (const NetAdapter& a : adapters) {
    if (!asked_adapter(a)) continue;
    for (const NetAdapter::Address& ad : a.addresses) {
      // With a /31 or /32 prefix the OR below would name a host rather than a subnet broadcast, so
      // those addresses are skipped.
      if (!usable_local(ad) || ad.prefix == 0 || ad.prefix >= 31) continue;
      const uint32_t mask = mask_of_prefix(ad.prefix);
      const DiscoveryTarget t{ad.addr | ~mask, mask};
      // Targets compare by both address and mask, so two addresses in the same subnet yield one
      // target.
      if (std::find(out, out + n, t) != out + n) continue;
      // Stops at max even when more adapters follow.
      if (n == max) return n;
      out[n++] = t;
    }
  }
  return n;
}

size_t broadcast_bind_addresses(const std::vector<NetAdapter>& adapters, uint32_t* out,
                                size_t max) {
  if (!out) return 0;
  size_t n = 0;
  for (const NetAdapter& a : adapters) {
    if (!asked_adapter(a)) continue;
    for (const NetAdapter::Address& ad : a.addresses) {
      // Unlike the targets, this takes no prefix check, so /31 and /32 addresses still get a
      // socket; a max of 0 returns 0 through the n == max test.
      if (!usable_local(ad) || std::find(out, out + n, ad.addr) != out + n) continue;
      if (n == max) return n;
      out[n++] = ad.addr;
    }
  }
  return n;
}

std::vector<NetAdapter> system_net_adapters() {
  // One entry per address: an adapter's addresses come one after the other under its name.
  std::vector<NetAdapter> out;
  for (const Ipv4Adapter& a : system_ipv4_adapters()) {
    // Grouping relies on one adapter's entries being adjacent; a name that reappears later starts
    // a second NetAdapter. The up state and kind come from the first entry of each group.
    if (out.empty() || out.back().name != a.name) {
      NetAdapter ad;
      ad.name = a.name;
      ad.up = a.up;
      ad.kind = a.loopback         ? NetAdapter::Kind::loopback
                : a.point_to_point ? NetAdapter::Kind::point_to_point
                                   : NetAdapter::Kind::ethernet;
      out.push_back(std::move(ad));
    }
    out.back().addresses.push_back({true, a.address, a.prefix_length});
  }
  return out;
}

DiscoveryNet live_discovery_net(const std::vector<NetAdapter>& adapters) {
  DiscoveryNet net;
  DiscoveryTarget targets[kMaxDiscoveryTargets];
  // Only the filled part of each array is copied into the net.
  net.targets.assign(targets, targets + broadcast_targets(adapters, targets));
  uint32_t from[kMaxBroadcastSockets];
  net.broadcast_from.assign(from, from + broadcast_bind_addresses(adapters, from));
  return net;
}

bool answer_source_ok(const DiscoveryNet& net, uint16_t port, Endpoint from) {
  // The source port must be the port asked, and unspecified, broadcast or multicast sources are
  // refused.
  if (from.port != port || from.addr == 0 || from.addr == kLimitedBroadcast ||
      is_multicast_or_reserved(from.addr))
    return false;
  for (const DiscoveryTarget& t : net.targets)
    if ((from.addr & t.mask) == (t.addr & t.mask)) return true;
  return false;
}

// ---- the search ---------------------------------------------------------------------------------

bool discover_desk(DeskKind kind, const DiscoveryNet& net, DiscoveryIo& io, Clock& clock,
                   std::string* line, const std::function<void(const std::string&)>& log) {
  const bool wing = kind == DeskKind::wing;
  const uint16_t port = wing ? net.wing_port : net.x32_port;
  const int rounds = wing ? kWingRounds : kX32Rounds;
  const uint8_t* question = wing ? reinterpret_cast<const uint8_t*>(kWingQuestion) : kXinfoQuestion;
  // The WING question is sent without its terminating NUL, while the /xinfo question is sent as
  // all 12 bytes.
  const size_t question_len = wing ? sizeof kWingQuestion - 1 : sizeof kXinfoQuestion;
  const char* what = wing ? "WING?" : "/xinfo";
  auto say = [&](const std::string& s) {
    if (log) log(s);
  };

  // If open fails nothing is sent and close is not called.
  if (!io.open(net.broadcast_from)) {
    say(std::string("discovery: no socket for ") + what);
    return false;
  }
  bool answered = false;
  int ignored = 0;
  uint8_t buf[kDiscoveryReplyCap];
  for (int round = 0; round < rounds && !answered; ++round) {
    // Every round asks again, both from the main socket and from each bound broadcast socket.
    for (const DiscoveryTarget& t : net.targets)
      io.send_main({t.addr, port}, question, question_len);
    io.send_from_each({kLimitedBroadcast, port}, question, question_len);
    const Tick deadline = clock.now() + net.round_ms;
    while (!answered && !tick_reached(clock.now(), deadline)) {
      Endpoint from;
      // Waits no longer than what is left of this round.
      const int got = io.receive(buf, sizeof buf, &from, ticks_elapsed(deadline, clock.now()));
      if (got == kSocketTimeout) continue;
      if (got == kSocketError) {
        // Not a reason to give up the round, but no reason to spin on it either.
        clock.sleep(std::min<uint32_t>(10, ticks_elapsed(deadline, clock.now())));
        continue;
      }
      std::string text;
      const char* why = nullptr;
      // The checks run in order and only the first failing reason is logged.
      if (got == kSocketTruncated)
        why = "oversized";
      else if (got <= 0)
        why = "empty";
      else if (!answer_source_ok(net, port, from))
        why = "from an address or port not asked";
      else if (!(wing ? parse_wing_reply(buf, size_t(got), &text)
                      : parse_x32_reply(buf, size_t(got), &text)))
        why = "not an answer";
      if (why) {
        // The counter is not reset between rounds, so the cap covers the whole search.
        if (ignored++ < kIgnoredLoggedPerSearch)
          say("discovery: ignored a reply to " + std::string(what) + " from " +
              format_ipv4(from.addr) + ":" + std::to_string(from.port) + " (" + why + ")");
        continue;
      }
      // The first accepted answer ends the search; later datagrams are left unread.
      if (line) *line = text;
      answered = true;
    }
  }
  io.close();
  return answered;
}

// ---- the records --------------------------------------------------------------------------------

std::function<bool(std::string_view, std::string*)> desk_lines_of(const StatusLink& link) {
  return [&link](std::string_view suffix, std::string* line) {
    // Holds kDiscoveryLineMax bytes plus one and is then read as a NUL-terminated string.
    char buf[kDiscoveryLineMax + 1];
    if (!link.read_desk_line(suffix, buf, sizeof buf)) return false;
    *line = buf;
    return true;
  };
}

ConsoleDiscovery::ConsoleDiscovery(DiscoveryEnv env) : env_(std::move(env)) {}

namespace {

void log_line(const DiscoveryEnv& env, const std::string& line) {
  if (env.log)
    env.log(line);
  else
    tray_log("%s", line.c_str());
}

DiscoveryRecord record_of_line(std::string_view line) {
  DiscoveryRecord r;
  // ip and model are read from the already cut line; found is set whatever the line holds.
  r.line = cut_units(line, kDiscoveryLineMax);
  r.found = true;
  r.ip = line_field(r.line, 1);
  r.model = line_field(r.line, 3);
  return r;
}

}  // namespace

void ConsoleDiscovery::log(const std::string& line) const { log_line(env_, line); }

void ConsoleDiscovery::take_discovery_line(std::string_view line) {
  current_ = record_of_line(line);
}

namespace {

bool search(DeskKind kind, const DiscoveryEnv& env, std::string& line) {
  // Each seam left empty falls back to the live network, the real sockets or the system clock.
  const DiscoveryNet net = env.net ? env.net() : live_discovery_net(system_net_adapters());
  std::unique_ptr<DiscoveryIo> io = env.make_io ? env.make_io() : make_socket_discovery_io();
  // When no DiscoveryIo can be made, the search fails without logging.
  if (!io) return false;
  Clock& clock = env.clock ? *env.clock : system_clock();
  std::string found;
  if (!discover_desk(kind, net, *io, clock, &found,
                     [&env](const std::string& s) { log_line(env, s); }))
    return false;
  // line is only changed when an answer came.
  line = std::move(found);
  return true;
}

}  // namespace

// Only current_ is replaced; the wing_ and x32_ records are left alone.
bool ConsoleDiscovery::discover(DeskKind kind) {
  std::string line;
  if (!search(kind, env_, line)) return false;
  take_discovery_line(line);
  log("discovery: " + current_.line);
  return true;
}

bool ConsoleDiscovery::discover_wing() { return discover(DeskKind::wing); }
bool ConsoleDiscovery::discover_x32() { return discover(DeskKind::x32); }

DiscoveryFound ConsoleDiscovery::published_lines() {
  DiscoveryFound out;
  const std::pair<DiscoveryRecord*, std::string_view> steps[] = {{&out.wing, ""},
                                                                 {&out.x32, "-x32"}};
  for (const auto& [record, suffix] : steps) {
    std::string published;
    if (env_.desk_line && env_.desk_line(suffix, &published) && !published.empty()) {
      // A published line is cleaned and cut as if it had been received. As a side effect, current_
      // ends as the last published record.
      take_discovery_line(
          reply_text(reinterpret_cast<const uint8_t*>(published.data()), published.size()));
      *record = current_;
    }
  }
  return out;
}

// Static: it writes each record directly and never touches current_, so it can run on another
// thread from the copied seams.
DiscoveryFound ConsoleDiscovery::search_missing(DiscoveryFound found, const DiscoveryEnv& env) {
  const std::pair<DiscoveryRecord*, DeskKind> steps[] = {{&found.wing, DeskKind::wing},
                                                         {&found.x32, DeskKind::x32}};
  for (const auto& [record, kind] : steps) {
    // Types already found through a published line are not searched.
    if (record->found) continue;
    std::string line;
    if (!search(kind, env, line)) continue;
    *record = record_of_line(line);
    log_line(env, "discovery: " + record->line);
  }
  return found;
}

void ConsoleDiscovery::take_found(const DiscoveryFound& found) {
  wing_ = found.wing;
  x32_ = found.x32;
  // A search that missed a type leaves no current record behind; every found one is made
  // current in turn to save its hint.
  current_ = {};
  // WING comes before X32, so current_ ends as the X32 record when one was found, and otherwise as
  // the WING record.
  for (const DiscoveryRecord* r : {&wing_, &x32_}) {
    if (!r->found) continue;
    current_ = *r;
    save_console_hint();
  }
}

void ConsoleDiscovery::discover_consoles() { take_found(search_missing(published_lines(), env_)); }

DiscoveryEnv ConsoleDiscovery::search_env() const {
  DiscoveryEnv e = env_;
  // These seams are used only by published_lines and save_console_hint, so a copy handed to a
  // worker cannot reach them; net, make_io, log and the clock pointer are kept.
  e.desk_line = nullptr;
  e.install_dir = nullptr;
  e.fs = nullptr;
  e.set_setting = nullptr;
  return e;
}

bool ConsoleDiscovery::save_console_hint() {
  if (!current_.found || current_.ip.empty()) return false;
  const std::string dir = env_.install_dir ? env_.install_dir() : std::string();
  if (dir.empty()) return false;
  FileSystem& fs = env_.fs ? *env_.fs : real_file_system();
  // A hint is saved only when the install folder holds Kestrune.dll.
  if (!is_file(fs, join(dir, "Kestrune.dll"))) return false;
  // The rfind at position 0 is a prefix test: lines starting "X32," index console_table entry 1,
  // and all others entry 0.
  const int console = current_.line.rfind("X32,", 0) == 0 ? 1 : 0;
  const std::optional<uint32_t> ip = parse_ipv4(current_.ip);
  // A hint the module would send to must name one host.
  if (!ip || *ip == 0 || *ip == kLimitedBroadcast || is_multicast_or_reserved(*ip)) {
    log("discovery: no hint saved for the address '" + current_.ip + "'");
    return false;
  }
  // Each console type has its own cfg file, named by its type key.
  const std::string path = join(dir, std::string(console_table[console].type_key) + ".cfg");
  // Written in the plain dotted form, which every reader takes the same way.
  const std::string hint = format_ipv4(*ip);
  if (!(env_.set_setting ? env_.set_setting(path, "hint", hint) : cfg_set(path, "hint", hint))) {
    log("discovery: could not save the hint in " + path);
    return false;
  }
  return true;
}

}  // namespace ks::tray
