// The click dispatch over the UI state: every id the setup page and its dialogs emit, with the
// state and the calls it leaves, the address check and the typed-address confirmation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "tray/ui/shell/setup_actions.h"
#include "tray/ui/shell/tests/support/fake_shell_actions.h"

namespace ks::tray {
namespace {

using test::FakeActions;

// Records which bridge hook dispatch_click handed each id to, reroute_click or page_command, so
// routing can be checked without any bridge state; the click coordinates are ignored.
struct RecordingBridge : BridgePageClicks {
  std::vector<int32_t> reroute, page;
  void reroute_click(DashboardUiState&, int32_t id, float, float) override {
    reroute.push_back(id);
  }
  void page_command(DashboardUiState&, int32_t id) override { page.push_back(id); }
};

// The separator the expected failure messages put between their headline and the reason
// FakeActions reports, as in "Could not switch it on" + kEm + the reason.
const std::string kEm = " \xE2\x80\x94 ";

// Runs kCmdSwitch + 1, console 1's switch, through each branch. A present console flips directly,
// or asks first when turning off while lv1_running() is true. A failed write gives a failure
// message. An absent module takes the install path, which switches only this console on and then
// saves hints.
TEST(SetupActions, SwitchConsole) {
  struct Case {
    const char* name;
    bool present, on, running, switch_ok;
    std::string calls, message;
    bool failed;
    // modal 0 with pending -1 means the click left no dialog. The "asks first" case leaves
    // kModalConfirmOff with pending_console 1, the console a later confirm will switch off.
    int32_t modal, pending;
  } cases[] = {
      {"off, present: on", true, false, false, true, "switch 1 on", "", false, 0, -1},
      {"on, LV1 closed: off at once", true, true, false, true, "switch 1 off", "", false, 0, -1},
      {"on, LV1 running: asks first", true, true, true, true, "", "", false, kModalConfirmOff, 1},
      {"switch-on fails", true, false, false, false, "switch 1 on",
       "Could not switch it on" + kEm + "state.cfg is read-only.", true, 0, -1},
      {"switch-off fails", true, true, false, false, "switch 1 off",
       "Could not switch it off" + kEm + "state.cfg is read-only.", true, 0, -1},
      // Not installed: install, switch only this console on (the other is left as it was).
      {"not present", false, false, false, true, "install; locate; switch 1 on; locate; hints", "",
       false, 0, -1},
      {"not present, LV1 running", false, false, true, true,
       "install; locate; switch 1 on; locate; hints",
       "Kestrune is installed. It starts with LV1 \xE2\x80\x94 close and reopen LV1 once.", false,
       0, -1},
      {"installed, switch fails", false, false, false, false,
       "install; locate; switch 1 on; locate; hints",
       "Installed, but could not switch it on" + kEm + "state.cfg is read-only.", true, 0, -1},
  };
  for (const Case& c : cases) {
    FakeActions a;
    a.present[1] = a.drivable[1] = c.present;
    a.on[1] = c.on;
    a.on[0] = true;  // the other console is on and stays so
    a.running = c.running;
    a.switch_ok = c.switch_ok;
    DashboardUiState ui;
    // Presetting "old" shows whether each case replaced or cleared the message rather than leaving
    // it.
    ui.action_message.set("old", false);
    // run_setup_action returns true for every id the setup page owns, whatever the outcome. The
    // switch ids are kCmdSwitch for console 0 and kCmdSwitch + 1 for console 1; the neighbours
    // either side are rejected in SettingsPanelsAndDialogs.
    EXPECT_TRUE(run_setup_action(ui, kCmdSwitch + 1, a)) << c.name;
    EXPECT_EQ(a.joined(), c.calls) << c.name;
    // When a confirm dialog opened, nothing was switched yet, so the message is not checked.
    if (c.modal == 0) {
      EXPECT_EQ(ui.action_message.text, c.message) << c.name;
      EXPECT_EQ(ui.action_message.failed, c.failed) << c.name;
    }
    EXPECT_EQ(ui.modal, c.modal) << c.name;
    EXPECT_EQ(ui.pending_console, c.pending) << c.name;
    EXPECT_TRUE(a.on[0]) << c.name;  // never switched off unasked
  }
}

// An install's notice becomes the action message as it stands. A failed install stops at once: no
// locate, no switch, no hints.
TEST(SetupActions, InstallWithoutNoticeOrWithOne) {
  FakeActions a;
  // With the module neither present nor drivable, kCmdSwitch (console 0) takes the install path.
  a.present[0] = a.drivable[0] = false;
  a.notice = "Waves' WING module was kept as a spare.";
  DashboardUiState ui;
  run_setup_action(ui, kCmdSwitch, a);
  EXPECT_EQ(ui.action_message.text, a.notice);
  // The same ui is reused, so the second fake's failure overwrites the first notice and sets
  // failed.
  FakeActions b;
  b.present[0] = b.drivable[0] = false;
  b.install_ok = false;
  run_setup_action(ui, kCmdSwitch, b);
  EXPECT_EQ(ui.action_message.text, "Could not switch it on" + kEm + "the folder is locked.");
  EXPECT_TRUE(ui.action_message.failed);
  EXPECT_EQ(b.joined(), "install");
}

// kCmdInstallConsoles installs, then switches each console on or off by what discovery found. When
// nothing was found, both go on. The call order stays install, locate, console 0, console 1,
// locate, hints.
TEST(SetupActions, InstallAndSwitchFollowsWhatDiscoveryFound) {
  struct Case {
    bool found0, found1, present1_before;
    std::string calls;
  } cases[] = {
      {true, false, true, "install; locate; switch 0 on; switch 1 off; locate; hints"},
      {false, true, true, "install; locate; switch 0 off; switch 1 on; locate; hints"},
      {false, false, true,
       "install; locate; switch 0 on; switch 1 on; locate; hints"},  // neither: both on
      {true, true, true, "install; locate; switch 0 on; switch 1 on; locate; hints"},
  };
  for (const Case& c : cases) {
    FakeActions a;
    a.found[0] = c.found0;
    a.found[1] = c.found1;
    DashboardUiState ui;
    EXPECT_TRUE(run_setup_action(ui, kCmdInstallConsoles, a));
    EXPECT_EQ(a.joined(), c.calls);
  }
  // Discovery found only console 1, so console 0 must go off. That switch fails, and the message
  // names the console and the direction of the switch that failed.
  FakeActions a;
  a.found[1] = true;
  a.switch_ok = false;
  DashboardUiState ui;
  run_setup_action(ui, kCmdInstallConsoles, a);
  EXPECT_EQ(ui.action_message.text, "Installed, but could not switch the Behringer WING off" + kEm +
                                        "state.cfg is read-only.");
  EXPECT_TRUE(ui.action_message.failed);
}

// Covers the per-console settings panels, session recall, resync, retry, a failed settings write,
// the two dialogs' openers, and the ids run_setup_action refuses.
TEST(SetupActions, SettingsPanelsAndDialogs) {
  FakeActions a;
  DashboardUiState ui;
  // Panel: opening does not ask for a shrink, closing does.
  run_setup_action(ui, kCmdPanel + 1, a);
  EXPECT_TRUE(ui.setup_panel_open[1]);
  EXPECT_FALSE(ui.fit_shrink);
  run_setup_action(ui, kCmdPanel + 1, a);
  EXPECT_FALSE(ui.setup_panel_open[1]);
  EXPECT_TRUE(ui.fit_shrink);
  // Session recall flips as the module reads it: absent or "on" -> off, anything "off..." -> on.
  run_setup_action(ui, kCmdRecall, a);
  EXPECT_EQ(a.settings[0]["session_recall"], "off");
  run_setup_action(ui, kCmdRecall, a);
  EXPECT_EQ(a.settings[0]["session_recall"], "on");
  a.settings[0]["session_recall"] = "Off ";
  run_setup_action(ui, kCmdRecall, a);
  EXPECT_EQ(a.settings[0]["session_recall"], "on");
  // Calls are cleared so joined() shows only what follows. A resync writes the settings key and
  // also posts the choice into the status block. Retry signals the modules event and starts a
  // discovery.
  a.calls.clear();
  run_setup_action(ui, kCmdResyncDesk + 1, a);
  run_setup_action(ui, kCmdResyncLv1, a);
  run_setup_action(ui, kCmdRetry + 1, a);
  EXPECT_EQ(a.joined(),
            "cfg 1 resync=desk; resync 1 desk; cfg 0 resync=lv1; resync 0 lv1; event; discover");
  // A settings file that cannot be written says so.
  a.write_ok = false;
  run_setup_action(ui, kCmdRecall + 1, a);
  EXPECT_TRUE(ui.action_message.failed);
  // Dialogs.
  run_setup_action(ui, kCmdUpdate, a);
  EXPECT_EQ(ui.modal, kModalConfirmUpdate);
  run_setup_action(ui, kCmdRemoveConfirm, a);
  EXPECT_EQ(ui.modal, kModalConfirmRemove);
  // Ids that are not the setup page's.
  for (int32_t id : std::initializer_list<int32_t>{
           kDashNone, kCmdSwitch - 1, kCmdSwitch + 2, kCmdConfirm, kCmdCancel,
           kCmdInstallConsoles + 1, kCmdBlink + 2, kCmdUseConsole + 2 * kUseConsoleSlots,
           kCmdFindAutomatically, kCmdAddress + 3, kMenuConsoleBase})
    EXPECT_FALSE(run_setup_action(ui, id, a)) << id;
}

// Reinstall reports success or FakeActions' install reason. Blink says the card LED blinks, or
// says the module could not be reached when blink_card returns false.
TEST(SetupActions, ReinstallBlinkAndLv1) {
  FakeActions a;
  DashboardUiState ui;
  run_setup_action(ui, kCmdReinstall, a);
  EXPECT_EQ(ui.action_message.text, "Kestrune was reinstalled. Start LV1.");
  a.install_ok = false;
  run_setup_action(ui, kCmdReinstall, a);
  EXPECT_EQ(ui.action_message.text, "Could not reinstall" + kEm + "the folder is locked.");
  // kCmdBlink + 1 blinks console 1; the bare kCmdBlink, used after blink_ok is cleared, targets
  // console 0.
  run_setup_action(ui, kCmdBlink + 1, a);
  EXPECT_EQ(
      ui.action_message.text,
      "This LV1's card LED is blinking for 20 seconds. The console it sits in is the one to use.");
  a.blink_ok = false;
  run_setup_action(ui, kCmdBlink, a);
  EXPECT_EQ(ui.action_message.text, "Could not reach Kestrune inside LV1 to blink the card.");
  EXPECT_TRUE(ui.action_message.failed);
}

// The id kCmdUseConsole + kUseConsoleSlots + 2 picks console 1, slot 2. The id shown in that slot,
// candidate_ids[1][2], must still be among the snapshot's answers. Only then is it written as the
// "console" setting, and the message uses that answer's name and ip.
TEST(SetupActions, UseThisConsoleNeedsTheAnswerStill) {
  FakeActions a;
  DashboardUiState ui;
  ui.candidate_ids[1][2] = "S-2000";
  StatusSnapshot& s = a.snap[1];
  s.present = 1;
  s.answer_count = 2;
  std::strcpy(s.answers[0].id, "S-1000");
  std::strcpy(s.answers[1].id, "S-2000");
  std::strcpy(s.answers[1].name, "FOH");
  std::strcpy(s.answers[1].ip, "10.0.0.7");
  EXPECT_TRUE(run_setup_action(ui, kCmdUseConsole + kUseConsoleSlots + 2, a));
  EXPECT_EQ(a.settings[1]["console"], "S-2000");
  EXPECT_EQ(ui.action_message.text,
            "This LV1 uses FOH (10.0.0.7). Kestrune connects to it within a few seconds.");
  // Gone from the answers: nothing is written.
  s.answer_count = 1;
  a.settings[1].clear();
  // With answer_count cut to 1 only S-1000 remains, so S-2000 is not found and the settings stay
  // empty.
  run_setup_action(ui, kCmdUseConsole + kUseConsoleSlots + 2, a);
  EXPECT_TRUE(a.settings[1].empty());
  EXPECT_EQ(ui.action_message.text,
            "That console stopped answering before the click - look at the list again.");
  // A slot with no identity, and an answer count beyond the array, are both safe.
  s.answer_count = 1000;
  // Slot 1 of console 1 holds no candidate id, so nothing is written even with answer_count far
  // beyond the answers array.
  run_setup_action(ui, kCmdUseConsole + kUseConsoleSlots + 1, a);
  EXPECT_TRUE(a.settings[1].empty());
}

// Drives confirm_modal directly with each dialog and id. A switch-off needs pending_console inside
// 0..1. Remove and update stay open while lv1_running() is true. Any confirm that closes a dialog
// ends with locate, and Cancel or id 0 closes without calls.
TEST(ConfirmModal, WhatConfirmAndCancelDo) {
  struct Case {
    const char* name;
    int32_t modal, pending, id;
    bool running;
    std::string calls, message;
    int32_t modal_after;
  } cases[] = {
      {"switch-off confirmed", kModalConfirmOff, 1, kCmdConfirm, true, "switch 1 off; locate", "",
       0},
      {"switch-off without a console only closes", kModalConfirmOff, -1, kCmdConfirm, true,
       "locate", "", 0},
      {"switch-off with a console out of range only closes", kModalConfirmOff, 7, kCmdConfirm, true,
       "locate", "", 0},
      {"switch-off cancelled", kModalConfirmOff, 1, kCmdCancel, true, "", "", 0},
      {"click on no region closes", kModalConfirmOff, 1, 0, true, "", "", 0},
      {"remove while LV1 runs stays", kModalConfirmRemove, -1, kCmdConfirm, true, "", "",
       kModalConfirmRemove},
      {"remove", kModalConfirmRemove, -1, kCmdConfirm, false, "remove; locate",
       "Kestrune was removed. LV1 runs every card on Waves' stock modules.", 0},
      {"update while LV1 runs stays", kModalConfirmUpdate, -1, kCmdConfirm, true, "", "",
       kModalConfirmUpdate},
      {"update", kModalConfirmUpdate, -1, kCmdConfirm, false, "install; locate",
       "Updated to Kestrune 3. Start LV1.", 0},
  };
  for (const Case& c : cases) {
    FakeActions a;
    a.running = c.running;
    // Console 1 starts on, so a confirmed switch-off has something to turn off and records "switch
    // 1 off".
    a.on[1] = true;
    DashboardUiState ui;
    ui.modal = c.modal;
    ui.pending_console = c.pending;
    confirm_modal(ui, c.id, a);
    EXPECT_EQ(a.joined(), c.calls) << c.name;
    EXPECT_EQ(ui.action_message.text, c.message) << c.name;
    EXPECT_EQ(ui.modal, c.modal_after) << c.name;
    // Whenever the dialog closed, pending_console is reset to -1, so a later confirm cannot reuse
    // the old console.
    if (c.modal_after == 0) {
      EXPECT_EQ(ui.pending_console, -1) << c.name;
    }
  }
  // A removal that fails leaves the failure flag and FakeActions' remove reason after the
  // headline.
  FakeActions a;
  a.remove_ok = false;
  DashboardUiState ui;
  ui.modal = kModalConfirmRemove;
  confirm_modal(ui, kCmdConfirm, a);
  EXPECT_EQ(ui.action_message.text, "Could not remove Kestrune" + kEm + "Close eMotion LV1 first.");
  EXPECT_TRUE(ui.action_message.failed);
}

// validate_console_address returns true exactly when the message is empty. It trims surrounding
// whitespace and accepts four dot-separated parts of one to three ASCII digits up to 255, dropping
// leading zeros. It then refuses a first part of 0, the multicast block from 224 and the broadcast
// address; loopback passes.
TEST(AddressValidation, Table) {
  const std::string kNotIp =
      "That isn't an IP address. Type four numbers with dots, like 192.168.1.20.";
  const std::string kImpossible =
      "No console can have that address. Type the one on its Setup \xE2\x96\xB8 Network page.";
  struct Case {
    const char* text;
    std::string normalised, message;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", ""},
      {"  \t10.0.0.5 \r\n", "10.0.0.5", ""},  // trimmed
      {"010.001.000.099", "10.1.0.99", ""},   // leading zeros dropped
      {"223.255.255.254", "223.255.255.254", ""},
      {"", "", "Type the console's address, like 192.168.1.20."},
      {"   ", "", "Type the console's address, like 192.168.1.20."},
      {"192.168.1", "", kNotIp},
      {"192.168.1.2.3", "", kNotIp},
      {"192.168.0001.2", "", kNotIp},  // four digits
      {"192.168.1.256", "", kNotIp},
      {"192.168..2", "", kNotIp},
      {".192.168.1", "", kNotIp},
      {"192.168.1.", "", kNotIp},
      {"192.168.1 .20", "", kNotIp},  // a space inside
      {"192.168.1.20 x", "", kNotIp},
      {"-1.2.3.4", "", kNotIp},
      {"+1.2.3.4", "", kNotIp},
      {"0x7f.0.0.1", "", kNotIp},
      {"desk.local", "", kNotIp},
      {"fe80::1", "", kNotIp},
      {"\xEF\xBC\x91.2.3.4", "", kNotIp},  // a full-width digit
      {"0.1.2.3", "", kImpossible},
      {"127.0.0.1", "127.0.0.1", ""},  // a desk simulator on this machine answers there
      {"224.0.0.1", "", kImpossible},  // multicast
      {"239.255.255.250", "", kImpossible},
      {"255.255.255.255", "", kImpossible},  // broadcast
  };
  for (const Case& c : cases) {
    // Both outputs start as "stale" to prove every path overwrites them: a failure empties the
    // normalised text.
    std::string n = "stale", m = "stale";
    EXPECT_EQ(validate_console_address(c.text, n, m), c.message.empty()) << c.text;
    EXPECT_EQ(n, c.normalised) << c.text;
    EXPECT_EQ(m, c.message) << c.text;
  }
}

// kCmdAddress opens the dialog for console 0 with address_initial_text in the edit box. Once
// kModalAddress is up, Confirm, Find automatically and background clicks reach it through
// dispatch_click, and only a successful save or an explicit close ends it.
TEST(AddressDialog, OpenSaveFindAutomaticallyCancel) {
  FakeActions a;
  DashboardUiState ui;
  EXPECT_TRUE(run_setup_action(ui, kCmdAddress, a));
  EXPECT_EQ(ui.modal, kModalAddress);
  EXPECT_EQ(ui.address_console, 0);
  EXPECT_EQ(a.joined(), "edit open 0 '10.0.0.9'");
  // Invalid: the dialog says why and stays; nothing is written.
  a.edit_text = "10.0.0";
  RecordingBridge bridge;
  // Confirm reads address_edit_text, validates it, and on failure keeps the dialog with the
  // validator's message in address_message.
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalAddress);
  EXPECT_EQ(ui.address_message,
            "That isn't an IP address. Type four numbers with dots, like 192.168.1.20.");
  EXPECT_TRUE(a.settings[0].empty());
  // A write that fails keeps the dialog open with its own message.
  a.edit_text = "10.0.0.010";
  a.write_ok = false;
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalAddress);
  EXPECT_EQ(ui.address_message, "Could not save it - is the IO Modules folder writable?");
  // Saved, normalised; remembered because no console was chosen yet; LV1 not running.
  a.write_ok = true;
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(a.settings[0]["ip"], "10.0.0.10");
  // No "console" setting exists for console 0 yet, so the typed address is remembered for
  // confirm_typed_address to turn into a console id once it answers there.
  EXPECT_EQ(ui.remembered_address[0], "10.0.0.10");
  EXPECT_EQ(ui.modal, kModalNone);
  EXPECT_EQ(ui.address_console, -1);
  EXPECT_TRUE(ui.address_message.empty());
  EXPECT_FALSE(a.edit_open);
  EXPECT_EQ(ui.action_message.text,
            "Saved. Kestrune uses 10.0.0.10 the next time it looks for the console - after a "
            "dropout, or when LV1 starts.");
  // A module that runs and is still looking asks the new address now; a chosen console is not
  // overwritten by the remembered address.
  a.snap[1].present = a.snap[1].lv1_loaded = 1;
  a.settings[1]["console"] = "S-1";
  run_setup_action(ui, kCmdAddress + 1, a);
  a.edit_text = "  192.168.1.20";
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.action_message.text, "Saved. Kestrune asks 192.168.1.20 within a few seconds.");
  EXPECT_TRUE(ui.remembered_address[1].empty());
  // Find it automatically empties ip.
  run_setup_action(ui, kCmdAddress + 1, a);
  // Find automatically writes an empty "ip" for the dialog's console and closes without validating
  // anything.
  dispatch_click(ui, kCmdFindAutomatically, 0, 0, a, bridge);
  EXPECT_EQ(a.settings[1]["ip"], "");
  EXPECT_EQ(ui.action_message.text,
            "Kestrune finds the Behringer X32 / Midas M32 by itself again.");
  EXPECT_EQ(ui.modal, kModalNone);
  // Cancel, or a click beside the card, closes without writing.
  run_setup_action(ui, kCmdAddress, a);
  a.calls.clear();
  // Under the address dialog, a click on no region closes the edit box and writes nothing.
  dispatch_click(ui, kDashNone, 0, 0, a, bridge);
  EXPECT_EQ(a.joined(), "edit close");
  EXPECT_EQ(ui.modal, kModalNone);
  // Opening a second dialog closes the first edit box.
  run_setup_action(ui, kCmdAddress, a);
  a.calls.clear();
  // Opening console 1's dialog while console 0's is up closes the old edit box before opening the
  // new one, so only one edit box exists.
  run_setup_action(ui, kCmdAddress + 1, a);
  EXPECT_EQ(a.joined(), "edit close; edit open 1 ''");
  EXPECT_EQ(ui.address_console, 1);
}

TEST(AddressDialog, OverlongTypedTextIsCut) {
  FakeActions a;
  DashboardUiState ui;
  run_setup_action(ui, kCmdAddress, a);
  // Only 63 characters are read: 62 spaces then "1", which trims to "1", not four parts, so the
  // dialog stays and nothing is saved.
  a.edit_text = std::string(62, ' ') + "1.2.3.4";  // the address lies beyond the 63 characters read
  RecordingBridge bridge;
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalAddress);
  EXPECT_TRUE(a.settings[0].empty());
}

// confirm_typed_address returns the address_id only if the block is present and version 17 or
// later, with the desk answering and address_state clear. The id must be non-empty and address_ip
// must equal the remembered address. Then it forgets that address; otherwise it returns "" and
// keeps it.
TEST(ConfirmTypedAddress, OnlyWhenTheConsoleAnswersThere) {
  StatusSnapshot s;
  s.present = 1;
  s.version = 17;
  s.desk_answering = 1;
  std::strcpy(s.address_ip, "10.0.0.10");
  std::strcpy(s.address_id, "WING-123");
  DashboardUiState ui;
  // With nothing remembered there is nothing to confirm, whatever the snapshot says.
  EXPECT_EQ(confirm_typed_address(ui, 0, s, ""), "");  // nothing remembered
  struct Case {
    const char* name;
    void (*change)(StatusSnapshot&);
    std::string want;
  } cases[] = {
      {"answers there", [](StatusSnapshot&) {}, "WING-123"},
      {"older layout", [](StatusSnapshot& t) { t.version = 16; }, ""},
      {"link down", [](StatusSnapshot& t) { t.desk_answering = 0; }, ""},
      {"address problem", [](StatusSnapshot& t) { t.address_state = 2; }, ""},
      {"no identity", [](StatusSnapshot& t) { t.address_id[0] = 0; }, ""},
      {"another address", [](StatusSnapshot& t) { std::strcpy(t.address_ip, "10.0.0.11"); }, ""},
      {"no block", [](StatusSnapshot& t) { t.present = 0; }, ""},
  };
  for (const Case& c : cases) {
    StatusSnapshot t = s;
    c.change(t);
    // Re-remembered each case, since a case that confirmed cleared it.
    ui.remembered_address[0] = "10.0.0.10";
    EXPECT_EQ(confirm_typed_address(ui, 0, t, ""), c.want) << c.name;
    // Forgotten once confirmed, kept while waiting.
    EXPECT_EQ(ui.remembered_address[0].empty(), !c.want.empty()) << c.name;
  }
  // A console key already in the settings wins: the remembered address is dropped.
  ui.remembered_address[0] = "10.0.0.10";
  // A "console" setting already present wins: the result is "" and the remembered address is
  // dropped, not kept.
  EXPECT_EQ(confirm_typed_address(ui, 0, s, "OTHER"), "");
  EXPECT_TRUE(ui.remembered_address[0].empty());
  // Console 5 is outside the two consoles and yields "" without touching anything.
  EXPECT_EQ(confirm_typed_address(ui, 5, s, ""), "");
}

// Under kModalReroute every id, even a setup id, goes to reroute_click and the shell sees no call.
// The other modals tried close on any click without acting, and kModalRemove acts only on
// kDashRemove.
TEST(ClickDispatch, ModalPagesOwnTheClicks) {
  FakeActions a;
  RecordingBridge bridge;
  DashboardUiState ui;
  ui.modal = kModalReroute;
  dispatch_click(ui, kDashRerouteInput, 1, 2, a, bridge);
  dispatch_click(ui, kCmdSwitch + 1, 1, 2, a, bridge);  // the setup page's ids do not act under it
  EXPECT_EQ(bridge.reroute, (std::vector<int32_t>{kDashRerouteInput, kCmdSwitch + 1}));
  EXPECT_TRUE(a.calls.empty());
  // The remove page: any click closes it; 13 removes.
  for (int32_t modal : {1, 3, 9}) {
    ui.modal = modal;
    dispatch_click(ui, kCmdSwitch + 1, 0, 0, a, bridge);
    EXPECT_EQ(ui.modal, kModalNone);
  }
  EXPECT_TRUE(a.calls.empty());
  // The remove page's removal reports its own message, different from the one the confirm dialog's
  // removal gives.
  ui.modal = kModalRemove;
  dispatch_click(ui, kDashRemove, 0, 0, a, bridge);
  EXPECT_EQ(a.joined(), "remove");
  EXPECT_EQ(ui.action_message.text, "Removed. LV1 will use the stock Waves module again.");
  ui.modal = kModalRemove;
  a.remove_ok = false;
  dispatch_click(ui, kDashRemove, 0, 0, a, bridge);
  EXPECT_EQ(ui.action_message.text, "Could not remove" + kEm + "Close eMotion LV1 first.");
}

// dispatch_click returns false only when the click changed nothing. A channel cell toggles the
// channel page and clears details and action_reply. The page's own ids go to page_command and keep
// it open, and other ids close it before acting.
TEST(ClickDispatch, BasePageOrder) {
  FakeActions a;
  RecordingBridge bridge;
  DashboardUiState ui;
  // No region with nothing open: nothing to repaint.
  EXPECT_FALSE(dispatch_click(ui, kDashNone, 0, 0, a, bridge));
  // A channel cell opens the channel page and closes the details; the same cell closes it.
  ui.details_open = true;
  ui.action_reply = "Refused";
  // The stale "Refused" reply is cleared when the page opens, so an old outcome never shows on a
  // new channel.
  dispatch_click(ui, kDashChannel + 5, 0, 0, a, bridge);
  EXPECT_EQ(ui.selected_channel, 5);
  EXPECT_FALSE(ui.details_open);
  EXPECT_TRUE(ui.action_reply.empty());
  dispatch_click(ui, kDashChannel + 5, 0, 0, a, bridge);
  EXPECT_EQ(ui.selected_channel, -1);
  // The channel page's own ids keep it open and go to the bridge pages.
  dispatch_click(ui, kDashChannel + 7, 0, 0, a, bridge);
  dispatch_click(ui, kDashGainDown, 0, 0, a, bridge);
  dispatch_click(ui, kDashGainUp, 0, 0, a, bridge);
  EXPECT_EQ(ui.selected_channel, 7);
  EXPECT_EQ(bridge.page, (std::vector<int32_t>{kDashGainDown, kDashGainUp}));
  // The background closes it and does nothing else.
  EXPECT_TRUE(dispatch_click(ui, kDashNone, 0, 0, a, bridge));
  EXPECT_EQ(ui.selected_channel, -1);
  // An id outside 20-32 closes it and still acts.
  dispatch_click(ui, kDashChannel + 7, 0, 0, a, bridge);
  // kCmdUpdate lies outside the channel page's ids: it closes the page and still opens the update
  // confirmation.
  dispatch_click(ui, kCmdUpdate, 0, 0, a, bridge);
  EXPECT_EQ(ui.selected_channel, -1);
  EXPECT_EQ(ui.modal, kModalConfirmUpdate);
  // The dialog is cleared by hand so the following clicks reach the base page rather than the
  // dialog.
  ui.modal = 0;
  // Details toggle; any other click closes them first.
  dispatch_click(ui, kDashToggleDetails, 0, 0, a, bridge);
  EXPECT_TRUE(ui.details_open);
  EXPECT_TRUE(dispatch_click(ui, kDashNone, 0, 0, a, bridge));
  EXPECT_FALSE(ui.details_open);
  // Console tabs and grid commands are the bridge pages'.
  bridge.page.clear();
  // Console tabs, filters, clearing clips and the popover's confirm all reach page_command in
  // click order.
  const std::vector<int32_t> page = {kDashShowConsole, kDashShowConsole + 1, kDashFilterAll,
                                     kDashClearClips, kDashConfirmPopover};
  for (int32_t id : page) dispatch_click(ui, id, 0, 0, a, bridge);
  EXPECT_EQ(bridge.page, page);
  // Ids nobody owns do nothing.
  a.calls.clear();
  // Ids 5 and 777 belong to no range: no shell call, no bridge hook.
  dispatch_click(ui, 5, 0, 0, a, bridge);
  dispatch_click(ui, 777, 0, 0, a, bridge);
  EXPECT_TRUE(a.calls.empty());
}

// Each dashboard command's shell calls and message. Commands that end in their own message box,
// and opening setup, leave "old" untouched. Rescan reports failure only when discovery found no
// console, and install saves hints only after it succeeds.
TEST(ClickDispatch, DashCommands) {
  struct Case {
    int32_t id;
    bool found, lv1_ok, install_ok;
    std::string calls, message;
    bool failed;
  } cases[] = {
      {kDashSupportBundle, false, true, true, "bundle", "old", false},
      {kDashInstall, false, true, true, "install; hints",
       "Installed. Start eMotion LV1 and assign the card.", false},
      {kDashInstall, false, true, false, "install",
       "Could not install" + kEm + "the folder is locked.", true},
      {kDashRescan, true, true, true, "discover; locate", "", false},
      {kDashRescan, false, true, true, "discover; locate",
       "Nothing answered. Is the desk on this network?", true},
      {kDashOpenSetup, false, true, true, "locate; discover; place", "old", false},
      {kDashStartLv1, false, true, true, "open lv1", "Starting eMotion LV1\xE2\x80\xA6", false},
      {kDashStartLv1, false, false, true, "open lv1", "Could not find eMotion LV1 on this machine.",
       true},
      {kDashDiagnostics, false, true, true, "report", "old", false},
  };
  for (const Case& c : cases) {
    FakeActions a;
    // Only console 1's discovery verdict is varied; for Rescan any found console means success.
    a.found[1] = c.found;
    a.lv1_ok = c.lv1_ok;
    a.install_ok = c.install_ok;
    RecordingBridge bridge;
    DashboardUiState ui;
    ui.action_message.set("old", false);
    dispatch_click(ui, c.id, 0, 0, a, bridge);
    EXPECT_EQ(a.joined(), c.calls) << c.id;
    EXPECT_EQ(ui.action_message.text, c.message) << c.id;
    EXPECT_EQ(ui.action_message.failed, c.failed) << c.id;
  }
  FakeActions a;
  RecordingBridge bridge;
  DashboardUiState ui;
  // These open pages rather than run work: the remove page's modal, and the setup flag.
  dispatch_click(ui, kDashOpenRemovePage, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalRemove);
  ui.modal = 0;
  dispatch_click(ui, kDashOpenSetup, 0, 0, a, bridge);
  EXPECT_TRUE(ui.setup_open);
}

TEST(TrayMenuCommands, ToggleAndSetupShowTheSetupPage) {
  // A toggle searches only when the setup flag was clear and keeps the last message; the menu's
  // Setup always searches and clears it.
  const struct {
    const char* name;
    bool setup_before;
    // Either entry point into setup, called with the same ui and actions so their effects can be
    // compared.
    void (*run)(DashboardUiState&, ShellActions&);
    const char* calls;
    const char* message;
  } cases[] = {
      {"toggle, flag clear", false, setup_before_toggle, "locate; discover", "old"},
      {"toggle, flag set", true, setup_before_toggle, "locate", "old"},
      {"Setup, flag clear", false, setup_from_menu, "locate; discover", ""},
      {"Setup, flag set", true, setup_from_menu, "locate; discover", ""},
  };
  for (const auto& c : cases) {
    FakeActions a;
    DashboardUiState ui;
    ui.setup_open = c.setup_before;
    ui.action_message.set("old", false);
    c.run(ui, a);
    EXPECT_EQ(a.joined(), c.calls) << c.name;
    EXPECT_TRUE(ui.setup_open) << c.name;
    EXPECT_EQ(ui.action_message.text, c.message) << c.name;
  }
}

// toggle_console_from_menu flips the console's current state, locates afterwards, and reports
// which way it went. A failed switch shows only FakeActions' reason. Console 2 is out of range and
// makes no call.
TEST(TrayMenuCommands, ConsoleToggle) {
  FakeActions a;
  DashboardUiState ui;
  a.on[1] = true;
  toggle_console_from_menu(ui, 1, a);
  EXPECT_EQ(ui.action_message.text, "Kestrune off for Behringer X32 / Midas M32.");
  toggle_console_from_menu(ui, 1, a);
  EXPECT_EQ(ui.action_message.text, "Kestrune on for Behringer X32 / Midas M32.");
  EXPECT_EQ(a.joined(), "switch 1 off; locate; switch 1 on; locate");
  a.switch_ok = false;
  toggle_console_from_menu(ui, 0, a);
  EXPECT_EQ(ui.action_message.text, "state.cfg is read-only.");
  EXPECT_TRUE(ui.action_message.failed);
  a.calls.clear();
  toggle_console_from_menu(ui, 2, a);
  EXPECT_TRUE(a.calls.empty());
}

// ---- the actions whose work runs on the worker ----------------------------------------------

// One click on a page state, with the facts it meets.
struct JobClick {
  const char* name;
  int32_t id;
  int32_t modal = kModalNone;
  // By default the click meets FakeActions as constructed.
  std::function<void(FakeActions&)> facts = [](FakeActions&) {};
};

// Every click that hands work to the worker, with the facts that steer its outcome; absent removes
// console 1's module so the switch click installs first.
std::vector<JobClick> job_clicks() {
  auto absent = [](FakeActions& a) { a.present[1] = a.drivable[1] = false; };
  return {
      {"switch on, installs", kCmdSwitch + 1, kModalNone, absent},
      {"switch on, install fails", kCmdSwitch + 1, kModalNone,
       [absent](FakeActions& a) {
         absent(a);
         a.install_ok = false;
       }},
      {"switch on, installed under LV1", kCmdSwitch + 1, kModalNone,
       [absent](FakeActions& a) {
         absent(a);
         a.running = true;
       }},
      {"switch on, installed but not switched", kCmdSwitch + 1, kModalNone,
       [absent](FakeActions& a) {
         absent(a);
         a.switch_ok = false;
       }},
      {"reinstall", kCmdReinstall},
      {"reinstall fails", kCmdReinstall, kModalNone, [](FakeActions& a) { a.install_ok = false; }},
      {"install and switch", kCmdInstallConsoles, kModalNone,
       [](FakeActions& a) { a.found[1] = true; }},
      {"install and switch, with its notice", kCmdInstallConsoles, kModalNone,
       [](FakeActions& a) { a.notice = "Installed, but Waves' module stayed."; }},
      {"install and switch fails", kCmdInstallConsoles, kModalNone,
       [](FakeActions& a) { a.install_ok = false; }},
      {"install", kDashInstall},
      {"install fails", kDashInstall, kModalNone, [](FakeActions& a) { a.install_ok = false; }},
      {"rescan finds", kDashRescan, kModalNone, [](FakeActions& a) { a.found[0] = true; }},
      {"rescan finds nothing", kDashRescan},
      {"retry now", kCmdRetry},
      {"remove confirmed", kCmdConfirm, kModalConfirmRemove},
      {"remove confirmed, fails", kCmdConfirm, kModalConfirmRemove,
       [](FakeActions& a) { a.remove_ok = false; }},
      {"update confirmed", kCmdConfirm, kModalConfirmUpdate},
      {"update confirmed, with its notice", kCmdConfirm, kModalConfirmUpdate,
       [](FakeActions& a) { a.notice = "Installed, but Waves' module stayed."; }},
      {"update confirmed, fails", kCmdConfirm, kModalConfirmUpdate,
       [](FakeActions& a) { a.install_ok = false; }},
      {"remove page", kDashRemove, kModalRemove},
      {"remove page, fails", kDashRemove, kModalRemove,
       [](FakeActions& a) { a.remove_ok = false; }},
  };
}

// The state left once the click's job has landed: message, calls, failure flag, dialog and pending
// console.
struct ClickResult {
  std::string message, calls;
  bool failed = false;
  int32_t modal = 0, pending = 0;
};

// The click made on its page state, its jobs left to land when the test says (later) or not.
struct Clicked {
  FakeActions a;
  RecordingBridge bridge;
  DashboardUiState ui;
  // Facts are applied first; later then makes the click's outcome wait in FakeActions' landing
  // queue until land() is called.
  Clicked(const JobClick& c, bool later) {
    c.facts(a);
    a.later = later;
    ui.modal = c.modal;
    ui.action_message.set("old", false);
    dispatch_click(ui, c.id, 0, 0, a, bridge);
  }
};

// before_landing captures the message between the click and its job's landing, to prove nothing
// showed early.
ClickResult click_once(const JobClick& c, bool later, std::string* before_landing = nullptr) {
  Clicked k(c, later);
  if (before_landing) *before_landing = k.ui.action_message.text;
  k.a.land();
  return {k.ui.action_message.text, k.a.joined(), k.ui.action_message.failed, k.ui.modal,
          k.ui.pending_console};
}

// Whether an outcome runs at once or lands later, the message, flag, calls, dialog and pending
// console end the same, and the message stays "old" until it lands.
TEST(JobActions, EachOutcomeLandsWithTheMessageOfTheActionRunAtOnce) {
  for (const JobClick& c : job_clicks()) {
    SCOPED_TRACE(c.name);
    const ClickResult at_once = click_once(c, false);
    std::string meanwhile;
    const ClickResult later = click_once(c, true, &meanwhile);
    EXPECT_EQ(meanwhile, "old") << "the message changed before the job landed";
    EXPECT_EQ(later.message, at_once.message);
    EXPECT_EQ(later.failed, at_once.failed);
    EXPECT_EQ(later.calls, at_once.calls);
    EXPECT_EQ(later.modal, at_once.modal);
    EXPECT_EQ(later.pending, at_once.pending);
  }
}

// Rescan and Retry start a discovery, which queues one more search rather than being refused while
// one runs.
bool is_search(const JobClick& c) { return c.id == kDashRescan || c.id == kCmdRetry; }

// A repeat click while the install or removal job is still pending adds no calls and no second
// landing, and leaves the message alone; a confirm dialog stays open meanwhile.
TEST(JobActions, AClickWhileItsJobRunsDoesNothing) {
  for (const JobClick& c : job_clicks()) {
    if (is_search(c)) continue;  // a search asked for meanwhile runs after it (below)
    SCOPED_TRACE(c.name);
    Clicked k(c, true);
    FakeActions& a = k.a;
    DashboardUiState& ui = k.ui;
    RecordingBridge& bridge = k.bridge;
    const std::string calls = a.joined();
    ASSERT_FALSE(a.landing.empty());
    // The same click again, on the page as it stands now (a confirm dialog stays open).
    ui.modal = c.modal == kModalRemove ? kModalRemove : ui.modal;
    dispatch_click(ui, c.id, 0, 0, a, bridge);
    EXPECT_EQ(a.joined(), calls);
    EXPECT_EQ(a.landing.size(), 1u);
    EXPECT_EQ(ui.action_message.text, "old");
    if (c.modal >= kModalConfirmOff) {
      EXPECT_EQ(ui.modal, c.modal) << "the dialog stays meanwhile";
    }
  }
  // An install, a reinstall, a removal and an update all wait on the same job.
  FakeActions a;
  a.later = true;
  RecordingBridge bridge;
  DashboardUiState ui;
  dispatch_click(ui, kCmdReinstall, 0, 0, a, bridge);
  for (int32_t id :
       std::initializer_list<int32_t>{kCmdReinstall, kCmdInstallConsoles, kDashInstall})
    dispatch_click(ui, id, 0, 0, a, bridge);
  ui.modal = kModalConfirmRemove;
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalConfirmRemove);
  EXPECT_EQ(a.joined(), "install");
  a.land();
  EXPECT_EQ(ui.action_message.text, "Kestrune was reinstalled. Start LV1.");
}

// Every way into Setup starts a search; a Retry or a Rescan clicked while it runs still has its
// effect: Retry's event at once, and one more search after the running one, whose answers give
// Rescan its message.
TEST(JobActions, ASearchClickWhileASearchRunsHasItsEffect) {
  struct Case {
    const char* name;
    int32_t id;
    bool found;
    const char* at_click;  // the calls up to the click's own, the running search's included
    const char* message;   // once the search asked for by the click has landed
    bool failed;
  } cases[] = {
      {"retry now", kCmdRetry + 1, false, "locate; discover; event", "old", false},
      {"rescan finds", kDashRescan, true, "locate; discover", "", false},
      {"rescan finds nothing", kDashRescan, false, "locate; discover",
       "Nothing answered. Is the desk on this network?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeActions a;
    a.later = true;
    RecordingBridge bridge;
    DashboardUiState ui;
    // With the setup flag clear this locates and starts the search already running when the test's
    // click comes.
    setup_before_toggle(ui, a);  // the search of opening Setup
    ui.action_message.set("old", false);
    dispatch_click(ui, c.id, 0, 0, a, bridge);
    EXPECT_EQ(a.joined(), c.at_click);
    a.found[0] = c.found;
    // The first landing is Setup's search; it starts the queued one, adding "; discover", and sets
    // no message.
    a.land();  // the search that ran before the click: not the one the click asked for
    EXPECT_EQ(ui.action_message.text, "old");
    EXPECT_EQ(a.joined(), std::string(c.at_click) + "; discover");
    ASSERT_EQ(a.landing.size(), 1u);
    // The search the click asked for lands here and gives Rescan its message from found[0].
    a.land();
    EXPECT_EQ(ui.action_message.text, c.message);
    EXPECT_EQ(ui.action_message.failed, c.failed);
    EXPECT_TRUE(a.landing.empty()) << "one search more, not one per ask";
  }
  // Clicks that pile up while a search runs share the one search after it.
  FakeActions a;
  a.later = true;
  RecordingBridge bridge;
  DashboardUiState ui;
  setup_before_toggle(ui, a);
  for (int32_t id :
       std::initializer_list<int32_t>{kCmdRetry, kDashRescan, kCmdRetry + 1, kDashRescan})
    dispatch_click(ui, id, 0, 0, a, bridge);
  a.land();
  a.land();
  EXPECT_EQ(a.joined(), "locate; discover; event; event; discover; locate; locate");
  EXPECT_TRUE(a.landing.empty());
}

// Cancelling the removal's dialog does not stop the job. When it lands it sets its message and
// locates, but leaves the address dialog opened meanwhile, and its console, as they are.
TEST(JobActions, ADialogLeftWhileItsJobRanIsNotClosedAgainWhenItLands) {
  FakeActions a;
  a.later = true;
  RecordingBridge bridge;
  DashboardUiState ui;
  ui.modal = kModalConfirmRemove;
  dispatch_click(ui, kCmdConfirm, 0, 0, a, bridge);
  EXPECT_EQ(ui.modal, kModalConfirmRemove);
  dispatch_click(ui, kCmdCancel, 0, 0, a, bridge);  // cancelled: the removal runs on
  EXPECT_EQ(ui.modal, kModalNone);
  run_setup_action(ui, kCmdAddress, a);  // the address dialog opened meanwhile
  // Cleared so joined() shows only the calls made by the landing.
  a.calls.clear();
  a.land();
  EXPECT_EQ(ui.action_message.text,
            "Kestrune was removed. LV1 runs every card on Waves' stock modules.");
  EXPECT_EQ(ui.modal, kModalAddress);
  EXPECT_EQ(ui.address_console, 0);
  EXPECT_EQ(a.joined(), "locate");
}

// The menu's Setup during a running search locates, opens the page and clears the message. Its
// search joins the running one, so there is still one landing and no second discover yet.
TEST(JobActions, TheMenusSetupWhileASearchRunsStillShowsThePage) {
  FakeActions a;
  a.later = true;
  DashboardUiState ui;
  setup_before_toggle(ui, a);  // the start-up's or a toggle's search
  ui.setup_open = false;
  ui.action_message.set("old", false);
  setup_from_menu(ui, a);
  EXPECT_TRUE(ui.setup_open);
  EXPECT_TRUE(ui.action_message.text.empty());
  EXPECT_EQ(a.joined(), "locate; discover; locate");
  EXPECT_EQ(a.landing.size(), 1u);
}

}  // namespace
}  // namespace ks::tray
