// Reading the loader's files in the test's own temporary folder.
#pragma once

#include <windows.h>

#include <string>

#include "loader/win/loader_log.h"

namespace ks::test {

// The temporary folder, with its trailing separator.
inline std::string temp_dir() {
  char buf[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, buf);
  return std::string(buf, n);
}

// The whole file as it stands, read while the loader may still hold it open; "" when missing.
inline std::string read_file_as_is(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  std::string out;
  if (h == INVALID_HANDLE_VALUE) return out;
  char chunk[65536];
  DWORD got;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got) out.append(chunk, got);
  CloseHandle(h);
  return out;
}

// The same, once the lines queued so far are written.
inline std::string read_file(const std::string& path) {
  log_flush();
  return read_file_as_is(path);
}

inline std::string read_temp_file(const std::string& name) { return read_file(temp_dir() + name); }

}  // namespace ks::test
