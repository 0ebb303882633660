// This process's own executable file and its folder.
#pragma once

#include <windows.h>

#include <string>

#include "os/win/wide.h"

namespace ks::win {

// The full path; empty when it cannot be read whole.
inline std::wstring program_path_wide() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n < buf.size() ? n : 0);
  return buf;
}

// The same in UTF-8.
inline std::string program_path() { return narrow(program_path_wide()); }

// The folder holding it, without a trailing separator; empty when the path is.
inline std::string program_folder() {
  const std::string exe = program_path();
  const size_t slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace ks::win
