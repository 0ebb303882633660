// The shell's interfaces bound to the running program, one adapter per file: the dashboard's
// sources, the actions its clicks take, the load watch's notices and the poll tick's steps
// (PacedLv1, the fifth, has its own header).
#pragma once

#include <functional>
#include <memory>

#include "tray/app/win/live_bindings.h"
#include "tray/services/console_switch.h"

namespace ks::tray {

// Status link, LV1 facts, install state, settings files and discovery, as the pages read them.
std::unique_ptr<DashboardSources> make_live_sources(TrayProgram& p);

// What the dashboard's clicks and the menu do to the system.
std::unique_ptr<ShellActions> make_live_actions(TrayProgram& p);

// The load watch's notices: the setup page's line and the icon's balloon.
std::unique_ptr<NoticeSink> make_tray_notices(TrayProgram& p);

// The install checks of a console (whether a loader is ours, its card module file), by the
// program's paths.
InstallProbe probe_of(InstallPaths& paths);

}  // namespace ks::tray
