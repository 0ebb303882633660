// The real Kestrune.exe in a Wine desktop, asked to exit while its worker waits on a child that
// never ends: the support bundle's tar.exe (the stand-in, told to hang). The window keeps
// answering meanwhile, the program is gone within its shut-down bound, and the child with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/text.h"
#include "tray/app/tests/desktop/desktop_helpers.h"
#include "tray/app/tests/desktop/plugin_side.h"
#include "tray/services/lv1_build.h"
#include "tray/ui/command_ids.h"

namespace ks::tray {
namespace {

using testing::eventually;
using testing::Process;

// How many processes of this image name run, from the tray's own process list.
int running(std::string_view exe) {
  std::vector<ProcessEntry> list;
  if (!system_lv1().processes(list)) return -1;
  int n = 0;
  for (const ProcessEntry& p : list) n += iequals(p.exe, exe) ? 1 : 0;
  return n;
}

TEST(TrayExit, ExitWhileTheSupportBundlesTarHangsEndsWithinTheBoundAndEndsTar) {
  testing::PlacedTar tar(testing::win_path(KS_TAR_STANDIN), L"hang");
  ASSERT_TRUE(tar.ok()) << "the stand-in could not be put in " << tar.path();
  const testing::TrayLogSince log_since;

  Process tray;
  const HWND window =
      testing::start_resident(tray, testing::win_path(KS_KESTRUNE_EXE), "--tray", log_since);
  ASSERT_NE(window, nullptr) << log_since();

  PostMessageW(window, WM_COMMAND, kMenuSupportBundle, 0);  // Create support bundle…
  ASSERT_TRUE(eventually([] { return running("tar.exe") > 0; }, 20000)) << log_since();
  // The window answers while tar.exe hangs (it would not for 60 s, were it waiting itself).
  DWORD_PTR r = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r), 0);

  const auto exit_at = std::chrono::steady_clock::now();
  PostMessageW(window, WM_COMMAND, kMenuExit, 0);  // Exit tray
  EXPECT_EQ(tray.wait(15000), 0);
  const auto took = std::chrono::steady_clock::now() - exit_at;
  // The worker's bound, and room for a loaded machine; tar.exe alone would hold it 60 s.
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_TRUE(eventually([] { return running("tar.exe") == 0; }, 5000))
      << "tar.exe outlived the program";
  EXPECT_NE(log_since().find("support bundle: tar.exe stopped - Kestrune is closing"),
            std::string::npos)
      << log_since();
  EXPECT_EQ(FindWindowW(L"KestruneTray", nullptr), nullptr);
}

}  // namespace
}  // namespace ks::tray
