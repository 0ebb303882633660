// Placing a staged release beside the running program, over temporary folders: which files are
// placed when some of them fail their check, and the hand-over to the new program.
#include "tray/services/placing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/services/tests/support/faulty_fs.h"
#include "tray/services/tests/support/files.h"

namespace ks::tray {
namespace {

using testing::mk;
using testing::slurp;
using testing::snapshot;
using testing::TempFolder;

// A file verifies here when its .sig holds "sig(" + its bytes + ")".
bool fake_verify(const std::string& p) { return slurp(p + ".sig") == "sig(" + slurp(p) + ")"; }

// With good false the .sig holds "sig(other)", which fake_verify rejects for any bytes but
// "other".
void put_signed(const std::string& path, const std::string& bytes, bool good = true) {
  mk(path, bytes);
  mk(path + ".sig", good ? "sig(" + bytes + ")" : "sig(other)");
}

// One temporary machine: a signed program and loader at 3.2.0 in app, an unsigned wing module
// beside them, and state.staged at 1 as for a release waiting in staged.
struct Machine {
  TempFolder root;
  std::string staged = root.at("staged"), app = root.at("app"),
              exe = join(root.at("app"), "Kestrune.exe");
  // Install-pending marker; the restart test expects the placed version there only with auto
  // install.
  std::string pending = root.at("install-pending");
  std::vector<std::string> log;
  std::vector<std::string> started;
  bool start_ok = true;
  int closed = 0;
  UpdaterState state;

  Machine() {
    put_signed(exe, "program 3.2.0");
    put_signed(join(app, "Kestrune.dll"), "loader 3.2.0");
    mk(join(join(app, "modules"), "wing-3.2.0.dll"), "wing 3.2.0");
    state.staged = 1;
  }
  // Placing environment over a chosen file system, so a test can put a FaultyFs in place of the
  // real one.
  PlaceEnv place(FileSystem& fs) {
    PlaceEnv e;
    e.fs = &fs;
    e.staged_folder = staged;
    e.program_dir = app;
    e.exe_path = exe;
    e.verify = fake_verify;
    e.log = [this](const std::string& s) { log.push_back(s); };
    return e;
  }
  RestartEnv restart(FileSystem& fs, bool auto_install = true) {
    RestartEnv r;
    r.place = place(fs);
    r.auto_install = auto_install;
    r.install_pending_path = pending;
    // Records each path started and always reports error 2, the code the failed-start log line
    // shows; start_ok picks success or failure.
    r.start_program = [this](const std::string& path, unsigned long& error) {
      started.push_back(path);
      error = 2;
      return start_ok;
    };
    // Counts hand-overs: 1 means this copy closed itself for the new program.
    r.close_self = [this] { ++closed; };
    return r;
  }
  bool logged(const std::string& l) const {
    return std::find(log.begin(), log.end(), l) != log.end();
  }
};

TEST(Placing, WhatIsPlacedWhenStagedFilesFailTheirCheck) {
  // A staged file is signed correctly, signed for other bytes, or not staged at all.
  enum class F { ok, bad, absent };
  struct Case {
    const char* name;
    F module, loader, app;
    bool ok, app_placed, dropped;
    // ok, app_placed and dropped are the expected PlaceOutcome fields.
    const char* line;  // a log line the case must give, or ""
  };
  // The staged modules need the staged loader: they are placed only with it, never for the
  // loader beside the program now to be offered at the next start.
  const Case cases[] = {
      {"all verify", F::ok, F::ok, F::ok, true, true, false, ""},
      {"module fails", F::bad, F::ok, F::ok, true, true, false, ""},
      {"no loader staged: no module either", F::ok, F::absent, F::ok, true, true, false, ""},
      {"no program staged", F::ok, F::ok, F::absent, true, false, false, ""},
      {"program fails, the loader is still placed", F::ok, F::ok, F::bad, false, false, false,
       "update: staged app fails verification - discarded"},
      // The program must not go in beside the old loader, which it would then install as its own.
      {"loader fails: nothing at all", F::ok, F::bad, F::ok, false, false, true,
       "update: staged loader fails verification - discarded"},
  };
  for (const Case& c : cases) {
    // A fresh Machine per case, so no case sees another's files.
    Machine m;
    if (c.module != F::absent)
      put_signed(join(join(m.staged, "modules"), "wing-3.3.0.dll"), "wing 3.3.0",
                 c.module == F::ok);
    if (c.loader != F::absent)
      put_signed(join(m.staged, "Kestrune.dll"), "loader 3.3.0", c.loader == F::ok);
    if (c.app != F::absent)
      put_signed(join(m.staged, "Kestrune.exe"), "program 3.3.0", c.app == F::ok);
    // stage_loader_and_app runs alone here, without the ready marker, install-pending or hand-over
    // of a restart.
    PlaceOutcome out = stage_loader_and_app(m.place(real_file_system()));
    EXPECT_EQ(out.ok, c.ok) << c.name;
    EXPECT_EQ(out.app_placed, c.app_placed) << c.name;
    EXPECT_EQ(out.drop_release, c.dropped) << c.name;
    if (*c.line) {
      EXPECT_TRUE(m.logged(c.line)) << c.name;
    }
    // The staged loader goes in only when it verifies; in every other case the old 3.2.0 loader
    // stays.
    bool loader_placed = c.loader == F::ok;
    // E.g. "module fails" leaves no new module although the loader went in, and "no loader staged"
    // leaves none although the module verifies.
    EXPECT_EQ(slurp(join(join(m.app, "modules"), "wing-3.3.0.dll")),
              c.module == F::ok && loader_placed ? "wing 3.3.0" : "<missing>")
        << c.name;
    EXPECT_EQ(slurp(join(m.app, "Kestrune.dll")), loader_placed ? "loader 3.3.0" : "loader 3.2.0")
        << c.name;
    EXPECT_TRUE(fake_verify(join(m.app, "Kestrune.dll")))
        << c.name << ": a loader always with its own .sig";
    // The program verifies in every case, whether replaced or left at 3.2.0.
    EXPECT_EQ(slurp(m.exe), c.app_placed ? "program 3.3.0" : "program 3.2.0") << c.name;
    EXPECT_TRUE(fake_verify(m.exe)) << c.name;
  }
}

TEST(Placing, RestartPlacesMarksTheInstallAndHandsOverToTheNewProgram) {
  Machine m;
  // A full release: loader, program and a marker naming 3.3.0.
  put_signed(join(m.staged, "Kestrune.dll"), "loader 3.3.0");
  put_signed(join(m.staged, "Kestrune.exe"), "program 3.3.0");
  mk(join(m.staged, "ready"), "3.3.0");
  ASSERT_TRUE(restart_into_new_app(m.state, m.restart(real_file_system())));
  EXPECT_EQ(m.state.staged.load(), 0u);
  EXPECT_EQ(slurp(m.pending), "3.3.0");
  EXPECT_FALSE(exists(real_file_system(), m.staged));
  EXPECT_TRUE(m.logged("update: Kestrune 3.3.0 placed beside the app - restarting into it"));
  EXPECT_EQ(m.started, std::vector<std::string>{m.exe});
  EXPECT_EQ(m.closed, 1);
  // The replaced program is kept as .old rather than removed by this copy.
  EXPECT_EQ(slurp(m.exe + ".old"), "program 3.2.0")
      << "the new program removes it once this one ended";

  // A failed start keeps this copy running; the new program starts at the next logon.
  Machine f;
  // The start fails with error 2 from restart(); this release has no loader and auto install is
  // off.
  f.start_ok = false;
  put_signed(join(f.staged, "Kestrune.exe"), "program 3.3.0");
  mk(join(f.staged, "ready"), "3.3.0");
  // Placing succeeded, so true is returned even though the start failed.
  ASSERT_TRUE(restart_into_new_app(f.state, f.restart(real_file_system(), false)));
  EXPECT_TRUE(f.logged("update: could not start the new Kestrune.exe (2) - it starts next logon"));
  EXPECT_EQ(f.closed, 0);
  EXPECT_EQ(slurp(f.pending), "<missing>") << "no install-pending without auto install";
}

TEST(Placing, ABadStagedLoaderDropsTheReleaseAndABadProgramKeepsItForTheRetry) {
  Machine loader;
  // The loader's signature is for other bytes, which drops the whole release.
  put_signed(join(loader.staged, "Kestrune.dll"), "loader 3.3.0", false);
  put_signed(join(loader.staged, "Kestrune.exe"), "program 3.3.0");
  mk(join(loader.staged, "ready"), "3.3.0");
  EXPECT_FALSE(restart_into_new_app(loader.state, loader.restart(real_file_system())));
  EXPECT_EQ(loader.state.staged.load(), 0u) << "the next check stages it anew";
  EXPECT_FALSE(exists(real_file_system(), loader.staged));
  EXPECT_EQ(slurp(loader.pending), "<missing>");
  // The program stays old although the staged one verified.
  EXPECT_EQ(slurp(loader.exe), "program 3.2.0");
  EXPECT_TRUE(loader.started.empty());

  Machine app;
  // Only a bad program staged: the release is kept untouched, files and counter both, for a later
  // attempt.
  put_signed(join(app.staged, "Kestrune.exe"), "program 3.3.0", false);
  mk(join(app.staged, "ready"), "3.3.0");
  const auto before = snapshot(app.staged);
  EXPECT_FALSE(restart_into_new_app(app.state, app.restart(real_file_system())));
  EXPECT_EQ(app.state.staged.load(), 1u);
  EXPECT_EQ(snapshot(app.staged), before);
  EXPECT_EQ(slurp(app.pending), "<missing>");
}

TEST(Placing, ALoaderThatCannotBeWrittenKeepsItsModulesStaged) {
  Machine m;
  put_signed(join(join(m.staged, "modules"), "wing-3.3.0.dll"), "wing 3.3.0");
  put_signed(join(m.staged, "Kestrune.dll"), "loader 3.3.0");
  mk(join(m.staged, "ready"), "3.3.0");
  // Only the loader's copy fails, by path, and the module that needs it must not be placed either.
  testing::FaultyFs fs;
  fs.fail_by_path = true;
  fs.fail_op = testing::Op::copy;
  fs.fail_path = "Kestrune.dll|";
  EXPECT_FALSE(restart_into_new_app(m.state, m.restart(fs)));
  EXPECT_TRUE(m.logged("update: cannot write Kestrune.dll beside the app (read-only folder?)"));
  EXPECT_EQ(slurp(join(join(m.app, "modules"), "wing-3.3.0.dll")), "<missing>");
  EXPECT_EQ(slurp(join(m.app, "Kestrune.dll")), "loader 3.2.0");
  EXPECT_EQ(m.state.staged.load(), 1u) << "placed together on the retry";
  EXPECT_EQ(slurp(join(join(m.staged, "modules"), "wing-3.3.0.dll")), "wing 3.3.0");
}

TEST(Placing, AFailureAtEachFileOperationKeepsAVerifiedProgramAndLoader) {
  auto stage = [](Machine& m) {
    put_signed(join(join(m.staged, "modules"), "wing-3.3.0.dll"), "wing 3.3.0");
    put_signed(join(m.staged, "Kestrune.dll"), "loader 3.3.0");
    put_signed(join(m.staged, "Kestrune.exe"), "program 3.3.0");
    mk(join(m.staged, "ready"), "3.3.0");
  };
  // total is taken from fs.count after a fault-free run, and the loop then runs once for each
  // value 1..total of fail_at.
  int total = 0;
  {
    Machine m;
    stage(m);
    testing::FaultyFs fs;
    // The fault-free run must succeed, or total would describe a failing path.
    ASSERT_TRUE(restart_into_new_app(m.state, m.restart(fs)));
    total = fs.count;
  }
  for (int at = 1; at <= total; ++at) {
    Machine m;
    stage(m);
    testing::FaultyFs fs;
    fs.fail_at = at;
    bool placed = restart_into_new_app(m.state, m.restart(fs));
    const std::string exe = slurp(m.exe);
    // Whichever operation fails, the program is either the old or the new one and carries a
    // matching .sig.
    EXPECT_TRUE(exe == "program 3.2.0" || exe == "program 3.3.0") << "op " << at << ": " << exe;
    EXPECT_TRUE(fake_verify(m.exe)) << "op " << at << " (" << fs.failed_what << ")";
    // A torn loader copy is possible, but never one that verifies under the wrong bytes.
    const std::string loader = slurp(join(m.app, "Kestrune.dll"));
    if (fake_verify(join(m.app, "Kestrune.dll"))) {
      EXPECT_TRUE(loader == "loader 3.2.0" || loader == "loader 3.3.0") << "op " << at;
    }
    // A new module in place implies the new loader is in place and verifies, never a module beside
    // the old loader.
    if (slurp(join(join(m.app, "modules"), "wing-3.3.0.dll")) != "<missing>") {
      EXPECT_EQ(loader, "loader 3.3.0") << "op " << at << ": a module beside its old loader";
      EXPECT_TRUE(fake_verify(join(m.app, "Kestrune.dll"))) << "op " << at;
    }
    if (!placed) {
      EXPECT_EQ(m.state.staged.load(), 1u) << "op " << at << ": retried after 10 minutes";
    }
    // Closing for the hand-over happens only when the new program is in place.
    if (m.closed) {
      EXPECT_EQ(exe, "program 3.3.0") << "op " << at << ": handed over to the new program only";
    }
  }
}

}  // namespace
}  // namespace ks::tray
