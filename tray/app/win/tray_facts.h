// What the tooltip and the menu say of the moment: the selected status block's texts and
// counters, the load watch's block and the version.
#pragma once

#include "tray/app/win/live_bindings.h"
#include "tray/ui/shell/shell_texts.h"

namespace ks::tray {

TrayFacts tray_facts(TrayProgram& p);

}  // namespace ks::tray
