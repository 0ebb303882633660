// Under Wine, the host behind a Windows test program: its path of a Windows one, and its own
// programs, for what Win32 cannot do there (a symbolic link, a file that cannot be deleted).
// Windows builds only.
#pragma once

#ifdef _WIN32

#include <string>

namespace ks::tray::testing {

// The host's path of a Windows path (Wine's own export); "" when there is none.
std::string host_path(const std::string& windows_path);

// Starts a host program; Wine gives no handle that waits for it. False when it did not start.
bool run_host(const std::wstring& program, const std::wstring& command_line);

// Runs a host shell command and waits up to `limit_ms` for it to succeed: true when it ended
// with exit code 0 in time.
bool run_host_shell(const std::string& command, int limit_ms = 10000);

}  // namespace ks::tray::testing

#endif
