// The fault scan of a console module's log file, read while the module may be writing it.
#pragma once

#include <string>

namespace ks::tray {

// The faults in the last 64 KiB of the log at `path` (0 when it cannot be opened), and the last
// fault's line in UTF-8 (the module writes in the ANSI code page).
int scan_module_log_file(const std::string& path, std::string& line);

}  // namespace ks::tray
