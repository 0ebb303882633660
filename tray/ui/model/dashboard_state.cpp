/*
 * Collects everything the dashboard shows into one DashboardState from a DashboardSources object,
 * for two console types indexed 0 and 1. gather_dashboard_state first resets the state. It then
 * either takes a complete picture from whole_picture or queries each source in turn, parsing each
 * installed console's settings text with read_console_settings and possibly writing a confirmed
 * console identity back. update_link_ages then turns each snapshot's desk state into an age, using
 * the caller's LinkAgeMemory, which must persist between calls. snapshot_from_block copies a raw
 * StatusBlock into a StatusSnapshot, taking newer fields only from block versions that carry them.
 */
#include "tray/ui/model/dashboard_state.h"

#include <cstring>

#include "bridge/text.h"

namespace ks::tray {

namespace {

constexpr size_t kSettingsLineMax = 255;  // what the module reads of a line

// Bytes we are willing to write as the value of `console`: an identity is at most 39 bytes of
// printable text; a control byte or ";" would end or split the line the module reads back.
bool storable_identity(std::string_view id) {
  // Bytes at or above 0x80 are accepted, so UTF-8 text passes; only C0 controls, DEL and ';' are
  // refused.
  if (id.empty() || id.size() > 39) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == ';') return false;
  return true;
}

}  // namespace

// Splits the text on '\n' and cuts each line to kSettingsLineMax bytes before looking for '='.
// Lines without '=' are skipped, keys match case-insensitively, and a later duplicate key
// overwrites an earlier one. A value ends at its first '\r', '\n' or ';'; e.g. "hint= abc ;x\r"
// yields hint "abc" after trim_blanks.
ConsoleSettings read_console_settings(std::string_view text) {
  ConsoleSettings s;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.size() > kSettingsLineMax) line = line.substr(0, kSettingsLineMax);
    // After the last line, end + 1 passes the size and ends the loop.
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    size_t stop = value.find_first_of("\r\n;");
    if (stop != std::string_view::npos) value = value.substr(0, stop);
    if (iequals(key, "session_recall")) {
      // Recall stays on unless the value starts with "off", so an empty or unknown value keeps it
      // on.
      s.session_recall = !istarts_with(value, "off");
    } else if (iequals(key, "resync")) {
      // Only "desk" turns resync_lv1 off; any other value, including an empty one, turns it on.
      s.resync_lv1 = !iequals(trim_blanks(value), "desk");
    } else if (iequals(key, "ip")) {
      s.ip = std::string(trim_blanks(value));
    } else if (iequals(key, "hint")) {
      s.hint = std::string(trim_blanks(value));
    } else if (iequals(key, "console")) {
      // Unlike ip and hint, the console value is kept untrimmed.
      s.console = std::string(value);
    }
  }
  return s;
}

// Sets every field to its no-information value: uptime -1, link age kLinkAgeNever, session recall
// on, admin_needed set, and both console slots emptied.
void dashboard_state_init(DashboardState& out) {
  out.lv1_found = 0;
  out.lv1_running = 0;
  out.lv1_exe_present = 0;
  out.lv1_uptime_ms = -1;
  out.lv1_version.clear();
  out.loader_block_present = 0;
  std::memset(&out.loader_block, 0, sizeof out.loader_block);
  for (int t = 0; t < 2; ++t) {
    out.card_module_present[t] = 0;
    out.installed[t] = 0;
    out.on[t] = 0;
    out.session_recall[t] = 1;
    out.resync_lv1[t] = 0;
    out.address_known[t] = 0;
    out.snapshot[t] = StatusSnapshot{};
    out.discovery[t] = DiscoveryRecord{};
    out.hands_off[t] = 0;
    out.link_age_ms[t] = kLinkAgeNever;
    out.legacy[t] = 0;
    out.typed_ip[t].clear();
  }
  out.blocked = 0;
  out.update_pending = 0;
  out.translocated = 0;
  out.outside_applications = 0;
  out.admin_needed = 1;
  out.lv1_network_state = -2;
  out.network_gate = 1;
  out.network_state = 4;
  out.platform = 0;
  out.legacy_any = 0;
  out.identify_offered = 0;
}

DashboardState& gather_dashboard_state(DashboardSources& src, DashboardState& out,
                                       LinkAgeMemory& ages) {
  dashboard_state_init(out);
  // When the source supplies the whole state, only the platform, gate and identify fields are
  // overwritten afterwards, and none of the per-source reads or link ages run.
  if (src.whole_picture(out)) {
    out.platform = 1;
    out.network_gate = 0;
    out.identify_offered = 0;
    return out;
  }

  out.lv1_running = src.lv1_running();
  // Uptime is asked for only while the host is running, and any value below -1 is normalised to
  // the -1 unknown marker.
  out.lv1_uptime_ms = out.lv1_running ? src.lv1_uptime_ms() : -1;
  if (out.lv1_uptime_ms < -1) out.lv1_uptime_ms = -1;
  out.lv1_version = src.lv1_version();
  // lv1_found means a version string was reported, not that the executable exists.
  out.lv1_found = !out.lv1_version.empty();
  out.lv1_exe_present = src.lv1_exe_present();

  out.loader_block_present = src.read_loader_block(out.loader_block);
  // A failed read leaves no partial block behind.
  if (!out.loader_block_present) std::memset(&out.loader_block, 0, sizeof out.loader_block);

  out.blocked = src.load_blocked();
  out.update_pending = src.update_pending();
  out.legacy_any = src.legacy_install();

  for (int t = 0; t < 2; ++t) {
    out.card_module_present[t] = src.card_module_present(t);
    bool on = false;
    out.installed[t] = src.console_module_state(t, on);
    // A console counts as on only when it is installed.
    out.on[t] = out.installed[t] && on;
    out.legacy[t] = src.legacy_console(t);
    src.read_status_snapshot(t, out.snapshot[t]);
    // A snapshot that reports itself absent is reset, so no stale fields survive.
    if (!out.snapshot[t].present) out.snapshot[t] = StatusSnapshot{};
    out.discovery[t] = src.discovery(t);

    if (out.installed[t]) {
      std::string text;
      ConsoleSettings cfg =
          src.read_settings(t, text) ? read_console_settings(text) : ConsoleSettings{};
      out.session_recall[t] = cfg.session_recall;
      out.resync_lv1[t] = cfg.resync_lv1;
      // Any non-empty hint, console or typed ip counts as a known address.
      out.address_known[t] = !cfg.hint.empty() || !cfg.console.empty() || !cfg.ip.empty();
      out.typed_ip[t] = cfg.ip;
      // When the typed address confirms a console, the returned identity is written back as
      // console only if storable_identity accepts it; a refusal or failed write is logged, not
      // returned.
      std::string id = src.confirm_typed_address(t, out.snapshot[t], cfg.console);
      if (!id.empty()) {
        if (!storable_identity(id)) {
          src.log(
              "[setup] the console at the typed address gave an identity that cannot be stored - console not saved");
        } else if (!src.write_setting(t, "console", id)) {
          src.log("[setup] could not save console=" + id);
        }
      }
    }
    // hands_off stays false without a loader block.
    out.hands_off[t] = out.loader_block_present && out.loader_block.hands_off[t] != 0;
  }

  // Runs after every snapshot has been read, because it reads desk_up from each one.
  update_link_ages(out, src.steady_ms(), ages);
  out.platform = 1;
  out.network_gate = 0;
  out.identify_offered = 0;
  return out;
}

void update_link_ages(DashboardState& state, uint64_t now_ms, LinkAgeMemory& ages) {
  // 0 marks never-seen in LinkAgeMemory, so a clock reading of 0 is taken as 1.
  uint64_t now = now_ms ? now_ms : 1;
  for (int t = 0; t < 2; ++t) {
    if (desk_up(state.snapshot[t])) ages.last_up[t] = now;
    // While the host is not running the memory is wiped, so the age reads as never, and it
    // restarts from the next desk_up.
    if (!state.lv1_running) ages.last_up[t] = 0;
    if (ages.last_up[t] == 0) {
      state.link_age_ms[t] = kLinkAgeNever;
    } else {
      uint64_t age = now >= ages.last_up[t] ? now - ages.last_up[t] : 0;
      // Clamped to one below kLinkAgeNever, so a very old link is never mistaken for never; a
      // clock that went back gives 0.
      state.link_age_ms[t] = age >= kLinkAgeNever ? kLinkAgeNever - 1 : uint32_t(age);
    }
  }
}

// Returns the position of code in a fixed ordering; page_model treats a lower position as more
// severe. Codes not listed get 99, after every listed one.
int code_rank(uint32_t code) {
  static constexpr uint32_t order[] = {0, 13, 1, 15, 2, 4, 3, 16, 12, 5, 6, 7, 8, 9, 10, 14, 11};
  for (int i = 0; i < int(sizeof order / sizeof order[0]); ++i)
    if (order[i] == code) return i;
  return 99;
}

void snapshot_from_block(const StatusBlock& b, StatusSnapshot& out) {
  // The snapshot is cleared first, so a block without kStatusMagic yields present 0 with every
  // field at its default.
  out = StatusSnapshot{};
  if (b.magic != kStatusMagic) return;
  out.present = 1;
  out.desk_answering = b.desk_answering;
  out.lv1_loaded = b.lv1_loaded;
  out.version = b.version;
  std::memcpy(out.status_text, b.status_text, sizeof out.status_text);
  std::memcpy(out.desk_line, b.desk_line, sizeof out.desk_line);
  std::memcpy(out.has_head_amp, b.has_head_amp, sizeof out.has_head_amp);
  std::memcpy(out.src_bank, b.src_bank, sizeof out.src_bank);
  std::memcpy(out.src_input, b.src_input, sizeof out.src_input);
  // Fields from later layouts are copied only when the block's version carries them; older blocks
  // leave them at their defaults.
  if (b.version >= 15) {
    out.discovery_decision = b.discovery_decision;
    out.answer_count = b.answer_count;
    std::memcpy(out.answers, b.answers, sizeof out.answers);
    std::memcpy(out.chosen_console, b.chosen_console, sizeof out.chosen_console);
  }
  if (b.version >= 16) {
    out.source_device_count = b.source_device_count;
    std::memcpy(out.source_devices, b.source_devices, sizeof out.source_devices);
    // Each copied port text gets a NUL in its last byte, so it reads as a C string however the
    // block filled it.
    for (auto& d : out.source_devices) d.port[kBankBytes - 1] = '\0';  // bank text: 7 characters
  }
  if (b.version >= 17) {
    out.address_state = b.address_state;
    out.address_moves = b.address_moves;
    std::memcpy(out.address_ip, b.address_ip, sizeof out.address_ip);
    std::memcpy(out.address_id, b.address_id, sizeof out.address_id);
    std::memcpy(out.address_name, b.address_name, sizeof out.address_name);
  }
}

}  // namespace ks::tray
