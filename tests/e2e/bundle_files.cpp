/*
 * Lays out a loader folder for the end-to-end tests. install_wing_module copies the built WING
 * module and its signature into the folder's modules directory under a name carrying
 * KS_E2E_VERSION, then writes wing.cfg with the given settings.
 */
#include "tests/e2e/bundle_files.h"

#include <windows.h>

namespace ks::e2e {

bool copy_into(const std::string& from, const std::string& to) {
  // FALSE lets the copy overwrite an existing target.
  return CopyFileW(wide(windows_path(from)).c_str(), wide(to).c_str(), FALSE) != 0;
}

bool write_file(const std::string& path, const std::string& text) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // A short write counts as failure.
  bool ok = WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr) && n == text.size();
  CloseHandle(h);
  return ok;
}

bool install_wing_module(const std::string& loader_folder, const std::string& settings) {
  const std::string modules = loader_folder + "\\modules";
  const std::string module = modules + "\\wing-" + KS_E2E_VERSION + ".dll";
  // The result is ignored so an existing folder does not fail the install; a real failure surfaces
  // in the copy.
  CreateDirectoryW(wide(modules).c_str(), nullptr);
  // Stops at the first step that fails.
  return copy_into(KS_E2E_WING_MODULE, module) &&
         copy_into(std::string(KS_E2E_WING_MODULE) + ".sig", module + ".sig") &&
         write_file(loader_folder + "\\wing.cfg", settings);
}

}  // namespace ks::e2e
