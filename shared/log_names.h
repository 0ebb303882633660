// The logs written into the temporary folder: the loader's and each console module's, in the
// loader's channel order (loader, WING, X32/M32), each kept once more under its ".1" name when it
// grew too large; and the tray program's own. The tray program collects and opens them by name.
#pragma once

namespace ks {

inline constexpr int kLogFiles = 3;
inline constexpr const char* kLogFileNames[kLogFiles] = {"kestrune-loader.log", "kestrune.log",
                                                         "kestrune-x32.log"};
inline constexpr const char* kRotatedLogFileNames[kLogFiles] = {
    "kestrune-loader.1.log", "kestrune.1.log", "kestrune-x32.1.log"};
inline constexpr char kTrayLogFileName[] = "kestrune-tray.log";

}  // namespace ks
