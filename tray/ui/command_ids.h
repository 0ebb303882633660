// Every id the tray program acts on: the dashboard's hit regions (its own commands, the setup
// page's and the dialogs'), the tray icon's commands, and the frame attributes the dashboard
// window asks the desktop window manager for. Painters publish these ids, the click dispatch and
// the menu act on them; nothing else spells the numbers.
#pragma once

#include <cstdint>

#include "shared/records.h"

namespace ks::tray {

// The dashboard's own hit regions. 0 is a click on no region.
enum DashCommand : int32_t {
  kDashNone = 0,
  kDashSupportBundle = 1,
  kDashInstall = 2,
  kDashOpenRemovePage = 3,
  kDashRescan = 4,  // console discovery
  kDashOpenSetup = 6,
  kDashStartLv1 = 7,
  kDashDiagnostics = 8,
  kDashToggleDetails = 12,
  kDashRemove = 13,  // the remove page's remove button
  kDashRemoveCancel = 14,
  kDashFilterAll = 15,
  kDashFilterSignal = 16,
  kDashFilterClipped = 17,
  kDashFilterPhantom = 18,
  kDashClearClips = 19,
  // The channel page.
  kDashCloseChannel = 20,
  kDashModeMono = 21,
  kDashModeStereo = 22,
  kDashModeMidSide = 23,
  kDashReroute = 24,
  kDashClosePopover = 25,
  kDashConfirmPopover = 26,
  kDashLinkPhantomOff = 27,  // link choice 1: 48V off at both legs first
  kDashLinkPhantomOn = 28,   // link choice 2: link with 48V on both
  kDashUnlinkMatchGain = 29,
  kDashUnlinkKeepGain = 30,
  kDashGainDown = 31,
  kDashGainUp = 32,
  kDashPhantomOff = 33,  // drawn, bound to nothing
  kDashPhantomOn = 34,   // drawn, bound to nothing
  kDashProtect = 35,     // drawn, bound to nothing
  // The reroute page.
  kDashCloseReroute = 36,
  kDashRepatch = 37,
  kDashUnroute = 38,
  kDashRerouteGroup = 600,  // + group tab, 16 at most
  kDashRerouteInput = 700,  // + input cell, 64 at most
  kDashShowConsole = 900,   // + console: its tab in the header
  kDashChannel = 1000,      // + channel: its cell in the channel grid
};

// The link popover's answers carry their choice in their id: 27, 28 set the link choice 1, 2 and
// 29, 30 the unlink choice 3, 4.
constexpr int32_t popover_choice(int32_t id) { return id - kDashLinkPhantomOff + 1; }
constexpr int32_t popover_choice_id(int32_t choice) { return kDashLinkPhantomOff - 1 + choice; }

inline constexpr int32_t kRerouteGroupTabs = 16;
inline constexpr int32_t kRerouteInputCells = 64;
inline constexpr int32_t kChannelCells = int32_t(kChannels);  // one per LV1 channel

// The setup page's and its dialogs' hit regions. "+ console" ids name console 0 or 1.
enum SetupCommand : int32_t {
  kCmdSwitch = 400,      // + console
  kCmdPanel = 410,       // + console
  kCmdRecall = 420,      // + console
  kCmdResyncLv1 = 430,   // + console
  kCmdResyncDesk = 440,  // + console
  kCmdRetry = 450,       // + console
  kCmdUpdate = 460,
  kCmdReinstall = 461,
  kCmdRemoveConfirm = 462,
  kCmdConfirm = 463,  // a dialog's confirm button (and Save)
  kCmdCancel = 464,
  kCmdInstallConsoles = 465,
  kCmdBlink = 470,       // + console
  kCmdUseConsole = 480,  // + 8 x console + slot
  kCmdAddress = 500,     // + console
  kCmdFindAutomatically = 502,
};

inline constexpr int32_t kUseConsoleSlots = 8;

// The tray icon's commands (the low word of WM_COMMAND). The menu sends 1000 (disabled),
// 1013-1016, 1019-1022 and 1100 + console; the toggle, the watch requests and the resync choices
// arrive only as a posted WM_COMMAND.
enum TrayCommand : int32_t {
  kMenuStatus = 1000,  // the menu's first line, disabled
  kMenuToggleDashboard = 1001,
  kTrayWatchLcl = 1002,
  kTrayWatchAux = 1003,
  kTrayWatchA = 1004,
  kTrayWatchB = 1005,
  kTrayWatchC = 1006,
  kTrayWatchSc = 1007,
  kTrayWatch16 = 1008,
  kTrayWatch32 = 1009,
  kTrayWatch64 = 1010,
  kMenuOpenLog = 1013,
  kMenuDiagnostics = 1014,
  kMenuAlwaysOnTop = 1015,
  kMenuSetup = 1016,
  kTrayResyncLv1 = 1017,
  kTrayResyncDesk = 1018,
  kMenuClearClips = 1019,
  kMenuDetailedLogging = 1020,
  kMenuSupportBundle = 1021,
  kMenuExit = 1022,
  kMenuConsoleBase = 1100,  // + console
};

// The dashboard frame's attributes (DwmSetWindowAttribute); older systems know the dark mode
// only under its first number, newer ones only under the second, so both are set.
enum DwmFrameAttribute : uint32_t {
  kDwmDarkModeBefore20H1 = 19,
  kDwmDarkMode = 20,
  kDwmBorderColour = 34,
  kDwmCaptionColour = 35,
  kDwmCaptionTextColour = 36,
};

}  // namespace ks::tray
