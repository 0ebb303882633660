// The real Kestrune.exe in a Wine desktop (whose explorer hosts the notification area) on an LV1
// machine where a crash cut an install's swap short, with LV1's process running and a loader
// block whose WING module failed to load: at its start the program puts the bundle back, and the
// load watch's notice reaches the user as a balloon on the real tray icon, shown by the
// notification area with the notice's text.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/shared_memory.h"
#include "shared/loader_block.h"
#include "shared/names.h"
#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/services/install_paths.h"
#include "tray/services/load_watch.h"
#include "tray/services/lv1_build.h"
#include "tray/services/tray_log.h"
#include "tray/ui/command_ids.h"

namespace ks::tray {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::Process;
using testing::read_text;
using testing::win_path;

const std::string kNotice =
    "Windows (Smart App Control) blocked the WING module wing-9.9.9.dll. That console runs "
    "without Kestrune until it is allowed.";

bool copy(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// The balloons the notification area shows: its visible balloon tooltips' texts.
std::vector<std::wstring> shown_balloons() {
  std::vector<std::wstring> out;
  EnumWindows(
      [](HWND w, LPARAM all) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        if (lstrcmpiW(cls, TOOLTIPS_CLASSW) != 0 || !IsWindowVisible(w) ||
            !(GetWindowLongW(w, GWL_STYLE) & TTS_BALLOON))
          return TRUE;
        wchar_t text[512] = {};
        SendMessageTimeoutW(w, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                            2000, nullptr);
        reinterpret_cast<std::vector<std::wstring>*>(all)->push_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

TEST(TrayBalloon, ASwapCutShortIsPutBackAndALoadFailureShowsItsBalloon) {
  const std::string io = kIoModulesDir, bundle = io + "\\Kestrune.bundle";
  std::error_code ec;
  fs::remove_all(bundle, ec);
  fs::remove_all(bundle + ".old", ec);
  for (const char* card :
       {"SoundGrid Wing Control", "SoundGrid X-WSG Control", "SoundGrid DN32-WSG Control"})
    ASSERT_TRUE(copy(win_path(KS_WAVES_DLL),
                     io + "\\" + card + ".bundle\\Contents\\Win64\\" + card + ".dll"));
  // The installed bundle, left as Kestrune.bundle.old between the two renames of a swap.
  const std::string old_win64 = bundle + ".old\\Contents\\Win64";
  ASSERT_TRUE(copy(win_path(KS_KESTRUNE_DLL), old_win64 + "\\Kestrune.dll"));
  { std::ofstream(old_win64 + "\\state.cfg", std::ios::binary) << "wing=on\nx32=on\n"; }

  // LV1 runs, and its loader says the WING module it tried was refused by application control.
  const std::string lv1_exe = kLv1Locations[1];
  ASSERT_TRUE(copy(win_path(KS_LV1_STANDIN), lv1_exe));
  Process lv1;
  ASSERT_TRUE(lv1.start(lv1_exe, "600"));
  SharedMemory block;
  ASSERT_TRUE(block.create(kLoaderBlockName, kLoaderBlockSize)) << block.last_error();
  auto* b = static_cast<LoaderBlock*>(block.data());
  b->size = kLoaderBlockSize;
  std::memcpy(b->loader_version, kLoaderVersionText, sizeof kLoaderVersionText);
  std::memcpy(b->types[0].type_name, "wing", 5);
  std::memcpy(b->types[1].type_name, "x32", 4);
  std::memcpy(b->types[0].failed_file, "wing-9.9.9.dll", 15);
  b->types[0].last_error = kErrorBlockedByPolicy;
  b->types[0].failure_count = 1;
  MemoryBarrier();
  b->magic = kLoaderMagic;

  const testing::TrayLogSince log_since;
  Process tray;
  ASSERT_TRUE(tray.start(win_path(KS_KESTRUNE_EXE), "--tray"));
  ASSERT_TRUE(eventually([] { return FindWindowW(L"KestruneTray", nullptr) != nullptr; }, 20000));
  ASSERT_TRUE(eventually([&] { return log_since().find("NIM_ADD=1") != std::string::npos; }, 10000))
      << log_since();

  // Put back at the start, before anything looked at the installation.
  EXPECT_TRUE(
      eventually([&] { return fs::exists(bundle + "\\Contents\\Win64\\Kestrune.dll"); }, 10000));
  EXPECT_FALSE(fs::exists(bundle + ".old"));

  // The notification area shows the notice on the program's icon.
  const std::wstring want(kNotice.begin(), kNotice.end());
  std::vector<std::wstring> seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = shown_balloons();
        return std::find(seen.begin(), seen.end(), want) != seen.end();
      },
      20000))
      << log_since();
  EXPECT_NE(log_since().find("notified: " + kNotice), std::string::npos) << log_since();
  EXPECT_EQ(log_since().find("balloon not shown"), std::string::npos) << log_since();

  PostMessageW(FindWindowW(L"KestruneTray", nullptr), WM_COMMAND, kMenuExit, 0);
  EXPECT_EQ(tray.wait(10000), 0);
  fs::remove_all(bundle, ec);
  fs::remove(lv1_exe, ec);
}

}  // namespace
}  // namespace ks::tray
