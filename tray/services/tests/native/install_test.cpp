// ks-test: timeout=300
// The installer, the merge and the removal over a temporary tree laid out as an LV1 machine,
// with every file-system operation made to fail in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "sim/lv1machine/lv1_machine.h"
#include "tray/services/bundle_merge.h"
#include "tray/services/console_switch.h"
#include "tray/services/discovery.h"
#include "tray/services/install_jobs.h"
#include "tray/services/installer.h"
#include "tray/services/settings_file.h"
#include "tray/services/unattended.h"
#include "tray/services/tests/support/faulty_fs.h"
#include "tray/services/tests/support/files.h"
#include "tray/services/tests/support/worker_owner.h"

namespace ks::tray {
namespace {

using testing::FaultyFs;
using testing::Op;
using testing::put;
using testing::slurp;
using testing::TempFolder;
namespace fsys = std::filesystem;

// The tree under a folder: relative path -> bytes ("<dir>" for a folder).
using Tree = std::map<std::string, std::string>;
Tree snapshot(const std::string& root) {
  Tree t;
  if (!fsys::exists(root)) return t;
  for (auto it = fsys::recursive_directory_iterator(root);
       it != fsys::recursive_directory_iterator(); ++it) {
    std::string rel = fsys::relative(it->path(), root).string();
    if (it->is_symlink()) {
      t[rel] = "<link>";
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      t[rel] = "<dir>";
    } else {
      t[rel] = slurp(it->path().string());
    }
  }
  return t;
}

void mk(const std::string& path, const std::string& bytes) {
  fsys::create_directories(fsys::path(path).parent_path());
  put(path, bytes);
}

// The card bundles' device-id files (CR LF; LF with blanks and an empty line; no end).
constexpr const char* kWingVdid = sim::kVdid[0];
constexpr const char* kXwsgVdid = sim::kVdid[1];
constexpr const char* kDn32Vdid = sim::kVdid[2];
constexpr char kProtectCfg[] = "console=wing\r\nprotect=LCL:3,A:12\r\n";

struct Machine {
  TempFolder tmp;
  std::string io = tmp.at("io"), disabled = tmp.at("disabled"), prog = tmp.at("prog");
  FaultyFs fs;
  std::vector<uint32_t> codes;  // load-test codes in turn (0 once they run out)
  std::vector<uint32_t> sleeps;
  bool lv1 = false;
  bool busy = false;  // the updater is writing
  int signals = 0;
  std::vector<std::string> logs;

  std::string waves(int card) const { return io + "/" + kWavesCards[card] + ".bundle"; }

  // Waves' three card bundles as the LV1 machine's layout has them, with text in place of DLLs.
  void waves_bundles() {
    sim::Lv1Machine layout;
    layout.io_modules = io;
    layout.disabled = disabled;
    layout.waves_module_text = "WAVES module ";
    std::string why;
    ASSERT_TRUE(sim::lay_out_lv1_machine(layout, why)) << why;
  }
  void program(const std::string& loader = "OWN loader 3.2.0") {
    mk(prog + "/Kestrune.dll", loader);
    mk(prog + "/modules/wing-4.2.0.dll", "OWN wing module");
    mk(prog + "/modules/wing-4.2.0.dll.sig", std::string(64, 's'));
  }
  // An earlier installation of the current layout with a protect list and state.cfg.
  void installed(const std::string& version = "3.1.0") {
    std::string w = io + "/Kestrune.bundle/Contents/Win64";
    mk(w + "/Kestrune.dll", "OWN loader " + version);
    mk(w + "/kestrune.version", version);
    mk(w + "/wing.cfg", kProtectCfg);
    mk(w + "/state.cfg", "wing=on\nx32=off\n");
    mk(w + "/modules/x32-2.0.0.dll", "OWN x32 module");
    mk(w + "/modules/x32-2.0.0.dll.sig", std::string(64, 'x'));
    mk(w + "/modules/bad-1.0.0.dll", "OWN unsigned");
  }

  InstallEnv env() {
    InstallEnv e;
    e.fs = &fs;
    e.io_modules_dir = io;
    e.disabled_dir = disabled;
    e.program_dir = prog;
    e.app_version = "3.2.0";
    // Read through the machine's file system: a file held open there cannot be judged either.
    e.module_owner = [this](const std::string& p) {
      std::string head;
      if (fs.read(p, 3, head)) return head == "OWN" ? ModuleOwner::ours : ModuleOwner::not_ours;
      return fs.kind(p) == PathKind::none ? ModuleOwner::not_ours : ModuleOwner::unreadable;
    };
    e.lv1_running = [this] { return lv1; };
    e.update_busy = [this] { return busy; };
    e.verify_module = [this](const std::string&) {
      if (codes.empty()) return 0u;
      uint32_t c = codes.front();
      codes.erase(codes.begin());
      return c;
    };
    e.check_signature = [](const std::string& p) {
      return slurp(p + ".sig").size() == 64 || slurp(p).find("loader") != std::string::npos
                 ? ModuleCheck::ok
                 : ModuleCheck::not_signed;
    };
    e.sleep_ms = [this](uint32_t ms) { sleeps.push_back(ms); };
    e.now_ms = [] { return uint64_t{0}; };
    e.signal_modules_changed = [this] { ++signals; };
    e.log = [this](const std::string& l) { logs.push_back(l); };
    return e;
  }
};

// ---- merge rules ----

TEST(DeviceIdUnion, WholeLinesOnceCrLfEnded) {
  struct Case {
    const char* staging;
    const char* waves;
    const char* want;
  } cases[] = {
      {"", kWingVdid, "0x0001\r\n0x0002\r\n"},
      {"0x0001\r\n0x0002\r\n", kXwsgVdid, "0x0001\r\n0x0002\r\n0x0003\r\n"},
      {"0x0001\r\n0x0002\r\n0x0003\r\n", kDn32Vdid, "0x0001\r\n0x0002\r\n0x0003\r\n0x0004\r\n"},
      {"0x123\r\n", "0x12\n", "0x123\r\n0x12\r\n"},  // an id inside another is its own
      {"", "0x5\n0x5\r\n0x5  \n", "0x5\r\n"},        // duplicates in one file
      {"0x1", "0x2", "0x1\r\n0x2\r\n"},              // staging text without a line end
      {"0x1\r\n", "\r\n\n  \n", "0x1\r\n"},          // blank lines only
  };
  for (const Case& c : cases)
    EXPECT_EQ(device_id_union(c.staging, c.waves), c.want) << c.staging << "|" << c.waves;
}

TEST(AssignmentPriority, WholePartBecomes600) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"assignment_priority: 350.0\r\n", "assignment_priority: 600.0\r\n"},
      {"assignment_priority:\t  12.75\n", "assignment_priority:\t  600.75\n"},
      {"assignment_priority: 350\n", "assignment_priority: 350\n"},
      {"  assignment_priority: 1.5\n", "  assignment_priority: 1.5\n"},
      {"Assignment_Priority: 1.5\n", "Assignment_Priority: 1.5\n"},
      {"assignment_priority: high.5\n", "assignment_priority: high.5\n"},
      {"a: 1\nassignment_priority: 7.0\nb: 2.0", "a: 1\nassignment_priority: 600.0\nb: 2.0"},
      {"name: none\r\n", "name: none\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(patched_assignment_priority(c.in), c.want) << c.in;
}

TEST(Merge, FirstBundleWinsAndWavesBinariesStayOut) {
  Machine m;
  m.waves_bundles();
  // Odd letter case of Waves' folder still keeps their binaries out.
  fsys::rename(m.waves(1) + "/Contents/Win64", m.waves(1) + "/Contents/wIN64");
  std::string staging = m.tmp.at("staging"), msg;
  for (int c = 0; c < 3; ++c)
    ASSERT_TRUE(merge_waves_bundle(m.fs, m.waves(c), staging, kWavesCards[c], msg)) << msg;
  Tree t = snapshot(staging);
  EXPECT_EQ(t["Kestrune.ico"], "icon of SoundGrid Wing Control");
  EXPECT_EQ(t["Contents/Resources/shared.txt"], "shared from SoundGrid Wing Control");
  EXPECT_EQ(t["Contents/Resources/VDID/1000"], "0x0001\r\n0x0002\r\n0x0003\r\n0x0004\r\n");
  EXPECT_EQ(t.count("Contents/manifest.yaml"), 0u);
  for (const auto& [rel, bytes] : t) {
    EXPECT_EQ(rel.find("Win64"), std::string::npos) << rel;
    EXPECT_EQ(rel.find("wIN64"), std::string::npos) << rel;
  }
  EXPECT_EQ(t.count("SoundGrid X-WSG Control.ico"), 0u);
}

TEST(Merge, ALinkInsideABundleIsNeitherEnteredNorCopied) {
  Machine m;
  m.waves_bundles();
  mk(m.tmp.at("outside/secret.txt"), "not Waves'");
  fsys::create_directory_symlink(m.tmp.at("outside"), m.waves(0) + "/Contents/Resources/junction");
  std::string staging = m.tmp.at("staging"), msg;
  ASSERT_TRUE(merge_waves_bundle(m.fs, m.waves(0), staging, kWavesCards[0], msg)) << msg;
  EXPECT_FALSE(fsys::exists(fsys::symlink_status(staging + "/Contents/Resources/junction")));
}

TEST(Merge, ReadAndCopyFailuresSayWhich) {
  Machine m;
  m.waves_bundles();
  std::string staging = m.tmp.at("staging"), msg;
  m.fs.fail_by_path = true;
  m.fs.fail_op = Op::list;
  m.fs.fail_path = "Resources";
  EXPECT_FALSE(merge_waves_bundle(m.fs, m.waves(0), staging, kWavesCards[0], msg));
  EXPECT_EQ(msg, "Could not read Waves' bundle SoundGrid Wing Control.");
  m.fs.fail_op = Op::copy;
  m.fs.fail_path = "shared.txt|";
  EXPECT_FALSE(merge_waves_bundle(m.fs, m.waves(0), staging, kWavesCards[0], msg));
  EXPECT_EQ(msg, "Could not copy Contents\\Resources\\shared.txt (need admin?).");
}

TEST(Merge, AnUnreadableManifestIsNeverWrittenBack) {
  Machine m;
  std::string yaml = m.tmp.at("a.yaml");
  put(yaml, "assignment_priority: 350.0\n");
  m.fs.fail_by_path = true;
  m.fs.fail_op = Op::read;
  m.fs.fail_path = "a.yaml";
  EXPECT_FALSE(patch_assignment_priority(m.fs, yaml));
  EXPECT_EQ(slurp(yaml), "assignment_priority: 350.0\n");
}

// ---- install ----

std::string win64(const Machine& m) { return m.io + "/Kestrune.bundle/Contents/Win64"; }

TEST(Install, FromWavesBundlesOverAnEarlierInstallation) {
  Machine m;
  m.waves_bundles();
  m.program();
  m.installed();
  InstallPaths paths(m.env());
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  Tree t = snapshot(m.io + "/Kestrune.bundle");
  EXPECT_EQ(t["Contents/Win64/Kestrune.dll"], "OWN loader 3.2.0");
  EXPECT_EQ(t["Contents/Win64/kestrune.version"], "3.2.0");
  EXPECT_EQ(t["Contents/Win64/wing.cfg"], kProtectCfg);
  EXPECT_EQ(t["Contents/Win64/x32.cfg"], std::string(kSettingsTemplate));
  EXPECT_EQ(t["Contents/Win64/state.cfg"], "wing=on\nx32=off\n");
  EXPECT_EQ(t["Contents/Win64/modules/wing-4.2.0.dll"], "OWN wing module");
  EXPECT_EQ(t["Contents/Win64/modules/x32-2.0.0.dll"], "OWN x32 module");  // the updater's, carried
  EXPECT_EQ(t.count("Contents/Win64/modules/bad-1.0.0.dll"), 0u);          // unsigned, left behind
  EXPECT_EQ(t["Contents/Resources/APPINFO/SoundGrid Wing Control.yaml"],
            "name: SoundGrid Wing Control\r\nassignment_priority: 600.25\r\n");
  EXPECT_EQ(t["Contents/Resources/VDID/1000"], "0x0001\r\n0x0002\r\n0x0003\r\n0x0004\r\n");
  EXPECT_EQ(t.count("Contents/manifest.yaml"), 0u);
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle.new"));
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle.old"));
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(slurp(m.waves(c) + "/Contents/Win64/" + kWavesCards[c] + ".dll"),
              std::string("WAVES module ") + kWavesCards[c]);
}

TEST(Install, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    const char* want;
  } cases[] = {
      {"dn32 only",
       [](Machine& m) { mk(m.waves(2) + "/Contents/Win64/SoundGrid DN32-WSG Control.dll", "W"); },
       "No supported I/O module found."},
      {"lv1 running",
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed("3.2.0");
         m.lv1 = true;
       },
       "Close eMotion LV1 first."},
      {"no loader",
       [](Machine& m) {
         m.waves_bundles();
         fsys::create_directories(m.prog + "/modules");
       },
       "Kestrune.dll or the modules folder is missing beside Kestrune.exe."},
      {"unsigned loader",
       [](Machine& m) {
         m.waves_bundles();
         m.program("OWN tampered");
         m.installed();
       },
       "Kestrune.dll beside Kestrune.exe is not signed by Kestrune - download Kestrune again. Nothing was changed."},
      {"busy",
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
       },
       "An update is being written - try again in a moment."},
      {"1114 three times",
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
         m.codes = {1114, 1114, 1114};
       },
       "Kestrune would not load (error 1114). Nothing was changed."},
      {"258 three times",
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
         m.codes = {258, 258, 258};
       },
       "Kestrune would not load (error 258). Nothing was changed."},
      {"SAC",
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
         m.codes = {4551, 4551, 4551};
       },
       kSacRefusalText},
  };
  for (const Case& c : cases) {
    Machine m;
    c.setup(m);
    m.busy = std::string(c.name) == "busy";
    Tree before = snapshot(m.io);
    InstallPaths paths(m.env());
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.install_bundle(msg)) << c.name;
    EXPECT_EQ(msg, c.want) << c.name;
    EXPECT_EQ(snapshot(m.io), before) << c.name;
  }
}

TEST(Install, LoadTestRetriesAfterPauses) {
  Machine m;
  m.waves_bundles();
  m.program();
  m.codes = {1114, 1114, 0};
  InstallPaths paths(m.env());
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  EXPECT_EQ(m.sleeps, (std::vector<uint32_t>{1500, 1500}));
  EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\r\nx32=on\r\n");
  EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), std::string(kSettingsTemplate));
}

TEST(Install, WhileLv1RunsOnlyANewModuleIsCopiedLive) {
  Machine m;
  m.waves_bundles();
  m.program();
  InstallPaths paths(m.env());
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  mk(m.prog + "/modules/wing-4.3.0.dll", "OWN newer wing");
  m.lv1 = true;
  paths.locate_install();
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  EXPECT_EQ(inst.notice(), "Updated while LV1 runs - the new module is live.");
  EXPECT_EQ(slurp(win64(m) + "/modules/wing-4.3.0.dll"), "OWN newer wing");
  EXPECT_EQ(m.signals, 1);
}

TEST(Install, ModuleCopyRepairsACutFileAndNeverKeepsAPart) {
  Machine m;
  m.program();
  InstallPaths paths(m.env());
  Installer inst(paths);
  std::string dest = m.tmp.at("dest"), msg;
  mk(dest + "/wing-4.2.0.dll", "OWN wi");  // what an interrupted copy left
  uint32_t n = 0;
  ASSERT_TRUE(inst.copy_modules_folder(dest, msg, &n)) << msg;
  EXPECT_EQ(slurp(dest + "/wing-4.2.0.dll"), "OWN wing module");
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(inst.copy_modules_folder(dest, msg, &n));
  EXPECT_EQ(n, 0u);
  m.fs.fail_by_path = true;
  m.fs.fail_op = Op::move;
  m.fs.fail_path = "wing-4.2.0.dll.part";
  mk(dest + "/wing-4.2.0.dll", "OWN wi");
  EXPECT_FALSE(inst.copy_modules_folder(dest, msg, &n));
  EXPECT_EQ(msg, "Could not copy wing-4.2.0.dll (need admin?).");
  EXPECT_FALSE(fsys::exists(dest + "/wing-4.2.0.dll.part"));
}

// Fails operation k of a run, for every k the run has: afterwards the bundle is the old one or the
// new one, whole, and every settings file is what it was (or carried unchanged).
template <class Setup, class Run>
void sweep(Setup setup, Run run, const char* what, bool keeps_protect = true) {
  Tree done;
  int total = 0;
  {
    Machine m;
    setup(m);
    InstallPaths paths(m.env());
    paths.locate_install();
    m.fs.count = 0;  // the run's own operations are counted
    Installer inst(paths);
    std::string msg;
    ASSERT_TRUE(run(inst, msg)) << msg;
    done = snapshot(m.io);
    total = m.fs.count;
  }
  ASSERT_GT(total, 10);
  for (int k = 1; k <= total; ++k) {
    Machine m;
    setup(m);
    Tree before = snapshot(m.io);
    InstallPaths paths(m.env());
    paths.locate_install();
    m.fs.count = 0;
    Installer inst(paths);
    m.fs.fail_at = k;
    std::string msg;
    bool ok = run(inst, msg);
    EXPECT_TRUE(m.fs.failed) << what << ": op " << k << " was never reached";
    Tree after = snapshot(m.io);
    // Leftovers of ignored deletes may remain beside the bundle; what LV1 reads must be whole.
    auto only = [](const Tree& t, const std::string& prefix) {
      Tree o;
      for (const auto& [k2, v] : t)
        if (k2.rfind(prefix, 0) == 0 && (k2.size() == prefix.size() || k2[prefix.size()] == '/'))
          o[k2] = v;
      return o;
    };
    const std::string main = "Kestrune.bundle";
    Tree now = only(after, main);
    EXPECT_TRUE(now == only(before, main) || now == only(done, main))
        << what << ": op " << k << " ok=" << ok << " " << msg << " [" << m.fs.failed_what << "]";
    if (!ok) {
      EXPECT_FALSE(msg.empty()) << what << ": op " << k;
    }
    // The protect list is somewhere LV1's next start reads it: where it was, or carried over.
    auto holds_protect = [](const Tree& t) {
      for (const auto& [rel, v] : t)
        if (v == kProtectCfg) return true;
      return false;
    };
    if (keeps_protect && holds_protect(before)) {
      EXPECT_TRUE(holds_protect(after)) << what << ": op " << k << " [" << m.fs.failed_what << "]";
    }
    for (const char* cfg :
         {"Kestrune.bundle/Contents/Win64/wing.cfg", "Kestrune.bundle/Contents/Win64/state.cfg"}) {
      if (before.count(cfg) && now.count(cfg)) {
        EXPECT_EQ(now[cfg], before[cfg]) << what << ": op " << k << " " << cfg;
      }
    }
  }
}

TEST(Install, EveryFailedOperationLeavesOneWholeBundleAndTheSettings) {
  sweep(
      [](Machine& m) {
        m.waves_bundles();
        m.program();
        m.installed();
      },
      [](Installer& i, std::string& msg) { return i.install_bundle(msg); }, "install");
}

TEST(Install, ASettingsFileThatCannotBeCarriedFailsTheInstall) {
  for (const char* which : {"wing.cfg|", "state.cfg|"}) {
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed();
    Tree before = snapshot(m.io);
    m.fs.fail_by_path = true;
    m.fs.fail_op = Op::copy;
    m.fs.fail_path = which;
    InstallPaths paths(m.env());
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.install_bundle(msg)) << which;
    EXPECT_NE(msg.find("Nothing was changed."), std::string::npos) << msg;
    EXPECT_EQ(snapshot(m.io), before) << which;
  }
}

TEST(Install, ABundleLeftAsOldByACrashIsPutBackFirst) {
  Machine m;
  m.waves_bundles();
  m.program();
  m.installed();
  fsys::rename(m.io + "/Kestrune.bundle", m.io + "/Kestrune.bundle.old");
  fsys::create_directories(m.io + "/Kestrune.bundle.new/Contents/junk");
  InstallPaths paths(m.env());
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg);
  EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\nx32=off\n");
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle.old"));
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle/Contents/junk"));
}

// ---- older layouts and removal ----

void legacy_in_place(Machine& m) {
  m.waves_bundles();
  m.program();
  std::string w = m.waves(0) + "/Contents/Win64/", n = kWavesCards[0];
  put(w + n + ".dll", "OWN loader 2.4");
  mk(w + n + ".orig.dll", "WAVES module " + n);
  mk(w + n + ".dll.prev", "OWN loader 2.3");
  mk(w + "kestrune.cfg", kProtectCfg);
  mk(m.disabled + "/Kestrune X32.bundle/Contents/Win64/kestrune.cfg", "console=x32\n");
}

TEST(Install, FromTheOlderLayoutCarriesItsSettingsAndRestoresWaves) {
  Machine m;
  legacy_in_place(m);
  InstallPaths paths(m.env());
  paths.locate_install();
  EXPECT_TRUE(paths.state().legacy);
  EXPECT_TRUE(paths.state().installed);
  EXPECT_TRUE(paths.loader_needs_update());
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  EXPECT_EQ(inst.notice(), "");
  EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg);
  EXPECT_EQ(slurp(win64(m) + "/x32.cfg"), "console=x32\n");
  EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\r\nx32=off\r\n");
  std::string w = m.waves(0) + "/Contents/Win64/";
  EXPECT_EQ(snapshot(w),
            (Tree{{"SoundGrid Wing Control.dll", "WAVES module SoundGrid Wing Control"}}));
  EXPECT_FALSE(fsys::exists(m.disabled + "/Kestrune X32.bundle"));
}

TEST(Install, AFailedCardRestoreStillRemovesTheOlderPerConsoleBundles) {
  Machine m;
  legacy_in_place(m);
  mk(m.io + "/Kestrune WING.bundle/Contents/Win64/kestrune.cfg", kProtectCfg);
  fsys::remove(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.orig.dll");
  InstallPaths paths(m.env());
  paths.locate_install();
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.install_bundle(msg)) << msg;
  EXPECT_EQ(inst.notice(), "Installed, but The original Waves module is missing from " +
                               m.waves(0) +
                               "/Contents/Win64 - reinstall the card from Waves Central.");
  EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg);
  // LV1 would load the older bundle's loader beside the new one.
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune WING.bundle"));
  EXPECT_FALSE(fsys::exists(m.disabled + "/Kestrune X32.bundle"));
}

// The signature check opens the files as the loader will be held, readable by others only: a
// file another program holds open for writing cannot be opened that way, though a read that
// shares everything still gets through. It was not checked, so it is not called unsigned.
TEST(Install, ALoaderThatCannotBeReadIsNotCalledUnsigned) {
  const std::string unread =
      " beside Kestrune.exe - is it open in another program? Nothing was changed.";
  struct Case {
    const char* held;  // the file held open for writing by another program; "" none
    ModuleCheck check;
    std::string want;
  } cases[] = {
      {"Kestrune.dll", ModuleCheck::file_unreadable, "Could not read Kestrune.dll" + unread},
      {"Kestrune.dll.sig", ModuleCheck::sig_unreadable, "Could not read Kestrune.dll.sig" + unread},
      {"", ModuleCheck::not_signed,
       "Kestrune.dll beside Kestrune.exe is not signed by Kestrune - download Kestrune again. "
       "Nothing was changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    Machine m;
    m.waves_bundles();
    m.program();
    mk(m.prog + "/Kestrune.dll.sig", std::string(64, 's'));
    m.installed();
    const Tree before = snapshot(m.io);
    InstallEnv e = m.env();
    e.check_signature = [&](const std::string& p) {
      EXPECT_EQ(p, m.prog + "/Kestrune.dll");
      return c.check;
    };
    InstallPaths paths(e);
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.install_bundle(msg));
    EXPECT_EQ(msg, c.want);
    EXPECT_EQ(snapshot(m.io), before);
  }
}

// A module of the installed bundle that cannot be read may be the newest there is: the install
// fails rather than going on without it.
TEST(Install, AnInstalledModuleThatCannotBeReadFailsTheInstall) {
  for (ModuleCheck check : {ModuleCheck::file_unreadable, ModuleCheck::sig_unreadable}) {
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed();
    const Tree before = snapshot(m.io);
    InstallEnv e = m.env();
    const std::string module = win64(m) + "/modules/x32-2.0.0.dll";
    e.check_signature = [&, ok = e.check_signature](const std::string& p) {
      return p == module ? check : ok(p);
    };
    InstallPaths paths(e);
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.install_bundle(msg));
    EXPECT_EQ(msg, "Could not read " + module +
                       (check == ModuleCheck::sig_unreadable ? ".sig" : "") +
                       ". Nothing was changed.");
    EXPECT_EQ(snapshot(m.io), before);
  }
}

// An interrupted restore can leave the kept copy, the older loader and settings beside a card
// module that is Waves' again: install and removal clear them, and nothing that is Waves'.
TEST(RestoreLeftovers, ClearedBesideAStockModuleAndWavesFilesKept) {
  for (const char* run : {"install", "remove"}) {
    Machine m;
    m.waves_bundles();
    m.program();
    if (std::string(run) == "remove") m.installed("3.2.0");
    const std::string wing = m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.dll";
    const std::string x32 = m.waves(1) + "/Contents/Win64/SoundGrid X-WSG Control.dll";
    mk(wing.substr(0, wing.size() - 4) + ".orig.dll", slurp(wing));  // the copy put back
    mk(wing + ".prev", "OWN loader 2.3");
    mk(wing + ".restore", slurp(wing));
    mk(m.waves(0) + "/Contents/Win64/kestrune.cfg", kProtectCfg);
    // Beside the X-WSG card: a kept copy that is not the module there, and Waves' own .prev.
    mk(x32.substr(0, x32.size() - 4) + ".orig.dll", "WAVES module of another release");
    mk(x32 + ".prev", "WAVES previous module");
    const Tree x32_before = snapshot(m.waves(1));
    const Tree wing_after = {{"SoundGrid Wing Control.dll", slurp(wing)}};
    InstallPaths paths(m.env());
    paths.locate_install();
    Installer inst(paths);
    std::string msg;
    if (std::string(run) == "install") {
      ASSERT_TRUE(inst.install_bundle(msg)) << msg;
      EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg) << "carried before it went";
    } else {
      ASSERT_TRUE(inst.remove_installation(msg)) << msg;
    }
    EXPECT_EQ(snapshot(m.waves(0) + "/Contents/Win64"), wing_after) << run;
    EXPECT_EQ(snapshot(m.waves(1)), x32_before) << run;
  }
}

TEST(Install, FromTheOlderLayoutEveryFailedOperationKeepsTheProtectList) {
  sweep([](Machine& m) { legacy_in_place(m); },
        [](Installer& i, std::string& msg) { return i.install_bundle(msg); }, "older layout");
}

TEST(Remove, RestoresWavesAndLeavesNothingOfOurs) {
  Machine m;
  legacy_in_place(m);
  m.installed();
  Tree waves_before = snapshot(m.waves(1));
  InstallPaths paths(m.env());
  paths.locate_install();
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.remove_installation(msg)) << msg;
  Tree t = snapshot(m.io);
  for (const auto& [rel, v] : t) EXPECT_EQ(rel.find("Kestrune"), std::string::npos) << rel;
  EXPECT_EQ(slurp(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.dll"),
            "WAVES module SoundGrid Wing Control");
  EXPECT_EQ(snapshot(m.waves(1)), waves_before);
  EXPECT_FALSE(fsys::exists(m.disabled + "/Kestrune X32.bundle"));
}

TEST(Remove, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    const char* want;
  } cases[] = {
      {"nothing", [](Machine&) {}, "Nothing to remove."},
      {"lv1 running",
       [](Machine& m) {
         legacy_in_place(m);
         m.lv1 = true;
       },
       "Close eMotion LV1 first."},
      {"orig missing",
       [](Machine& m) {
         legacy_in_place(m);
         m.installed();
         fsys::remove(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.orig.dll");
       },
       ""},
      // A download in progress would write its module into the bundle being removed.
      {"update busy",
       [](Machine& m) {
         legacy_in_place(m);
         m.installed();
         m.busy = true;
       },
       "An update is being written - try again in a moment."},
  };
  for (const Case& c : cases) {
    Machine m;
    c.setup(m);
    Tree before = snapshot(m.io);
    InstallPaths paths(m.env());
    paths.locate_install();
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.remove_installation(msg)) << c.name;
    std::string want = *c.want ? c.want
                               : "The original Waves module is missing from " + m.waves(0) +
                                     "/Contents/Win64 - reinstall the card from Waves Central.";
    EXPECT_EQ(msg, want) << c.name;
    EXPECT_EQ(snapshot(m.io), before) << c.name;
  }
}

// A card module that cannot be read may be the older layout's loader: it is never taken for
// Waves'. A removal stops before it deletes anything, an install says that the card is not back,
// and the module, Waves' kept copy, the older loader and the older settings stay as they were.
// Held by a program that lets others read it, the module is judged, and putting Waves' copy
// back is what fails.
TEST(CardModule, OneThatCannotBeReadOrReplacedIsNeverTakenForWaves) {
  struct Case {
    const char* name;
    std::function<void(FaultyFs&, const std::string& card)> hold;
    bool judged;  // whose the module is could be read
  } cases[] = {
      {"held sharing nothing", [](FaultyFs& fs, const std::string& card) { fs.held = card; },
       false},
      {"read refused",
       [](FaultyFs& fs, const std::string& card) {
         fs.fail_by_path = true;
         fs.fail_op = Op::read;
         fs.fail_path = card;
       },
       false},
      {"attributes unreadable",
       [](FaultyFs& fs, const std::string& card) {
         fs.fail_by_path = true;
         fs.fail_op = Op::kind;
         fs.fail_path = card;
       },
       false},
      {"held letting others read",
       [](FaultyFs& fs, const std::string& card) {
         fs.held = card;
         fs.held_shares_read = true;
       },
       true},
  };
  for (const Case& c : cases) {
    for (const bool install : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (install ? ", install" : ", remove"));
      Machine m;
      legacy_in_place(m);
      m.installed();
      const std::string wing = m.waves(0) + "/Contents/Win64";
      const std::string card = wing + "/SoundGrid Wing Control.dll";
      const Tree wing_before = snapshot(wing), io_before = snapshot(m.io),
                 disabled_before = snapshot(m.disabled);
      ASSERT_EQ(wing_before.size(), 4u);
      InstallPaths paths(m.env());
      paths.locate_install();
      c.hold(m.fs, card);
      Installer inst(paths);
      const std::string why =
          c.judged ? std::string("Could not put Waves' module back (need admin?).")
                   : "Could not read the card module " + card + " - is it open in another program?";
      std::string msg;
      if (install) {
        ASSERT_TRUE(inst.install_bundle(msg)) << msg;
        EXPECT_EQ(inst.notice(), "Installed, but " + why);
        EXPECT_EQ(slurp(win64(m) + "/Kestrune.dll"), "OWN loader 3.2.0");
        EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg);
      } else {
        EXPECT_FALSE(inst.remove_installation(msg));
        EXPECT_EQ(msg, why);
        EXPECT_EQ(snapshot(m.io), io_before);
        EXPECT_EQ(snapshot(m.disabled), disabled_before);
      }
      // The card module, .orig.dll, .dll.prev and kestrune.cfg, untouched.
      EXPECT_EQ(snapshot(wing), wing_before);
    }
  }
}

// Each removal failure names the folder that failed: the previous bundle when it is the one
// held, whether its rename is refused (Windows) or its delete (Wine, where a folder with an open
// file in it can be renamed). The installed bundle is removed all the same where it can be.
TEST(Remove, APreviousBundleThatIsHeldIsTheOneNamed) {
  for (const bool rename_refused : {true, false}) {
    SCOPED_TRACE(rename_refused ? "rename refused" : "delete refused");
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed("3.2.0");
    const std::string old = m.io + "/Kestrune.bundle.old";
    mk(old + "/Contents/Win64/Kestrune.dll", "OWN loader 3.1.0");
    const Tree current = snapshot(m.io + "/Kestrune.bundle");
    InstallPaths paths(m.env());
    paths.locate_install();
    m.fs.held = old + "/Contents/Win64/Kestrune.dll";
    m.fs.held_moves_with_folder = !rename_refused;
    Installer inst(paths);
    std::string msg;
    EXPECT_FALSE(inst.remove_installation(msg));
    EXPECT_EQ(msg, "Could not delete " + old + " - is a file in it open?");
    EXPECT_EQ(snapshot(m.io + "/Kestrune.bundle"), rename_refused ? current : Tree{});
  }
}

TEST(Remove, ABundleInUseFailsWholeAfterTheCardsAreBack) {
  Machine m;
  legacy_in_place(m);
  m.installed();
  Tree bundle_before = snapshot(m.io + "/Kestrune.bundle");
  m.fs.fail_by_path = true;
  m.fs.fail_op = Op::move;
  m.fs.fail_path = "Kestrune.bundle|";
  InstallPaths paths(m.env());
  paths.locate_install();
  Installer inst(paths);
  std::string msg;
  EXPECT_FALSE(inst.remove_installation(msg));
  EXPECT_EQ(msg, "Could not delete " + m.io + "/Kestrune.bundle - is a file in it open?");
  EXPECT_EQ(snapshot(m.io + "/Kestrune.bundle"), bundle_before);
  EXPECT_EQ(slurp(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.dll"),
            "WAVES module SoundGrid Wing Control");
}

// Where the bundle can be renamed with a file in it open (or a file in it cannot be deleted),
// the delete is what fails: the removal says so, and the next removal or install deletes what
// this one left.
TEST(Remove, ABundleThatCannotBeDeletedWholeFailsAndTheNextRunFinishes) {
  for (const char* next : {"remove", "install"}) {
    Machine m;
    m.waves_bundles();
    const Tree waves_only = snapshot(m.io);
    m.program();
    m.installed("3.2.0");
    InstallPaths paths(m.env());
    paths.locate_install();
    Installer inst(paths);
    m.fs.fail_by_path = true;
    m.fs.fail_op = Op::remove;
    m.fs.fail_path = "Kestrune.bundle.remove";
    std::string msg;
    EXPECT_FALSE(inst.remove_installation(msg)) << next;
    EXPECT_EQ(msg, "Could not delete " + m.io + "/Kestrune.bundle - is a file in it open?");
    EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle")) << "LV1 finds no bundle of ours";
    EXPECT_TRUE(fsys::exists(m.io + "/Kestrune.bundle.remove"));
    // While the file stays undeletable, every removal says so.
    paths.locate_install();
    EXPECT_FALSE(inst.remove_installation(msg)) << next;
    EXPECT_EQ(msg, "Could not delete " + m.io + "/Kestrune.bundle - is a file in it open?");

    m.fs.fail_by_path = false;
    paths.locate_install();
    if (std::string(next) == "remove") {
      ASSERT_TRUE(inst.remove_installation(msg)) << msg;
      EXPECT_EQ(snapshot(m.io), waves_only);
    } else {
      ASSERT_TRUE(inst.install_bundle(msg)) << msg;
      EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle.remove"));
      EXPECT_EQ(slurp(win64(m) + "/Kestrune.dll"), "OWN loader 3.2.0");
    }
  }
}

// A previous bundle that an update could not delete stays as Kestrune.bundle.old; a removal takes
// it too, or the next start would take it for a swap cut short and put it back.
TEST(Remove, APreviousBundleLeftByAnUpdateGoesWithIt) {
  Machine m;
  m.waves_bundles();
  const Tree waves_only = snapshot(m.io);
  m.program();
  m.installed("3.2.0");
  mk(m.io + "/Kestrune.bundle.old/Contents/Win64/Kestrune.dll", "OWN loader 3.1.0");
  InstallPaths paths(m.env());
  paths.locate_install();
  Installer inst(paths);
  // Deleting it under its own name fails, as it did for the update.
  m.fs.fail_by_path = true;
  m.fs.fail_op = Op::remove;
  m.fs.fail_path = "Kestrune.bundle.old";
  std::string msg;
  ASSERT_TRUE(inst.remove_installation(msg)) << msg;
  Installer(paths).start_up();
  EXPECT_EQ(snapshot(m.io), waves_only);
  EXPECT_FALSE(paths.state().installed);
}

// The previous bundle held open, so that it cannot be renamed (Windows refuses to rename a folder
// with an open file in it): the removal fails, and nothing it leaves makes the next start, or an
// unattended mode, put the older bundle back as Kestrune.bundle. Once it is let go, the next
// removal finishes.
TEST(Remove, APreviousBundleHeldOpenIsNeverPutBackByTheNextStart) {
  for (const char* start : {"start", "--on=wing"}) {
    SCOPED_TRACE(start);
    Machine m;
    m.waves_bundles();
    const Tree waves_only = snapshot(m.io);
    m.program();
    m.installed("3.2.0");
    mk(m.io + "/Kestrune.bundle.old/Contents/Win64/Kestrune.dll", "OWN loader 3.1.0");
    const Tree current = snapshot(m.io + "/Kestrune.bundle");
    InstallPaths paths(m.env());
    paths.locate_install();
    Installer inst(paths);
    m.fs.fail_by_path = true;
    m.fs.fail_op = Op::move;
    m.fs.fail_path = "Kestrune.bundle.old|";
    std::string msg;
    EXPECT_FALSE(inst.remove_installation(msg));
    EXPECT_EQ(msg, "Could not delete " + m.io + "/Kestrune.bundle.old - is a file in it open?");

    // The next start: whatever Kestrune.bundle is now, it is never the older bundle.
    m.fs.fail_by_path = false;
    InstallPaths next(m.env());
    Installer again(next);
    if (std::string(start) == "start")
      again.start_up();
    else
      EXPECT_EQ(run_unattended(start, start, next, again), 0);
    const std::string loader = win64(m) + "/Kestrune.dll";
    EXPECT_NE(slurp(loader), "OWN loader 3.1.0") << "the removed product came back, older";
    if (fsys::exists(m.io + "/Kestrune.bundle")) {
      EXPECT_EQ(slurp(loader), current.at("Contents/Win64/Kestrune.dll"));
    }

    next.locate_install();
    ASSERT_TRUE(again.remove_installation(msg)) << msg;
    InstallPaths after(m.env());
    Installer(after).start_up();
    EXPECT_EQ(snapshot(m.io), waves_only);
    EXPECT_FALSE(after.state().installed);
  }
}

TEST(Remove, ALinkInTheBundleIsRemovedNotFollowed) {
  Machine m;
  m.waves_bundles();
  m.installed();
  mk(m.tmp.at("outside/keep.txt"), "keep");
  fsys::create_directory_symlink(m.tmp.at("outside"), m.io + "/Kestrune.bundle/Contents/junction");
  InstallPaths paths(m.env());
  paths.locate_install();
  Installer inst(paths);
  std::string msg;
  ASSERT_TRUE(inst.remove_installation(msg)) << msg;
  EXPECT_EQ(slurp(m.tmp.at("outside/keep.txt")), "keep");
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle"));
}

TEST(Remove, EveryFailedOperationLeavesOneWholeBundle) {
  sweep(
      [](Machine& m) {
        legacy_in_place(m);
        m.installed();
      },
      [](Installer& i, std::string& msg) { return i.remove_installation(msg); }, "remove", false);
}

// ---- currency ----

TEST(LoaderNeedsUpdate, VersionAndFileRules) {
  struct Case {
    const char* installed;  // nullptr: no kestrune.version
    bool same_dll;
    bool want;
  } cases[] = {
      {"3.1.0", false, true},  {"3.2.0", false, false},  {"3.2.0-rc1", false, true},
      {nullptr, false, true},  {"garbage", false, true}, {"3.1.0", true, false},
      {"3.3.0", false, false},
  };
  for (const Case& c : cases) {
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed("x");
    std::string w = win64(m);
    // Same Wfis and IOM_VERSION as the Waves bundles, so only the loader decides.
    for (int card = 0; card < 3; ++card)
      mk(m.io + "/Kestrune.bundle/Contents/Wfis/" + kWavesCards[card] + ".wfi", "wfi");
    mk(m.io + "/Kestrune.bundle/Contents/Resources/IOM_VERSION/1000",
       slurp(m.waves(0) + "/Contents/Resources/IOM_VERSION/1000"));
    if (c.installed)
      put(w + "/kestrune.version", c.installed);
    else
      fsys::remove(w + "/kestrune.version");
    put(w + "/Kestrune.dll", c.same_dll ? "OWN loader 3.2.0" : "OWN other");
    InstallPaths paths(m.env());
    paths.locate_install();
    EXPECT_EQ(paths.loader_needs_update(), c.want)
        << (c.installed ? c.installed : "(none)") << " " << c.same_dll;
    // The program's own answer to whether the two loaders are the same is the one taken.
    for (bool same : {true, false}) {
      InstallEnv e = m.env();
      int asked = 0;
      e.same_loader = [&](const std::string& a, const std::string& b) {
        ++asked;
        EXPECT_EQ(a, m.prog + "/Kestrune.dll");
        EXPECT_EQ(b, w + "/Kestrune.dll");
        return same;
      };
      InstallPaths told(e);
      told.locate_install();
      EXPECT_EQ(told.loader_needs_update(),
                !same && newer_than_installed("3.2.0", c.installed ? c.installed : ""))
          << same;
      EXPECT_EQ(asked, 1);
    }
  }
}

TEST(LocateInstall, Layouts) {
  Machine m;
  InstallPaths paths(m.env());
  paths.locate_install();
  EXPECT_TRUE(paths.state().install_dir.empty());
  mk(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.dll", "WAVES");
  paths.locate_install();
  EXPECT_EQ(paths.state().install_dir, win64(m));
  EXPECT_FALSE(paths.state().installed);
  EXPECT_FALSE(paths.state().legacy);
  mk(m.disabled + "/Kestrune WING.bundle/Contents/Win64/kestrune.cfg", "x");
  paths.locate_install();
  EXPECT_TRUE(paths.state().legacy);
  EXPECT_TRUE(paths.state().installed);
}

TEST(FindConsoleConfig, OrderAndFoldersSkipped) {
  Machine m;
  m.waves_bundles();
  InstallPaths paths(m.env());
  paths.locate_install();
  std::string in_card = m.waves(0) + "/Contents/Win64/kestrune.cfg";
  std::string in_disabled = m.disabled + "/Kestrune WING.bundle/Contents/Win64/kestrune.cfg";
  std::string own = win64(m) + "/wing.cfg";
  EXPECT_EQ(paths.find_console_config(0), "");
  mk(in_card, "a");
  EXPECT_EQ(paths.find_console_config(0), in_card);
  mk(in_disabled, "b");
  EXPECT_EQ(paths.find_console_config(0), in_disabled);
  fsys::create_directories(own);  // a folder of that name is no settings file
  EXPECT_EQ(paths.find_console_config(0), in_disabled);
  fsys::remove(own);
  mk(own, "c");
  EXPECT_EQ(paths.find_console_config(0), own);
}

TEST(DeferredInstall, PacedSeenTwiceWaitsWhileBusyAndBacksOff) {
  Machine m;
  m.waves_bundles();
  m.program();
  m.installed("3.1.0");
  uint64_t now = 0;
  bool busy = false;
  InstallEnv e = m.env();
  e.now_ms = [&] { return now; };
  e.update_busy = [&] { return busy; };
  InstallPaths paths(e);
  paths.locate_install();
  Installer inst(paths);
  auto installed_version = [&] { return slurp(win64(m) + "/kestrune.version"); };

  inst.deferred_install_tick();  // first seen
  now = 4999;
  inst.deferred_install_tick();  // paced: not looked at
  EXPECT_EQ(installed_version(), "3.1.0");
  now = 5000;
  busy = true;  // the updater is writing: the conditions start over
  inst.deferred_install_tick();
  now = 10000;
  busy = false;
  inst.deferred_install_tick();  // seen once more after busy
  EXPECT_EQ(installed_version(), "3.1.0");
  // The load test refuses: logged, then nothing for 10 minutes.
  m.codes = {1114, 1114, 1114};
  now = 15000;
  inst.deferred_install_tick();
  EXPECT_EQ(installed_version(), "3.1.0");
  EXPECT_EQ(
      m.logs.back(),
      "install: this app's loader was not installed: Kestrune would not load (error 1114). Nothing was "
      "changed. - trying again in 10 min");
  now = 15000 + 599999;
  inst.deferred_install_tick();
  now = 15000 + 600000;
  inst.deferred_install_tick();  // first seen again
  EXPECT_EQ(installed_version(), "3.1.0");
  now += 5000;
  inst.deferred_install_tick();
  EXPECT_EQ(installed_version(), "3.2.0");
  EXPECT_EQ(m.logs.back(),
            "install: this app's loader installed while LV1 was closed (Kestrune 3.2.0)");
  EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg);
}

TEST(Unattended, ModesExitCodesAndLogLines) {
  Machine m;
  m.waves_bundles();
  m.program();
  InstallPaths paths(m.env());
  Installer inst(paths);
  // The option chose the mode; the log names the whole command line it came in.
  const std::string exe = "\"C:\\Program Files\\Kestrune\\Kestrune.exe\"";
  auto run = [&](const std::string& option) {
    return run_unattended(option, exe + " " + option + " --quiet", paths, inst);
  };
  EXPECT_FALSE(is_unattended("Kestrune.exe --tray"));
  EXPECT_EQ(run("--install"), 0);
  EXPECT_EQ(m.logs.back(), "unattended " + exe + " --install --quiet: OK ");
  EXPECT_EQ(run("--off=X32"), 0);
  EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\nx32=off\n");
  EXPECT_EQ(run("--on=x32"), 0);
  EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\nx32=on\n");
  EXPECT_EQ(run("--on=dn32"), 1);
  EXPECT_EQ(m.logs.back(), "unattended " + exe + " --on=dn32 --quiet: FAILED ");
  m.lv1 = true;
  EXPECT_EQ(run("--remove"), 1);
  EXPECT_EQ(m.logs.back(),
            "unattended " + exe + " --remove --quiet: FAILED Close eMotion LV1 first.");
  m.lv1 = false;
  EXPECT_EQ(run("--remove"), 0);
  EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle"));
  EXPECT_EQ(run("--remove"), 0);  // Waves' cards remain: nothing of ours
}

// A crash between the swap's two renames leaves only Kestrune.bundle.old: the program's start and
// every unattended mode put it back before they look at the installation.
TEST(InterruptedSwap, PutBackAtTheStartAndBeforeAnUnattendedMode) {
  for (const char* how : {"start", "--off=x32"}) {
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed("3.2.0");
    fsys::rename(m.io + "/Kestrune.bundle", m.io + "/Kestrune.bundle.old");
    InstallPaths paths(m.env());
    Installer inst(paths);
    if (std::string(how) == "start") {
      inst.start_up();
    } else {
      EXPECT_EQ(run_unattended(how, how, paths, inst), 0) << m.logs.back();
      EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\nx32=off\n");
    }
    EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle.old")) << how;
    EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), kProtectCfg) << how;
    EXPECT_TRUE(paths.state().installed) << how;
    EXPECT_EQ(paths.state().install_dir, win64(m)) << how;
  }
}

// What start-up does besides: a console module newer than the installed ones goes in at once,
// unless the loader itself is due (then the install carries both).
TEST(StartUp, CopiesANewModuleLiveOnlyWhenTheLoaderIsCurrent) {
  for (bool loader_due : {false, true}) {
    Machine m;
    m.waves_bundles();
    m.program();
    {
      InstallPaths paths(m.env());
      paths.locate_install();
      Installer inst(paths);
      std::string msg;
      ASSERT_TRUE(inst.install_bundle(msg)) << msg;
    }
    mk(m.prog + "/modules/wing-4.3.0.dll", "OWN newer wing");
    if (loader_due) {
      put(win64(m) + "/kestrune.version", "3.1.0");
      put(m.prog + "/Kestrune.dll", "OWN loader 3.2.0 rebuilt");
    }
    m.logs.clear();
    InstallPaths paths(m.env());
    Installer inst(paths);
    inst.start_up();
    EXPECT_EQ(slurp(win64(m) + "/modules/wing-4.3.0.dll"),
              loader_due ? "<missing>" : "OWN newer wing")
        << loader_due;
    EXPECT_EQ(m.signals, loader_due ? 0 : 1) << loader_due;
    EXPECT_EQ(m.logs, loader_due ? std::vector<std::string>{}
                                 : std::vector<std::string>{"console modules updated live"});
  }
}

// ---- the install and the removal as jobs of the worker thread ----

using Owner = testing::WorkerOwner;

// What an install or a removal leaves, with the machine's folder written as "<tmp>".
struct Left {
  bool ok = false;
  std::string message, notice, install_dir;
  bool installed = false, legacy = false;
  Tree io;
  std::vector<std::string> logs;
};

std::string in_tmp(const Machine& m, std::string s) {
  const std::string root = m.tmp.path();
  for (size_t at = s.find(root); at != std::string::npos; at = s.find(root, at))
    s.replace(at, root.size(), "<tmp>");
  return s;
}

Left left_by(const Machine& m, bool ok, const std::string& message, const std::string& notice,
             const InstallState& st) {
  Left l;
  l.ok = ok;
  l.message = in_tmp(m, message);
  l.notice = in_tmp(m, notice);
  l.install_dir = in_tmp(m, st.install_dir);
  l.installed = st.installed;
  l.legacy = st.legacy;
  l.io = snapshot(m.io);
  for (const std::string& line : m.logs) l.logs.push_back(in_tmp(m, line));
  return l;
}

struct JobCase {
  const char* name;
  bool install;
  std::function<void(Machine&)> setup;
};

std::vector<JobCase> job_cases() {
  return {
      {"install over an earlier installation", true,
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
       }},
      {"install from the older layout, Waves' module missing", true,
       [](Machine& m) {
         legacy_in_place(m);
         fsys::remove(m.waves(0) + "/Contents/Win64/SoundGrid Wing Control.orig.dll");
       }},
      {"install refused while LV1 runs", true,
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.installed();
         m.lv1 = true;
       }},
      {"install whose load test fails three times", true,
       [](Machine& m) {
         m.waves_bundles();
         m.program();
         m.codes = {1114, 1114, 1114};
       }},
      {"removal", false,
       [](Machine& m) {
         legacy_in_place(m);
         m.installed();
       }},
      {"removal refused while LV1 runs", false,
       [](Machine& m) {
         legacy_in_place(m);
         m.installed();
         m.lv1 = true;
       }},
      {"removal of nothing", false, [](Machine&) {}},
  };
}

TEST(InstallJobs, OutcomeStateAndFilesAreThoseOfTheInstallerCalledAtOnce) {
  for (const JobCase& c : job_cases()) {
    SCOPED_TRACE(c.name);
    Left at_once, as_job;
    {
      Machine m;
      c.setup(m);
      InstallPaths paths(m.env());
      paths.locate_install();
      Installer inst(paths);
      std::string message;
      const bool ok = c.install ? inst.install_bundle(message) : inst.remove_installation(message);
      at_once = left_by(m, ok, message, inst.notice(), paths.state());
    }
    {
      Machine m;
      c.setup(m);
      InstallPaths paths(m.env());
      paths.locate_install();
      const InstallState before = paths.state();
      Owner o;
      InstallJobs jobs(paths, o.worker, [&m] { return m.env(); });
      int landed = 0;
      InstallOutcome got;
      auto done = [&](const InstallOutcome& r) {
        ++landed;
        got = r;
      };
      ASSERT_TRUE(c.install ? jobs.install(done) : jobs.remove(done));
      // One at a time: neither an install nor a removal is taken while it runs.
      EXPECT_TRUE(jobs.running());
      EXPECT_FALSE(jobs.install([&](const InstallOutcome&) { landed += 100; }));
      EXPECT_FALSE(jobs.remove([&](const InstallOutcome&) { landed += 100; }));
      ASSERT_TRUE(o.wait_wakes(1));
      // Done on the worker; the program's copy of the installation waits for the delivery.
      EXPECT_EQ(landed, 0);
      EXPECT_EQ(paths.state().installed, before.installed);
      EXPECT_EQ(paths.state().legacy, before.legacy);
      o.worker.deliver();
      EXPECT_EQ(landed, 1);
      EXPECT_FALSE(jobs.running());
      as_job = left_by(m, got.ok, got.message, got.notice, paths.state());
    }
    EXPECT_EQ(as_job.ok, at_once.ok);
    EXPECT_EQ(as_job.message, at_once.message);
    EXPECT_EQ(as_job.notice, at_once.notice);
    EXPECT_EQ(as_job.install_dir, at_once.install_dir);
    EXPECT_EQ(as_job.installed, at_once.installed);
    EXPECT_EQ(as_job.legacy, at_once.legacy);
    EXPECT_EQ(as_job.io, at_once.io);
    EXPECT_EQ(as_job.logs, at_once.logs);
  }
}

TEST(DeferredInstall, HandedToTheWorkerItLandsLaterAndBacksOffAsAtOnce) {
  Machine m;
  m.waves_bundles();
  m.program();
  m.installed("3.1.0");
  uint64_t now = 0;
  auto env = [&] {
    InstallEnv e = m.env();
    e.now_ms = [&now] { return now; };
    return e;
  };
  InstallPaths paths(env());
  paths.locate_install();
  Installer inst(paths);
  Owner o;
  InstallJobs jobs(paths, o.worker, env);
  int handed = 0;
  inst.set_install_starter([&](std::function<void(bool, const std::string&)> done) {
    ++handed;
    return jobs.install([done](const InstallOutcome& r) { done(r.ok, r.message); });
  });
  auto installed_version = [&] { return slurp(win64(m) + "/kestrune.version"); };
  const std::string refused =
      "install: this app's loader was not installed: Kestrune would not load (error 1114). Nothing "
      "was changed. - trying again in 10 min";

  m.codes = {1114, 1114, 1114};
  inst.deferred_install_tick();  // first seen
  now = 5000;
  inst.deferred_install_tick();  // seen again: handed over
  EXPECT_EQ(handed, 1);
  ASSERT_TRUE(o.wait_wakes(1));
  EXPECT_TRUE(m.logs.empty() || m.logs.back() != refused) << "logged before it landed";
  o.worker.deliver();
  EXPECT_EQ(m.logs.back(), refused);
  // Ten minutes from the tick that handed it over, as when it ran at once.
  now = 5000 + 599999;
  inst.deferred_install_tick();
  now = 5000 + 600000;
  inst.deferred_install_tick();  // first seen again
  EXPECT_EQ(handed, 1);
  now += 5000;
  inst.deferred_install_tick();
  EXPECT_EQ(handed, 2);
  ASSERT_TRUE(o.wait_wakes(2));
  EXPECT_EQ(installed_version(), "3.2.0");
  o.worker.deliver();
  EXPECT_EQ(m.logs.back(),
            "install: this app's loader installed while LV1 was closed (Kestrune 3.2.0)");
  EXPECT_TRUE(paths.state().installed);
  EXPECT_EQ(paths.installed_version(), "3.2.0");  // located again once it landed
}

// The machine's file system with the first move of the installed bundle (the install's swap, the
// removal's rename) held until the test lets it go: the job has copied the settings files by then.
class SwapHeldFs final : public FileSystem {
public:
  SwapHeldFs(FileSystem& inner, std::string bundle) : in_(inner), bundle_(std::move(bundle)) {}

  bool wait_held() {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, std::chrono::seconds(20), [this] { return held_; });
  }
  void let_go() {
    std::lock_guard<std::mutex> hold(m_);
    go_ = true;
    cv_.notify_all();
  }

  bool move(const std::string& a, const std::string& b) override {
    if (a == bundle_) {
      std::unique_lock<std::mutex> hold(m_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(hold, [this] { return go_; });
    }
    return in_.move(a, b);
  }
  bool make_dirs(const std::string& p) override { return in_.make_dirs(p); }
  bool copy_file(const std::string& a, const std::string& b) override {
    return in_.copy_file(a, b);
  }
  bool remove_tree(const std::string& p) override { return in_.remove_tree(p); }
  PathKind kind(const std::string& p) override { return in_.kind(p); }
  bool read(const std::string& p, size_t cap, std::string& out) override {
    return in_.read(p, cap, out);
  }
  bool write(const std::string& p, const std::string& d) override { return in_.write(p, d); }
  bool list(const std::string& p, std::vector<FsEntry>& out) override { return in_.list(p, out); }

private:
  FileSystem& in_;
  const std::string bundle_;
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, go_ = false;
};

// The settings the window writes while an install or a removal runs, each through the program's
// own route: the console switch, detailed logging, a search's hint as it lands, and the setup
// page's address written twice.
void edit_settings_meanwhile(InstallJobs& jobs, const std::string& dir) {
  std::string message;
  EXPECT_TRUE(set_module_enabled(dir, 1, true, message, jobs.setter())) << message;
  EXPECT_TRUE(set_diag(dir, true, jobs.setter()));
  DiscoveryEnv denv;
  denv.install_dir = [dir] { return dir; };
  denv.set_setting = jobs.setter();
  denv.log = [](const std::string&) {};
  ConsoleDiscovery finder(denv);
  DiscoveryFound found;
  found.wing = {true, "WING,192.168.1.62,FOH,ngc-full,S1234567,3.0.5", "192.168.1.62", "ngc-full"};
  finder.take_found(found);
  EXPECT_TRUE(jobs.set_setting(console_cfg_path(dir, 0), "ip", "10.0.0.5"));
  EXPECT_TRUE(jobs.set_setting(console_cfg_path(dir, 0), "ip", "10.0.0.6"));
}

TEST(InstallJobs, SettingsWrittenWhileTheJobHoldsItsCopySurviveItsSwap) {
  struct Case {
    const char* name;
    bool install;
  } cases[] = {{"install over an earlier installation", true}, {"removal", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.waves_bundles();
    m.program();
    m.installed("3.1.0");
    InstallPaths paths(m.env());
    paths.locate_install();
    const std::string dir = paths.state().install_dir;
    SwapHeldFs held(m.fs, paths.main_bundle_path());
    Owner o;
    InstallJobs jobs(paths, o.worker, [&] {
      InstallEnv e = m.env();
      e.fs = &held;
      return e;
    });
    InstallOutcome got;
    auto done = [&](const InstallOutcome& r) { got = r; };
    ASSERT_TRUE(c.install ? jobs.install(done) : jobs.remove(done));
    ASSERT_TRUE(held.wait_held());
    edit_settings_meanwhile(jobs, dir);
    held.let_go();
    ASSERT_TRUE(o.wait_wakes(1));
    o.worker.deliver();
    EXPECT_TRUE(got.ok) << got.message;
    if (c.install) {
      EXPECT_EQ(slurp(win64(m) + "/kestrune.version"), "3.2.0");
      EXPECT_EQ(slurp(win64(m) + "/state.cfg"), "wing=on\nx32=on\n");
      EXPECT_EQ(slurp(win64(m) + "/wing.cfg"),
                "console=wing\nprotect=LCL:3,A:12\ndiag=1\nhint=192.168.1.62\nip=10.0.0.6\n");
    } else {
      // The removal takes them with the bundle, as it takes those written before it.
      EXPECT_FALSE(fsys::exists(m.io + "/Kestrune.bundle"));
    }
    // Each is made again once, by the job it was made during: the next job does not write an
    // edit of that time over a later one, nor into a new install's first settings.
    if (c.install) {
      EXPECT_TRUE(jobs.set_setting(console_cfg_path(dir, 0), "ip", "10.0.0.7"));
    }
    ASSERT_TRUE(jobs.install(done));
    ASSERT_TRUE(o.wait_wakes(2));
    o.worker.deliver();
    EXPECT_TRUE(got.ok) << got.message;
    if (c.install) {
      EXPECT_EQ(cfg_get(console_cfg_path(dir, 0), "ip"), "10.0.0.7");
    } else {
      EXPECT_EQ(slurp(win64(m) + "/wing.cfg"), std::string(kSettingsTemplate));
    }
  }
}

}  // namespace
}  // namespace ks::tray
