/*
 * Forwards each LV1 question to the system's own answer, except the process list, which list_
 * paces by the tick count, and file versions, which versions_ remembers per file.
 */
#include "tray/app/win/paced_lv1.h"

#include <windows.h>

namespace ks::tray {

bool PacedLv1::processes(std::vector<ProcessEntry>& out) {
  return list_.get(system_lv1(), GetTickCount64(), out);
}

bool PacedLv1::process_creation_time(uint32_t pid, uint64_t& t) {
  return system_lv1().process_creation_time(pid, t);
}

uint64_t PacedLv1::now_filetime() { return system_lv1().now_filetime(); }

std::string PacedLv1::file_version(const std::string& path) {
  return versions_.get(path, [](const std::string& p) { return system_lv1().file_version(p); });
}

bool PacedLv1::file_exists(const std::string& path) { return system_lv1().file_exists(path); }

}  // namespace ks::tray
