// The real Kestrune.exe in a Wine desktop, asked to exit while its worker waits on a child that
// never ends: the support bundle's tar.exe (the stand-in, told to hang). The window keeps
// answering meanwhile, the program is gone within its shut-down bound, and the child with it.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/services/tray_log.h"

namespace ks::tray {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::Process;
using testing::read_text;

// How many processes of this image name run.
int running(const wchar_t* exe) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (lstrcmpiW(e.szExeFile, exe) == 0) ++n;
  CloseHandle(snap);
  return n;
}

std::string system_folder() {
  char s[MAX_PATH + 1] = {};
  GetSystemDirectoryA(s, MAX_PATH + 1);
  return s;
}

// The stand-in tar.exe in the prefix's system32 for the test's life; whatever was there before
// is put back.
struct HangingTar {
  std::string path = system_folder() + "\\tar.exe", kept = path + ".kept";
  bool had = false, ok = false;
  HangingTar() {
    std::error_code ec;
    had = fs::exists(path, ec);
    if (had) fs::rename(path, kept, ec);
    ok = fs::copy_file(testing::win_path(KS_TAR_STANDIN), path, ec);
    SetEnvironmentVariableW(L"KS_TAR_MODE", L"hang");  // the program and its children inherit it
  }
  ~HangingTar() {
    SetEnvironmentVariableW(L"KS_TAR_MODE", nullptr);
    std::error_code ec;
    fs::remove(path, ec);
    if (had) fs::rename(kept, path, ec);
  }
};

TEST(TrayExit, ExitWhileTheSupportBundlesTarHangsEndsWithinTheBoundAndEndsTar) {
  HangingTar tar;
  ASSERT_TRUE(tar.ok) << "the stand-in could not be put in " << tar.path;
  const std::string log_path = tray_log_path();
  const size_t log_start = read_text(log_path).size();
  auto log_since = [&] {
    const std::string all = read_text(log_path);
    return all.size() > log_start ? all.substr(log_start) : std::string();
  };

  Process tray;
  ASSERT_TRUE(tray.start(testing::win_path(KS_KESTRUNE_EXE), "--tray"));
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = FindWindowW(L"KestruneTray", nullptr)) != nullptr; },
                         20000));
  ASSERT_TRUE(eventually([&] { return log_since().find("startup: ") != std::string::npos; },
                         10000));

  PostMessageW(window, WM_COMMAND, 1021, 0);  // Create support bundle…
  ASSERT_TRUE(eventually([] { return running(L"tar.exe") > 0; }, 20000)) << log_since();
  // The window answers while tar.exe hangs (it would not for 60 s, were it waiting itself).
  DWORD_PTR r = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r), 0);

  const auto exit_at = std::chrono::steady_clock::now();
  PostMessageW(window, WM_COMMAND, 1022, 0);  // Exit tray
  EXPECT_EQ(tray.wait(15000), 0);
  const auto took = std::chrono::steady_clock::now() - exit_at;
  // The worker's bound, and room for a loaded machine; tar.exe alone would hold it 60 s.
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_TRUE(eventually([] { return running(L"tar.exe") == 0; }, 5000))
      << "tar.exe outlived the program";
  EXPECT_NE(log_since().find("support bundle: tar.exe stopped - Kestrune is closing"),
            std::string::npos)
      << log_since();
  EXPECT_EQ(FindWindowW(L"KestruneTray", nullptr), nullptr);
}

}  // namespace
}  // namespace ks::tray
