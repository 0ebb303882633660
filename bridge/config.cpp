/*
 * Keeps the settings-file path and the ip, hint and console strings under one critical section,
 * and moves values between that file and the shared settings. config_load reads the file and
 * applies it. config_save and protect_list_set write a snapshot back, but write_locked takes the
 * keys the module never changes itself from the file as it stands. config_set_key edits one line
 * in place. config_reload_live polls the file's write time at most once per 3000 ticks and applies
 * only diag and session_recall, while config_reload_address picks up ip and console.
 */
#include "bridge/config.h"

#include <cstring>

#include "bridge/host.h"
#include "bridge/settings.h"
#include "bridge/text.h"
#include "bridge/timebase.h"
#include "os/file.h"
#include "os/lock.h"
#include "os/static_object.h"

namespace ks {

namespace {

// A file bigger than this cap does not read as ok, and is then treated like an unreadable one.
constexpr size_t kConfigReadCap = 1 << 20;  // a settings file is a few hundred bytes

// Serialises every read-modify-write of the settings file and guards the string settings.
CriticalSection& g_cfg_lock = *new CriticalSection;  // never freed (os/lock.h)
StaticObject<std::string> g_path_store;              // never destroyed as the process ends
// An empty path makes saves, key edits and live reloads do nothing or return false.
std::string& g_path = *g_path_store;                 // empty: no file kept
// Fixed buffers read and written only under g_cfg_lock, with copy_text bounding every copy.
char g_ip[64], g_hint[64], g_console[40];
// Polling state for config_reload_live: the last write time seen, and when the file was last
// looked at.
uint64_t g_live_mtime = 0;
bool g_live_seen = false;
uint32_t g_live_last_look = 0;
bool g_live_looked = false;

void log_cfg_line(const char* line) { log_info("%s", line); }

// The tray may have the file open for a moment while the module replaces it; a few short tries
// keep a protect-list or watch change from being lost to that.
bool write_with_retry(const std::string& path, const std::string& data) {
  // Three tries, with a pause of 20 after each failed one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (write_file_replace(path, data)) return true;
    bridge_clock().sleep(20);
  }
  return false;
}

// Caller holds g_cfg_lock. Starting from the defaults means any field not copied below keeps its
// default value.
ConsoleConfig snapshot_locked() {
  ConsoleConfig c;
  config_defaults(c);
  Settings& s = settings();
  s.bank.get(c.bank);
  c.base = s.base.load();
  c.watch = s.watch.load();
  c.notify = s.notify.load();
  s.card.get(c.card);
  c.resync_lv1 = s.resync_lv1.load();
  c.diag = s.diag.load();
  copy_text(c.ip, sizeof c.ip, g_ip);
  copy_text(c.hint, sizeof c.hint, g_hint);
  copy_text(c.console, sizeof c.console, g_console);
  c.session_recall = s.session_recall.load();
  c.protect_count = protect_snapshot(c.protect, kProtectMax);
  return c;
}

void apply_locked(const ConsoleConfig& c) {
  Settings& s = settings();
  s.bank.set(c.bank);
  s.base.store(c.base);
  s.watch.store(c.watch);
  s.notify.store(c.notify);
  s.card.set(c.card);
  s.resync_lv1.store(c.resync_lv1);
  s.diag.store(c.diag);
  s.session_recall.store(c.session_recall);
  copy_text(g_ip, sizeof g_ip, c.ip);
  copy_text(g_hint, sizeof g_hint, c.hint);
  copy_text(g_console, sizeof g_console, c.console);
  protect_replace(c.protect, c.protect_count);
}

// Caller holds g_cfg_lock.
bool write_locked(const ConsoleConfig& c) {
  if (g_path.empty()) return false;
  // The keys the module never changes itself come from the file as it stands now: the tray may
  // have written them since the module last looked, and a rewrite must not undo that.
  ConsoleConfig out = c;
  std::string current;
  // If the file cannot be read, c's own values for these keys are written instead.
  if (read_file(g_path, kConfigReadCap, current) == ReadStatus::ok) {
    ConsoleConfig disk;
    config_defaults(disk);
    config_parse(current, disk, nullptr);
    copy_text(out.ip, sizeof out.ip, disk.ip);
    copy_text(out.hint, sizeof out.hint, disk.hint);
    copy_text(out.console, sizeof out.console, disk.console);
    // For example, a diag=1 written by the tray survives a save made while the module still holds
    // diag off.
    out.diag = disk.diag;
    out.notify = disk.notify;
    out.session_recall = disk.session_recall;
  }
  if (!write_with_retry(g_path, config_format(out))) {
    log_info("[cfg] could not write %s", g_path.c_str());
    return false;
  }
  log_info("[cfg] saved %s", g_path.c_str());
  return true;
}

}  // namespace

void config_reset() {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  // With the path cleared, nothing can be saved until config_load is called again.
  g_path.clear();
  ConsoleConfig c;
  config_defaults(c);
  apply_locked(c);
  g_live_mtime = 0;
  g_live_seen = false;
  g_live_looked = false;
  g_live_last_look = 0;
}

void config_load(const std::string& path) {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  g_path = path.substr(0, 4 * 260);  // the host gives at most 260 wide characters
  ConsoleConfig c;
  config_defaults(c);
  std::string text;
  // A missing or unreadable file still applies the defaults, which also empties the protect list.
  if (g_path.empty() || read_file(g_path, kConfigReadCap, text) != ReadStatus::ok) {
    log_info("[cfg] no %s - using defaults", g_path.c_str());
  } else {
    log_info("[cfg] using %s", g_path.c_str());
    config_parse(text, c, log_cfg_line);
    if (c.protect_count > 0)
      log_info("[48V] protected inputs (48V will never be switched on): %s",
               protect_list_text(c.protect, c.protect_count).c_str());
  }
  apply_locked(c);
  // The next live reload then looks at the file at once, and only records its write time as the
  // baseline.
  g_live_seen = false;
  g_live_looked = false;
}

bool config_save() {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  return write_locked(snapshot_locked());
}

bool config_set_key(const char* key, const char* value) {
  if (!key || !*key || !value) return false;
  LockGuard<CriticalSection> lock(g_cfg_lock);
  if (g_path.empty()) return false;
  std::string text;
  switch (read_file(g_path, kConfigEditCap, text)) {
    case ReadStatus::ok: break;
    // A missing file is treated as empty text, so it is created holding only the edited line.
    case ReadStatus::missing:  // created with the one line
      text.clear();
      break;
    case ReadStatus::too_large:
      log_info("[cfg] %s is too large to edit - %s not saved", g_path.c_str(), key);
      return false;
    case ReadStatus::error: log_info("[cfg] could not write %s", g_path.c_str()); return false;
  }
  switch (config_edit_key(text, key, value)) {
    // The text already says this, so there is nothing to write and the result is still success.
    case KeyEdit::unchanged: return true;
    case KeyEdit::too_large:
      log_info("[cfg] %s is too large to edit - %s not saved", g_path.c_str(), key);
      return false;
    case KeyEdit::bad_key:
      // Decides which message to log; shown() prints control characters as '?' and cuts the text
      // at 40 characters.
      if (std::strpbrk(key, "=\r\n") || std::strpbrk(value, "\r\n"))
        log_info("[cfg] %s=%s would not be one line of the settings file - not saved",
                 shown(key).c_str(), shown(value).c_str());
      else
        log_info("[cfg] %s=%s is too long for the settings file - not saved", key, value);
      return false;
    case KeyEdit::edited: break;
  }
  if (!write_with_retry(g_path, text)) {
    log_info("[cfg] could not write %s", g_path.c_str());
    return false;
  }
  // Of all the keys, only hint also updates the copy held in memory here.
  if (iequals(key, "hint")) copy_text(g_hint, sizeof g_hint, value);
  log_info("[cfg] %s=%s saved", key, value);
  return true;
}

void config_reload_live() {
  uint32_t now = clock_now();
  std::string text;
  {
    LockGuard<CriticalSection> lock(g_cfg_lock);
    if (g_path.empty()) return;
    // The first call always looks; after that, at most one look per 3000 ticks.
    if (g_live_looked && !ticks_elapsed_at_least(now, g_live_last_look, 3000)) return;
    g_live_looked = true;
    g_live_last_look = now;
    uint64_t mtime = last_write_time(g_path);
    // A write time of 0 is taken as unavailable, and the previous baseline is kept.
    if (mtime == 0) return;
    bool first = !g_live_seen;
    bool same = g_live_seen && mtime == g_live_mtime;
    g_live_seen = true;
    g_live_mtime = mtime;
    // The first sighting only sets the baseline, since load already applied the file; an unchanged
    // time means nothing new.
    if (first || same) return;
    // The file is read under the lock, but it is parsed and applied after the lock is released.
    if (read_file(g_path, kConfigReadCap, text) != ReadStatus::ok) return;
  }
  // On top of the values in force: a key the file no longer holds keeps its value.
  Settings& s = settings();
  bool diag = s.diag.load();
  bool recall = s.session_recall.load();
  config_parse_live(text, diag, recall);
  // exchange returns the old value, so the log line appears only when diag actually flips.
  if (diag != s.diag.exchange(diag))
    log_info("[cfg] detailed logging %s (changed in kestrune settings)", diag ? "ON" : "off");
  s.session_recall.store(recall);
}

AddressReload config_reload_address() {
  AddressReload r;
  LockGuard<CriticalSection> lock(g_cfg_lock);
  // When no file was loaded, the host's path is tried instead.
  std::string path = g_path.empty() ? host_config_path() : g_path;
  std::string text;
  if (path.empty() || read_file(path, kConfigReadCap, text) != ReadStatus::ok) return r;
  ConsoleConfig c;
  config_defaults(c);
  // Seeding with the current values means a file without an ip or console key reports no change,
  // while an empty value clears it.
  copy_text(c.ip, sizeof c.ip, g_ip);
  copy_text(c.console, sizeof c.console, g_console);
  config_parse(text, c, nullptr);
  const char* ip = c.ip;
  const char* console = c.console;
  if (std::strcmp(ip, g_ip) != 0) {
    log_info("[cfg] ip= %s", ip[0] ? ip : "(cleared - discovery finds the console)");
    copy_text(g_ip, sizeof g_ip, ip);
    r.ip_changed = true;
  }
  if (std::strcmp(console, g_console) != 0) {
    log_info("[cfg] console= %s", console[0] ? console : "(cleared)");
    copy_text(g_console, sizeof g_console, console);
    r.console_changed = true;
  }
  return r;
}

void config_ip(char out[64]) {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  copy_text(out, 64, g_ip);
}
void config_hint(char out[64]) {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  copy_text(out, 64, g_hint);
}
void config_console(char out[40]) {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  copy_text(out, 40, g_console);
}
std::string config_path() {
  LockGuard<CriticalSection> lock(g_cfg_lock);
  return g_path;
}

// ---- Protect list ----

bool protect_list_contains(const char* bank, uint32_t input) {
  return protect_find(bank, input) >= 0;
}

bool protect_list_get(int index, char* bank_out, int len, uint32_t* input) {
  ProtectedInput e;
  if (!protect_at(index, e)) return false;
  // Either output may be null; the bank is copied within len bytes.
  if (bank_out && len > 0) copy_text(bank_out, size_t(len), e.bank);
  if (input) *input = e.input;
  return true;
}

int protect_list_count() { return protect_count(); }

bool protect_list_set(const char* bank, uint32_t input, bool add) {
  if (!bank) return false;
  LockGuard<CriticalSection> lock(g_cfg_lock);
  if (add) {
    // An entry already in the list counts as success and rewrites nothing.
    if (protect_find(bank, input) >= 0) return true;
    // Only what the settings file gives back unchanged after a restart.
    if (!protect_bank_ok(std::string_view(bank, bounded_len(bank, 8))) || input < 1 ||
        input > 65535) {
      log_info("[48V] %s %u is not a desk input - NOT protected",
               shown(std::string_view(bank, bounded_len(bank, 8))).c_str(), unsigned(input));
      return false;
    }
    if (!protect_append(bank, input)) {
      log_info("[48V] protect list is full (%d) - %s %d NOT protected", kProtectMax, bank,
               int(input));
      return false;
    }
    log_info("[48V] %s %d is now protected - 48V will never be switched on here", bank, int(input));
  } else {
    // Removing an input that is not in the list still logs and rewrites the file.
    protect_remove(bank, input);
    log_info("[48V] %s %d is no longer protected - 48V can be switched on here again", bank,
             int(input));
  }
  // The list in memory keeps the change whatever the write returns, and true reports only that
  // change.
  write_locked(snapshot_locked());
  return true;
}

}  // namespace ks
