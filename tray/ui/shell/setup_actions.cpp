/*
 * Turns dashboard clicks into setup actions. Each handler changes DashboardUiState, reaches the
 * system only through ShellActions, and leaves its result as the action message or, in the address
 * dialog, as address_message. dispatch_click routes a click by the open modal first, then by
 * channel and details clicks, then through run_setup_action and dash_command. Installs, removals
 * and discoveries take callbacks that run when the job ends; these capture ui and a by reference
 * and finish the work there. modal and pending_console together record which confirmation is open
 * and for which console.
 */
#include "tray/ui/shell/setup_actions.h"

#include <cstdio>

#include "tray/services/console_table.h"
#include "tray/ui/model/status_snapshot.h"

namespace ks::tray {

namespace {

constexpr char kEm[] = " \xE2\x80\x94 ";  // " — "
constexpr char kInstalledWhileLv1Runs[] =
    "Kestrune is installed. It starts with LV1 \xE2\x80\x94 close and reopen LV1 once.";
constexpr char kCannotSave[] = "Could not save it - is the IO Modules folder writable?";

// The console an id of a "base + console" pair names, -1 when it names none.
int console_of(int32_t id, int32_t base) {
  // Example: with base B, id B+1 gives console 1 and B+2 gives -1, so each command family has one
  // id per console.
  const int32_t i = id - base;
  return i == 0 || i == 1 ? static_cast<int>(i) : -1;
}

void ok(DashboardUiState& ui, std::string text) { ui.action_message.set(std::move(text), false); }
void fail(DashboardUiState& ui, std::string text) { ui.action_message.set(std::move(text), true); }

// Indexes console_table without a check; callers pass a console index.
std::string label(int console) { return console_table[console].display_name; }

// What an install leaves as the message: LV1 must restart to take it, or the install's warning.
void after_install_message(DashboardUiState& ui, ShellActions& a, const std::string& notice) {
  // A running lv1 wins over the install's notice; with neither, any older message is cleared.
  if (a.lv1_running())
    ok(ui, kInstalledWhileLv1Runs);
  else if (!notice.empty())
    ok(ui, notice);
  else
    ui.action_message.clear();
}

void switch_console(DashboardUiState& ui, int i, ShellActions& a) {
  bool on = false;
  // The console is switched directly only when its card module is present and console_state
  // reports it drivable; otherwise it falls through to an install first.
  const bool drivable = a.console_state(i, on);
  std::string message;
  if (a.card_module_present(i) && drivable) {
    if (!on) {
      if (a.set_console_on(i, true, message))
        ui.action_message.clear();
      else
        fail(ui, std::string("Could not switch it on") + kEm + message);
    } else if (a.lv1_running()) {
      // Turning a console off under a running show asks first.
      ui.pending_console = i;
      // The switch-off now waits for kCmdConfirm in confirm_modal, which reads pending_console.
      ui.modal = kModalConfirmOff;
    } else if (a.set_console_on(i, false, message)) {
      ui.action_message.clear();
    } else {
      fail(ui, std::string("Could not switch it off") + kEm + message);
    }
    return;
  }
  // The callback runs when the install ends and uses ui and a by reference, so both must outlive
  // the job.
  a.install([&ui, &a, i](const InstallOutcome& r) {
    if (!r.ok) {
      fail(ui, std::string("Could not switch it on") + kEm + r.message);
      return;
    }
    // Only the console asked for is switched: the other one stays as it was.
    a.locate_install();
    std::string why;
    const bool switched = a.set_console_on(i, true, why);
    a.locate_install();
    a.save_console_hints();
    if (!switched)
      fail(ui, std::string("Installed, but could not switch it on") + kEm + why);
    else
      after_install_message(ui, a, r.notice);
  });
}

void install_consoles(DashboardUiState& ui, ShellActions& a) {
  a.install([&ui, &a](const InstallOutcome& r) {
    if (!r.ok) {
      fail(ui, std::string("Could not install") + kEm + r.message);
      return;
    }
    a.locate_install();
    // Example: if only console 1 is found, want is false for 0 and true for 1, and 0 is switched
    // off only when its card module is present. If neither is found, both are switched on.
    const bool found[2] = {a.console_found(0), a.console_found(1)};
    const bool none = !found[0] && !found[1];
    std::string failure;
    for (int i = 0; i < kConsoleCount; ++i) {
      const bool want = none || found[i];
      if (!want && !a.card_module_present(i)) continue;  // nothing there to switch off
      std::string why;
      // Every console is still tried, but only the first failure becomes the message.
      if (!a.set_console_on(i, want, why) && failure.empty())
        failure =
            "Installed, but could not switch the " + label(i) + (want ? " on" : " off") + kEm + why;
    }
    a.locate_install();
    a.save_console_hints();
    if (!failure.empty())
      fail(ui, failure);
    else
      after_install_message(ui, a, r.notice);
  });
}

void use_console(DashboardUiState& ui, int i, int slot, ShellActions& a) {
  // The clicked identity must still answer now, either among the snapshot's answers or, when
  // discovery_decision is 3, as chosen_console, whose name and ip come from the address fields.
  const std::string& identity = ui.candidate_ids[i][slot];
  const StatusSnapshot s = a.snapshot(i);
  std::string name, ip;
  bool found = false;
  if (!identity.empty()) {
    for (uint32_t k = 0; k < answer_count(s) && !found; ++k) {
      if (snap_text(s.answers[k].id) == identity) {
        name = snap_text(s.answers[k].name);
        ip = snap_text(s.answers[k].ip);
        found = true;
      }
    }
    if (!found && s.discovery_decision == 3 && snap_text(s.chosen_console) == identity) {
      name = snap_text(s.address_name);
      ip = snap_text(s.address_ip);
      // Without an address name, the identity itself is shown.
      if (name.empty()) name = identity;
      found = true;
    }
  }
  if (!found) {
    fail(ui, "That console stopped answering before the click - look at the list again.");
    return;
  }
  if (!a.write_setting(i, "console", identity)) {
    fail(ui, kCannotSave);
    return;
  }
  ok(ui, "This LV1 uses " + name + " (" + ip + "). Kestrune connects to it within a few seconds.");
}

void open_address_dialog(DashboardUiState& ui, int i, ShellActions& a) {
  // An address dialog already open for either console is closed first, so its edit is dropped
  // before the new one opens.
  if (ui.address_console >= 0) close_address_dialog(ui, a);
  ui.address_console = i;
  ui.modal = kModalAddress;
  ui.address_message.clear();
  a.open_address_edit(i, a.address_initial_text(i));
}

// Off when the value begins with "off" in any case, as the console module reads it.
bool reads_off(std::string_view v) {
  // OR-ing with 0x20 lowers ASCII letters, so "OFF", "Off" and "offline" all read as off, while an
  // empty value or one shorter than three characters reads as on.
  return v.size() >= 3 && (v[0] | 0x20) == 'o' && (v[1] | 0x20) == 'f' && (v[2] | 0x20) == 'f';
}

}  // namespace

// Tries each command family in turn. Returns false only for ids it does not own, so dispatch_click
// can try dash_command next.
bool run_setup_action(DashboardUiState& ui, int32_t id, ShellActions& a) {
  int i;
  if ((i = console_of(id, kCmdSwitch)) >= 0) {
    switch_console(ui, i, a);
  } else if ((i = console_of(id, kCmdPanel)) >= 0) {
    ui.setup_panel_open[i] = !ui.setup_panel_open[i];
    if (!ui.setup_panel_open[i]) ui.fit_shrink = true;
  } else if ((i = console_of(id, kCmdRecall)) >= 0) {
    // A value that reads off becomes "on"; any other value, including an empty one, becomes "off".
    const bool off = reads_off(a.setting(i, "session_recall"));
    if (!a.write_setting(i, "session_recall", off ? "on" : "off")) fail(ui, kCannotSave);
  } else if ((i = console_of(id, kCmdResyncLv1)) >= 0 ||
             (i = console_of(id, kCmdResyncDesk)) >= 0) {
    // Both resync families pass the same console_of test, so the id alone tells them apart: one
    // below kCmdResyncDesk is the lv1 resync.
    const bool lv1 = id < kCmdResyncDesk;
    if (!a.write_setting(i, "resync", lv1 ? "lv1" : "desk")) fail(ui, kCannotSave);
    a.post_resync(i, lv1);
  } else if ((i = console_of(id, kCmdRetry)) >= 0) {
    // The loader is woken at once, whether or not a search runs; the module reads the hint the
    // search saves when it next looks for its console.
    a.signal_modules_changed();
    a.discover_consoles({});
  } else if (id == kCmdUpdate) {
    ui.modal = kModalConfirmUpdate;
  } else if (id == kCmdReinstall) {
    a.install([&ui](const InstallOutcome& r) {
      if (r.ok)
        ok(ui, "Kestrune was reinstalled. Start LV1.");
      else
        fail(ui, std::string("Could not reinstall") + kEm + r.message);
    });
  } else if (id == kCmdRemoveConfirm) {
    ui.modal = kModalConfirmRemove;
  } else if (id == kCmdInstallConsoles) {
    install_consoles(ui, a);
  } else if ((i = console_of(id, kCmdBlink)) >= 0) {
    if (a.blink_card(i)) {
      ok(ui,
         "This LV1's card LED is blinking for 20 seconds. The console it sits in is the one to use.");
    } else {
      fail(ui, "Could not reach Kestrune inside LV1 to blink the card.");
    }
  } else if (id >= kCmdUseConsole && id < kCmdUseConsole + 16) {
    // The sixteen ids are two rows of eight. Example: offset 10 is console 1, slot 2.
    use_console(ui, (id - kCmdUseConsole) / 8, (id - kCmdUseConsole) % 8, a);
  } else if ((i = console_of(id, kCmdAddress)) >= 0) {
    open_address_dialog(ui, i, a);
  } else {
    return false;
  }
  return true;
}

namespace {

// After a confirmed dialog ran: it closes (unless the user has already moved on to another),
// and the installation is located again.
void close_confirmed(DashboardUiState& ui, int32_t modal, ShellActions& a) {
  // Only the modal this call was made for is cleared, so a dialog opened meanwhile survives;
  // locate_install runs either way.
  if (ui.modal == modal) {
    ui.modal = kModalNone;
    ui.pending_console = -1;
  }
  a.locate_install();
}

}  // namespace

void confirm_modal(DashboardUiState& ui, int32_t id, ShellActions& a) {
  // While the address dialog is open, every id goes to save_console_address.
  if (ui.modal == kModalAddress) {
    save_console_address(ui, id, a);
    return;
  }
  if (id == kCmdConfirm) {
    // modal is copied so that the later callback closes the dialog it was started from, even if
    // ui.modal has changed by then.
    const int32_t modal = ui.modal;
    if (modal == kModalConfirmOff) {
      // A switch-off confirmation that names no console only closes.
      std::string message;
      if (valid_console(ui.pending_console) &&
          !a.set_console_on(ui.pending_console, false, message))
        fail(ui, std::string("Could not switch it off") + kEm + message);
    } else if (modal == kModalConfirmRemove) {
      // With lv1 running, confirm returns and the dialog stays open.
      if (a.lv1_running()) return;
      // The dialog stays until the removal has run; a second confirm meanwhile does nothing.
      a.remove([&ui, &a, modal](const InstallOutcome& r) {
        if (r.ok)
          ok(ui, "Kestrune was removed. LV1 runs every card on Waves' stock modules.");
        else
          fail(ui, std::string("Could not remove Kestrune") + kEm + r.message);
        close_confirmed(ui, modal, a);
      });
      return;
    } else if (modal == kModalConfirmUpdate) {
      if (a.lv1_running()) return;
      a.install([&ui, &a, modal](const InstallOutcome& r) {
        if (r.ok)
          ok(ui, r.notice.empty() ? "Updated to Kestrune 3. Start LV1." : r.notice);
        else
          fail(ui, std::string("Could not update") + kEm + r.message);
        close_confirmed(ui, modal, a);
      });
      return;
    }
    // A switch-off, or any other confirm modal, closes at once because its work has already run.
    close_confirmed(ui, modal, a);
    return;
  }
  // Any id other than kCmdConfirm cancels the dialog and forgets the pending console.
  ui.modal = kModalNone;
  ui.pending_console = -1;
}

void close_address_dialog(DashboardUiState& ui, ShellActions& a) {
  a.close_address_edit();
  ui.address_message.clear();
  ui.address_console = -1;
  if (ui.modal == kModalAddress) ui.modal = kModalNone;
}

void save_console_address(DashboardUiState& ui, int32_t id, ShellActions& a) {
  const int i = ui.address_console;
  if (!valid_console(i)) {
    close_address_dialog(ui, a);
    return;
  }
  if (id == kCmdConfirm) {
    std::string typed = a.address_edit_text();
    // The text is cut to 63 characters before the check, the same limit remember_typed_address
    // keeps.
    if (typed.size() > 63) typed.resize(63);
    std::string address, message;
    if (!validate_console_address(typed, address, message)) {
      ui.address_message = message;
      return;
    }
    if (!a.write_setting(i, "ip", address)) {
      ui.address_message = kCannotSave;
      return;
    }
    // The typed address is remembered only while no console identity is stored, so
    // confirm_typed_address can later adopt the identity that answers there.
    if (a.setting(i, "console").empty()) remember_typed_address(ui, i, address);
    // A module that is up and still looking for its desk asks the new address at once; one that
    // holds a link (or is not running) takes it at its next search.
    const StatusSnapshot s = a.snapshot(i);
    if (s.present && s.lv1_loaded && !s.desk_answering)
      ok(ui, "Saved. Kestrune asks " + address + " within a few seconds.");
    else
      ok(ui, "Saved. Kestrune uses " + address +
                 " the next time it looks for the console - after a dropout, or when LV1 starts.");
  } else if (id == kCmdFindAutomatically) {
    // An empty ip setting returns the module to finding the console itself; the remembered address
    // is dropped as well.
    if (!a.write_setting(i, "ip", "")) {
      ui.address_message = kCannotSave;
      return;
    }
    ui.remembered_address[i].clear();
    ok(ui, "Kestrune finds the " + label(i) + " by itself again.");
  }
  // A failed check or save returns early and keeps the dialog open with its message; every other
  // path, unknown ids included, closes it here.
  close_address_dialog(ui, a);
}

bool validate_console_address(std::string_view text, std::string& normalised,
                              std::string& message) {
  normalised.clear();
  message.clear();
  // Leading spaces and tabs are trimmed; at the end, any ASCII whitespace is trimmed.
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' ||
                   text[e - 1] == '\n' || text[e - 1] == '\v' || text[e - 1] == '\f'))
    --e;
  text = text.substr(b, e - b);
  if (text.empty()) {
    message = "Type the console's address, like 192.168.1.20.";
    return false;
  }
  int group[4] = {};
  int groups = 0, digits = 0;
  bool shape = true;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      // A fifth group or a fourth digit in one group ends the scan, so each group stays at most
      // 999 before the range test.
      if (groups == 4 || ++digits > 3) {
        shape = false;
        break;
      }
      group[groups] = group[groups] * 10 + (ch - '0');
    } else if (ch == '.' && digits > 0 && groups < 3) {
      ++groups;
      digits = 0;
    } else {
      shape = false;
      break;
    }
  }
  if (!shape || groups != 3 || digits == 0 || group[0] > 255 || group[1] > 255 || group[2] > 255 ||
      group[3] > 255) {
    message = "That isn't an IP address. Type four numbers with dots, like 192.168.1.20.";
    return false;
  }
  if (group[0] == 0 || group[0] >= 224) {
    message =
        "No console can have that address. Type the one on its Setup \xE2\x96\xB8 Network page.";
    return false;
  }
  char out[16];
  std::snprintf(out, sizeof out, "%d.%d.%d.%d", group[0], group[1], group[2], group[3]);
  normalised = out;
  return true;
}

void remember_typed_address(DashboardUiState& ui, int console, std::string_view text) {
  if (valid_console(console)) ui.remembered_address[console] = std::string(text.substr(0, 63));
}

std::string confirm_typed_address(DashboardUiState& ui, int console, const StatusSnapshot& s,
                                  std::string_view console_key) {
  // There is nothing to confirm without a remembered address. An identity already stored wins and
  // drops the remembered address.
  if (!valid_console(console) || ui.remembered_address[console].empty()) return {};
  if (!console_key.empty()) {
    ui.remembered_address[console].clear();
    return {};
  }
  // The identity is returned, and the memory cleared, only when a new-enough snapshot shows the
  // desk answering with address_state 0, a non-empty address_id and address_ip equal to the typed
  // text; otherwise the memory waits for a later snapshot.
  if (s.present && s.version >= kSnapshotAddressVersion && s.desk_answering &&
      s.address_state == 0 && !snap_text(s.address_id).empty() &&
      snap_text(s.address_ip) == ui.remembered_address[console]) {
    ui.remembered_address[console].clear();
    return std::string(snap_text(s.address_id));
  }
  return {};
}

namespace {

bool dash_command(DashboardUiState& ui, int32_t id, ShellActions& a) {
  switch (id) {
    case kDashSupportBundle: a.write_support_bundle(); return true;
    case kDashInstall:
      // On success, the callback also saves the console hints, and a notice from the install
      // replaces the default message.
      a.install([&ui, &a](const InstallOutcome& r) {
        if (r.ok) {
          ok(ui, r.notice.empty() ? "Installed. Start eMotion LV1 and assign the card." : r.notice);
          a.save_console_hints();
        } else {
          fail(ui, std::string("Could not install") + kEm + r.message);
        }
      });
      return true;
    case kDashOpenRemovePage: ui.modal = kModalRemove; return true;
    case kDashRescan:
      // The rescan reports its result only after discovery has ended and the installation has been
      // located again.
      a.discover_consoles([&ui, &a] {
        a.locate_install();
        if (a.console_found(0) || a.console_found(1))
          ui.action_message.clear();
        else
          fail(ui, "Nothing answered. Is the desk on this network?");
      });
      return true;
    case kDashOpenSetup:
      ui.setup_open = true;
      a.locate_install();
      a.discover_consoles({});
      a.place_window();
      return true;
    case kDashStartLv1:
      if (a.open_lv1())
        ok(ui, "Starting eMotion LV1\xE2\x80\xA6");
      else
        fail(ui, "Could not find eMotion LV1 on this machine.");
      return true;
    case kDashDiagnostics: a.write_diagnostics_report(); return true;
    default: return false;
  }
}

}  // namespace

bool dispatch_click(DashboardUiState& ui, int32_t id, float x, float y, ShellActions& a,
                    BridgePageClicks& bridge) {
  // Order matters: the reroute modal, the confirm dialogs (kModalConfirmOff and above) and any
  // other modal (the remove page) each take the click before any page handling.
  if (ui.modal == kModalReroute) {
    bridge.reroute_click(ui, id, x, y);
    return true;
  }
  if (ui.modal >= kModalConfirmOff) {
    confirm_modal(ui, id, a);
    return true;
  }
  // Any click closes the remove page; only kDashRemove also removes.
  if (ui.modal != kModalNone) {  // the remove page
    ui.modal = kModalNone;
    if (id == kDashRemove) {
      a.remove([&ui](const InstallOutcome& r) {
        if (r.ok)
          ok(ui, "Removed. LV1 will use the stock Waves module again.");
        else
          fail(ui, std::string("Could not remove") + kEm + r.message);
      });
    }
    return true;
  }
  if (id >= kDashChannel && id < kDashChannel + kChannelCells) {
    const int32_t ch = id - kDashChannel;
    // Clicking the selected channel again, with no link popover open, closes its page; any other
    // channel click selects that channel and resets the popover and the reply.
    if (ui.selected_channel == ch && !ui.link_popover_open) {
      ui.close_channel_page();
    } else {
      ui.selected_channel = ch;
      ui.link_popover_open = false;
      ui.action_reply.clear();
    }
    ui.details_open = false;
    return true;
  }
  // Ids from kDashCloseChannel to kDashGainUp belong to the channel page; any other click closes
  // that page, and a click on no region stops there.
  if (ui.selected_channel >= 0 && (id < kDashCloseChannel || id > kDashGainUp)) {
    ui.close_channel_page();
    if (id == kDashNone) return true;
  }
  if (id == kDashToggleDetails) {
    ui.details_open = !ui.details_open;
    return true;
  }
  if (ui.details_open) {
    ui.details_open = false;
    if (id == kDashNone) return true;
  }
  // This is the only return of false: a click on no region with nothing to close.
  if (id == kDashNone) return false;
  if (run_setup_action(ui, id, a)) return true;
  if (dash_command(ui, id, a)) return true;
  // Ids that no earlier handler took reach bridge only when they are one of the two show-console
  // ids or lie in the filter-to-gain range; the rest are dropped but still repaint.
  if (id == kDashShowConsole || id == kDashShowConsole + 1 ||
      (id >= kDashFilterAll && id <= kDashGainUp))
    bridge.page_command(ui, id);
  return true;
}

void setup_before_toggle(DashboardUiState& ui, ShellActions& a) {
  a.locate_install();
  // The installation is located on every toggle; discovery starts only when setup was not already
  // open.
  if (ui.setup_open) return;
  ui.setup_open = true;
  a.discover_consoles({});
}

void setup_from_menu(DashboardUiState& ui, ShellActions& a) {
  ui.setup_open = true;
  a.locate_install();
  a.discover_consoles({});
  // Unlike a toggle, the menu always starts a discovery and clears the last message.
  ui.action_message.clear();
}

void toggle_console_from_menu(DashboardUiState& ui, int console, ShellActions& a) {
  if (!valid_console(console)) return;
  bool on = false;
  a.console_state(console, on);
  std::string message;
  // on holds the state before the switch, so the message names the new state: on true gives "off".
  if (a.set_console_on(console, !on, message))
    ok(ui, std::string("Kestrune ") + (on ? "off" : "on") + " for " + label(console) + ".");
  else
    fail(ui, message);
  // locate_install runs after either outcome, so the page reflects the switch.
  a.locate_install();
}

}  // namespace ks::tray
