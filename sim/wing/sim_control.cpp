/*
 * Runs a line-based TCP control port for the simulated desk. start binds a listener to a loopback
 * address only and runs loop on its own thread. loop serves one client at a time, splits its bytes
 * into newline-ended commands and sends back each reply from execute. execute acts on sim_
 * (values, hashes, firmware, connections, records, faults, cues, meters) and answers one line
 * starting "ok" or "err". stop clears running_ and joins the thread; quit only sets a flag.
 */
#include "sim/wing/sim_control.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "sim/wing/wing_sim.h"

namespace ks::sim {

namespace {

// Accepts "on"/"1" and "off"/"0". Any other word leaves *on unchanged and returns false.
bool parse_on(const std::string& w, bool* on) {
  if (w == "on" || w == "1") return *on = true, true;
  if (w == "off" || w == "0") return *on = false, true;
  return false;
}

// For example, a write to io/in/LCL/1/g gives "write io/in/LCL/1/g " followed by the value's own
// description. Reads and definitions carry no value.
std::string describe(const SimRecord& r) {
  const char* kind = r.request.kind == SimRequest::Kind::kWrite        ? "write"
                     : r.request.kind == SimRequest::Kind::kDefinition ? "define"
                                                                       : "read";
  std::string s = std::string(kind) + " " + r.request.path;
  if (r.request.kind == SimRequest::Kind::kWrite) s += " " + r.request.value.describe();
  return s;
}

}  // namespace

bool SimControl::start(uint32_t addr, uint16_t port) {
  if ((addr >> 24) != 127) return false;
  listener_ = Socket::tcp();
  listener_.set_reuse_address(true);
  if (!listener_.bind(Endpoint{addr, port}) || !listener_.listen(4)) {
    listener_.close();
    return false;
  }
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void SimControl::stop() {
  // exchange makes a second stop return at once. The join comes before close so the thread has
  // left accept before the listener goes away.
  if (!running_.exchange(false)) return;
  if (thread_.joinable()) thread_.join();
  listener_.close();
}

void SimControl::loop() {
  while (running_) {
    // The 100 ms timeout lets running_ be rechecked. A second client waits until the current one
    // disconnects or errors.
    Socket c = listener_.accept(100);
    if (!c.valid()) continue;
    std::string pending;
    char buf[512];
    while (running_) {
      int r = c.recv(buf, sizeof buf, 100);
      // A receive timeout only loops back so that stop can end a connection that sends nothing.
      if (r == kSocketTimeout) continue;
      if (r <= 0) break;
      pending.append(buf, size_t(r));
      // pending loses complete lines as they are handled, so only an unterminated command over
      // 4096 bytes drops the client.
      if (pending.size() > 4096) break;  // no command is this long
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // Stripping the CR lets clients that end lines with CRLF be understood.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = execute(line) + "\n";
        c.send_all(reply.data(), reply.size(), 1000);
      }
    }
  }
}

std::string SimControl::execute(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "set") {
    std::string path, rest;
    in >> path;
    // Takes the rest of the line after the path with leading spaces skipped, so a text value keeps
    // its inner spaces, as in "Kick In".
    std::getline(in >> std::ws, rest);
    SimValue cur;
    if (!sim_.get(path, &cur)) return "err no such node";
    SimValue v;
    // The node's current kind decides the parse. A text node takes the rest whole; any other kind
    // needs a number from strtod, and text after the number is ignored.
    if (cur.kind == SimValue::Kind::kText) {
      v = SimValue::of_text(rest);
    } else {
      char* end = nullptr;
      double x = std::strtod(rest.c_str(), &end);
      if (rest.empty() || end == rest.c_str()) return "err not a number";
      v = SimValue{cur.kind, x, {}};
    }
    sim_.set(path, v);
    // Re-reads the node so the reply shows the value the desk kept after stepping or clamping; for
    // example, "set io/in/LCL/2/g 12.3" answers "ok 12.500".
    sim_.get(path, &cur);
    return "ok " + cur.describe();
  }
  if (cmd == "get") {
    std::string path;
    in >> path;
    SimValue v;
    return sim_.get(path, &v) ? "ok " + v.describe() : "err no such node";
  }
  if (cmd == "hash") {
    std::string path;
    in >> path;
    char buf[16];
    // The hash is sent as eight uppercase hex digits.
    snprintf(buf, sizeof buf, "%08X", sim_.hash_of(path));
    return std::string("ok ") + buf;
  }
  if (cmd == "identity") return "ok " + sim_.identity_line();
  if (cmd == "firmware") {
    std::string fw;
    in >> fw;
    if (fw.empty()) return "err firmware text missing";
    sim_.set_firmware(fw);
    return "ok";
  }
  if (cmd == "drop") {
    sim_.drop_connections();
    return "ok";
  }
  if (cmd == "connections") return "ok " + std::to_string(sim_.connections());
  if (cmd == "records") return "ok " + std::to_string(sim_.records().size());
  if (cmd == "clear") {
    sim_.clear_records();
    return "ok";
  }
  if (cmd == "last") {
    int n = 1;
    in >> n;
    std::vector<SimRecord> all = sim_.records();
    std::string out = "ok";
    // Starts at max(0, size − n). With 5 records, "last 2" lists records 3 and 4, each after " |
    // ". A negative n becomes a huge size_t, so every record is listed.
    for (size_t i = all.size() > size_t(n) ? all.size() - size_t(n) : 0; i < all.size(); ++i)
      out += " | " + describe(all[i]);
    return out;
  }
  if (cmd == "fault") {
    std::string name, arg;
    in >> name >> arg;
    bool on = false;
    // Numeric faults use strtol on arg, which gives 0 when arg has no digits. A negative delay is
    // stored as 0.
    long n = std::strtol(arg.c_str(), nullptr, 10);
    bool ok = true;
    // ok is set inside the callback, so the reply reflects the branch that ran. "clear" restores
    // every fault to its default, and "none" empties omit or omititem.
    sim_.update_faults([&](SimFaults& f) {
      if (name == "silent")
        ok = parse_on(arg, &f.silent);
      else if (name == "refuse")
        ok = parse_on(arg, &f.refuse);
      else if (name == "bytewise")
        ok = parse_on(arg, &f.bytewise);
      else if (name == "echo")
        ok = parse_on(arg, &f.echo);
      else if (name == "marker")
        ok = parse_on(arg, &f.marker);
      else if (name == "console")
        ok = parse_on(arg, &f.console);
      else if (name == "lateend")
        ok = parse_on(arg, &f.late_end_marks);
      else if (name == "delay")
        f.delay_ms = uint32_t(n < 0 ? 0 : n);
      else if (name == "garble")
        f.garble_next = int(n);
      else if (name == "oversize")
        f.oversize_next = int(n);
      else if (name == "unknown")
        f.unknown_next = int(n);
      else if (name == "wronghash")
        f.wrong_hash_next = int(n);
      else if (name == "maxconn")
        f.max_connections = int(n);
      else if (name == "wrongtype")
        f.wrong_type_next = int(n);
      else if (name == "omit")
        f.omit_leaf = arg == "none" ? "" : arg;
      else if (name == "omititem")
        f.omit_item = arg == "none" ? "" : arg;
      else if (name == "clear")
        f = SimFaults{};
      else
        ok = false;
      (void)on;
    });
    return ok ? "ok" : "err unknown fault or value";
  }
  if (cmd == "cue") {
    // cue PATH MS [N]: the next N answers (1) to PATH or under it are held MS ms. cue-push
    // before|inside NODE VALUE: a move of NODE at the desk goes with each.
    std::string path;
    long ms = -1, n = 1;
    in >> path >> ms;
    // N is optional. When it is missing n is set back to 1, so "cue PATH MS" holds a single
    // answer.
    if (!(in >> n)) n = 1;
    if (path.empty() || ms < 0 || n < 1) return "err cue PATH MS [N]";
    // A new cue replaces the old one and empties both push lists, so cue-push lines must come
    // after the cue they belong to.
    sim_.update_faults([&](SimFaults& f) {
      f.cue_path = path;
      f.cue_answers = int(n);
      f.cue_hold_ms = uint32_t(ms);
      f.cue_before.clear();
      f.cue_inside.clear();
    });
    return "ok";
  }
  if (cmd == "cue-push") {
    std::string where, path, rest;
    in >> where >> path;
    std::getline(in >> std::ws, rest);
    SimValue cur;
    if (where != "before" && where != "inside") return "err cue-push before|inside NODE VALUE";
    if (!sim_.get(path, &cur)) return "err no such node";
    char* end = nullptr;
    double x = std::strtod(rest.c_str(), &end);
    // The value is built before the number check. A text node takes the rest whole; for a numeric
    // node, "loud" ends in "err not a number".
    SimValue v =
        cur.kind == SimValue::Kind::kText ? SimValue::of_text(rest) : SimValue{cur.kind, x, {}};
    if (cur.kind != SimValue::Kind::kText && (rest.empty() || end == rest.c_str()))
      return "err not a number";
    // Appends rather than replaces, so several cue-push lines accumulate until the next cue.
    sim_.update_faults([&](SimFaults& f) {
      (where == "before" ? f.cue_before : f.cue_inside).emplace_back(path, v);
    });
    return "ok";
  }
  if (cmd == "meter" || cmd == "meterfault") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    // Both meter commands go to the meters object, which returns the reply itself.
    return sim_.meters().command(cmd, rest);
  }
  if (cmd == "quit") {
    // Only sets the flag; the loop keeps serving until stop is called.
    quit_ = true;
    return "ok";
  }
  return "err unknown command";
}

}  // namespace ks::sim
