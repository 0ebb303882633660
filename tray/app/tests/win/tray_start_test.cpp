// The resident program when its hidden window cannot be made: it must not sit in a message loop
// holding the single-instance mutex (every later start would only ask it for a dashboard it
// cannot show). The window class is taken in this process first, so its registration fails.
// ks-test: lock=tray-instance,update-server,kestrune-updates timeout=120
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tray/app/win/app_modes.h"
#include "tray/services/tray_log.h"

namespace ks::tray {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrayStart, AWindowClassThatCannotBeRegisteredEndsTheProgramAndFreesTheInstance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KestruneTray";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  // Were the program to reach its loop, this ends it there instead of hanging the test.
  PostQuitMessage(0);

  const size_t log_start = read_all(tray_log_path()).size();
  ModeArgs args;
  args.args = {u"Kestrune.exe", u"--tray"};
  EXPECT_NE(run_tray_program(args), 0);

  const std::string log = read_all(tray_log_path()).substr(log_start);
  EXPECT_NE(log.find("startup: RegisterClassExW(KestruneTray) failed err="), std::string::npos)
      << log;
  EXPECT_EQ(log.find("startup: hwnd="), std::string::npos) << "no icon without its window";

  // The mutex is gone with the program: the next start becomes the instance.
  HANDLE next = CreateMutexW(nullptr, TRUE, L"Local\\FenwarrowSingleInstance");
  ASSERT_NE(next, nullptr);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ReleaseMutex(next);
  CloseHandle(next);

  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {}
  UnregisterClassW(L"KestruneTray", GetModuleHandleW(nullptr));
}

}  // namespace
}  // namespace ks::tray
