// A ShellActions for the click tests: a machine whose facts the test sets and whose calls it
// reads back, one line each.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tray/ui/shell/shell_actions.h"

namespace ks::tray::test {

// Stands in for the shell's machine actions in click tests. The test sets plain fields for what
// the machine reports and whether each action succeeds. Every action appends a line to calls,
// which joined turns into one string to compare. Install, remove and search run at once, or, with
// later set, wait in a queue until land is called. While they wait, busy flags block a second
// install or removal and merge repeated searches into one rerun.
struct FakeActions : ShellActions {
  bool running = false;
  // Each pair is indexed by module: 0 and 1.
  bool present[2] = {true, true};
  bool drivable[2] = {true, true};
  bool on[2] = {false, false};
  bool found[2] = {false, false};
  // Each flag decides whether the matching action succeeds.
  bool install_ok = true, remove_ok = true, switch_ok = true, write_ok = true, blink_ok = true,
       lv1_ok = true;
  std::string notice;
  std::map<std::string, std::string> settings[2];
  StatusSnapshot snap[2];
  std::string edit_text;
  bool edit_open = false;
  std::vector<std::string> calls;

  void locate_install() override { calls.push_back("locate"); }
  bool lv1_running() override { return running; }
  bool card_module_present(int i) override { return present[i]; }
  // Reports the on state through the out parameter and returns whether that console can be driven.
  bool console_state(int i, bool& o) override {
    o = on[i];
    return drivable[i];
  }
  bool set_console_on(int i, bool want, std::string& message) override {
    calls.push_back("switch " + std::to_string(i) + (want ? " on" : " off"));
    if (!switch_ok) {
      message = "state.cfg is read-only.";
      // A failed switch keeps the old on state and gives the caller a message.
      return false;
    }
    on[i] = want;
    return true;
  }
  // The jobs: at once, or (later) when the test lands them; one install or removal and one
  // search at a time, as the worker takes them.
  bool later = false;
  bool installing = false, searching = false;
  std::vector<std::function<void()>> landing;
  void land() {
    std::vector<std::function<void()>> now;
    // The queue is swapped out first, so a job queued while landing, such as a rerun search, waits
    // for the next land call.
    now.swap(landing);
    for (auto& f : now) f();
  }
  // Without later the work runs at once and busy is never set. Otherwise busy stays set until the
  // job lands, and it is cleared before the work runs.
  void job(bool& busy, std::function<void()> work) {
    if (!later) {
      work();
      return;
    }
    busy = true;
    landing.push_back([&busy, work] {
      busy = false;
      work();
    });
  }
  bool install(InstallDone done) override {
    // A second request while one is pending is refused and leaves no line in calls.
    if (installing) return false;
    calls.push_back("install");
    job(installing, [this, done] {
      InstallOutcome r;
      r.ok = install_ok;
      r.notice = notice;
      if (!install_ok)
        r.message = "the folder is locked.";
      else
        present[0] = present[1] = drivable[0] = drivable[1] = true;
      done(r);
    });
    return true;
  }
  bool remove(InstallDone done) override {
    // Removal shares the installing flag, so an install and a removal never overlap.
    if (installing) return false;
    calls.push_back("remove");
    job(installing, [this, done] {
      InstallOutcome r;
      r.ok = remove_ok;
      if (!remove_ok) r.message = "Close eMotion LV1 first.";
      done(r);
    });
    return true;
  }
  // A search asked for while one runs runs once more after it, as the tray's searches do.
  bool search_again = false;
  std::vector<std::function<void()>> again_done;
  bool discover_consoles(std::function<void()> done) override {
    // A repeated request is answered at once, with no "discover" line. Its callback waits for the
    // single rerun.
    if (searching) {
      search_again = true;
      if (done) again_done.push_back(done);
      return true;
    }
    calls.push_back("discover");
    job(searching, [this, done] {
      // When the running search lands, busy is already clear, so the rerun starts as a fresh
      // search and logs "discover" again. The gathered callbacks fire when that rerun finishes,
      // and this search's own callback fires right after the rerun starts.
      if (search_again) {
        search_again = false;
        std::vector<std::function<void()>> next;
        next.swap(again_done);
        discover_consoles([next] {
          for (auto& f : next) f();
        });
      }
      if (done) done();
    });
    return true;
  }
  bool console_found(int i) override { return found[i]; }
  void save_console_hints() override { calls.push_back("hints"); }
  std::string setting(int i, std::string_view key) override {
    auto it = settings[i].find(std::string(key));
    // A key never written reads as an empty string.
    return it == settings[i].end() ? "" : it->second;
  }
  bool write_setting(int i, std::string_view key, std::string_view value) override {
    calls.push_back("cfg " + std::to_string(i) + " " + std::string(key) + "=" + std::string(value));
    // A failed write is still logged but leaves the stored settings unchanged.
    if (write_ok) settings[i][std::string(key)] = std::string(value);
    return write_ok;
  }
  void post_resync(int i, bool lv1) override {
    calls.push_back("resync " + std::to_string(i) + (lv1 ? " lv1" : " desk"));
  }
  void signal_modules_changed() override { calls.push_back("event"); }
  bool blink_card(int i) override {
    calls.push_back("blink " + std::to_string(i));
    return blink_ok;
  }
  StatusSnapshot snapshot(int i) override { return snap[i]; }
  // Only module 0 has a preset address.
  std::string address_initial_text(int i) override { return i == 0 ? "10.0.0.9" : ""; }
  void open_address_edit(int i, const std::string& text) override {
    calls.push_back("edit open " + std::to_string(i) + " '" + text + "'");
    edit_open = true;
    edit_text = text;
  }
  std::string address_edit_text() override { return edit_text; }
  void close_address_edit() override {
    // Only logs a close when an edit is open, so extra closes leave no trace.
    if (edit_open) calls.push_back("edit close");
    edit_open = false;
  }
  bool open_lv1() override {
    calls.push_back("open lv1");
    return lv1_ok;
  }
  void write_support_bundle() override { calls.push_back("bundle"); }
  void write_diagnostics_report() override { calls.push_back("report"); }
  void place_window() override { calls.push_back("place"); }

  std::string joined() const {
    std::string s;
    // Lines are joined with "; ", for example "install; discover".
    for (const auto& c : calls) s += (s.empty() ? "" : "; ") + c;
    return s;
  }
};

}  // namespace ks::tray::test
