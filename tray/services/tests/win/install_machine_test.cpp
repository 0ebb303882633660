// The machine's own bindings under Wine: version resources made with windres (and files held
// open), and the load test in a child process against a DLL that loads and one whose entry
// refuses.
#include <gtest/gtest.h>

#include <windows.h>

#include "os/tests/support/process.h"
#include "os/win/scoped_handle.h"
#include "os/win/wide.h"
#include "sim/lv1machine/lv1_machine.h"
#include "tray/services/install_machine.h"
#include "tray/services/tests/support/files.h"

namespace ks::tray {
namespace {

using testing::put;
using testing::slurp;
using testing::TempFolder;

std::string at(const char* name) { return ks::testing::exe_dir() + name; }

TEST(VersionProbe, ProductNameDecides) {
  // "KESTRUNE": case does not matter.
  EXPECT_EQ(module_owner_of_file(sim::own_module_dll()), ModuleOwner::ours);
  EXPECT_EQ(module_owner_of_file(sim::waves_module_dll()), ModuleOwner::not_ours);
  // No version resource, no module at all, an empty file, no file.
  EXPECT_EQ(module_owner_of_file(at("tray_fixture_refusing.dll")), ModuleOwner::not_ours);
  TempFolder tmp;
  put(tmp.at("text.dll"), "not a module");
  put(tmp.at("empty.dll"), "");
  EXPECT_EQ(module_owner_of_file(tmp.at("text.dll")), ModuleOwner::not_ours);
  EXPECT_EQ(module_owner_of_file(tmp.at("empty.dll")), ModuleOwner::not_ours);
  EXPECT_EQ(module_owner_of_file(at("no-such.dll")), ModuleOwner::not_ours);
  EXPECT_EQ(module_owner_of_file(tmp.at("no-such\\x.dll")), ModuleOwner::not_ours);
}

// Another program holds the file open. Sharing nothing, the file cannot be read, so it is
// neither ours nor another's; sharing it for reading, it is judged as ever.
TEST(VersionProbe, AFileHeldSharingNothingIsUnreadable) {
  TempFolder tmp;
  struct Case {
    std::string file;
    ModuleOwner owner;
  } cases[] = {{sim::own_module_dll(), ModuleOwner::ours},
               {sim::waves_module_dll(), ModuleOwner::not_ours}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string copy = tmp.at("held.dll");
    put(copy, slurp(c.file));
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
      const win::ScopedHandle held(CreateFileW(win::widen(copy).c_str(), GENERIC_READ, share,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
      ASSERT_TRUE(held);
      EXPECT_EQ(module_owner_of_file(copy), share ? c.owner : ModuleOwner::unreadable) << share;
    }
    EXPECT_EQ(module_owner_of_file(copy), c.owner) << "let go";
  }
}

TEST(LoadTest, ChildCodes) {
  const std::string child = at("tray_verify_child.exe");
  EXPECT_EQ(run_load_test(child, sim::own_module_dll()), 0u);
  EXPECT_EQ(run_load_test(child, at("tray_fixture_refusing.dll")), 1114u);
  EXPECT_EQ(run_load_test(child, at("no-such.dll")), 126u);
  EXPECT_EQ(run_load_test(at("no-such.exe"), sim::own_module_dll()), 2u);  // the start error
}

}  // namespace
}  // namespace ks::tray
