// The whole release check under Wine with the machine's own pieces (WinHTTP, BCrypt's SHA-256,
// the release key built into this tree, the real file system) against the update server's
// stand-in: a good release installs its module and stages its loader and program; each
// misbehaviour of the server leaves every installed and staged file as it was, with its log line.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/update/win/root_store.h"
#include "tray/services/build_keys.h"
#include "tray/services/file_sig.h"
#include "tray/services/https_get.h"
#include "tray/services/tests/support/files.h"
#include "tray/services/update_check.h"

namespace ks::tray {
namespace {

using testing::mk;
using testing::slurp;
using testing::snapshot;
using testing::TempFolder;

// Builds the manifest the server is told to publish, with one module, one loader and one app
// entry, all at 3.3.0. That is newer than the own_version 3.2.0 set in env(), so a "good" check
// finds an update. Each entry's source names a file in the tree, and the first test expects the
// installed module's bytes to equal ca.der's.
std::string release_json() {
  return R"({"version":"3.3.0","entries":[)"
         R"({"role":"module","file":"wing-3.3.0.dll","version":"3.3.0","console":"wing","abi":3,"source":")" KS_UPDATE_CERTS
         R"(/ca.der"},)"
         R"({"role":"loader","file":"Kestrune.dll","version":"3.3.0","source":")" KS_SOME_FILE
         R"("},)"
         R"({"role":"app","file":"Kestrune.exe","version":"3.3.0","edition":"standard","source":")" KS_UPDATE_CERTS
         R"(/server.pem"}]})";
}

// Upper bound in milliseconds on every request deadline that env() passes on. A deadline of 300000
// from the check becomes 5000, and a shorter one is kept as it is.
constexpr uint32_t kTestDeadline = 5000;

// Runs run_update_check against real folders under one temp root: bundle is the install dir, app
// the program dir and staged the staging folder. log keeps every line the check logs, and changed
// counts calls of modules_changed.
class CheckUnderWine : public ::testing::Test {
protected:
  TempFolder root;
  // These members are declared after root so that root is constructed before root.at is called;
  // members initialise in declaration order.
  std::string bundle = root.at("bundle"), app = root.at("app"), staged = root.at("staged");
  UpdaterState state;
  std::vector<std::string> log;
  int changed = 0;

  // Trusts the test CA once for the whole suite. Without it every request to port 8443 fails the
  // way the untrusted-certificate test expects port 8444 to fail.
  static void SetUpTestSuite() {
    std::string why;
    ASSERT_TRUE(sim::trust_test_root(KS_UPDATE_CERTS "/ca.der", why)) << why;
  }
  // Puts the server back to the standard release in "good" mode before each test, so a mode set by
  // one test cannot carry into the next. It also creates the modules folders in both the install
  // and program dirs; the staged folder is not created here.
  void SetUp() override {
    ASSERT_FALSE(sim::update_sim_dir().empty()) << "run inside with_update_server.sh";
    ASSERT_TRUE(sim::set_server_release(release_json()));
    ASSERT_TRUE(sim::set_server_mode("good"));
    ASSERT_TRUE(real_file_system().make_dirs(join(bundle, "modules")));
    ASSERT_TRUE(real_file_system().make_dirs(join(app, "modules")));
    state.busy = 1;
  }
  // The returned env captures this, so it must not outlive the fixture. verify uses the real
  // signature check, and loaded_module_version reports an empty version for every name.
  CheckEnv env() {
    CheckEnv e;
    e.fs = &real_file_system();
    // The deadlines of the program are minutes long; here a server that holds or drips is cut
    // off after a few seconds, as the program cuts it off after those.
    e.get = [](const std::string& url, size_t limit, uint32_t deadline_ms, int& status,
               std::string& bytes) {
      return https_get(url, limit, deadline_ms < kTestDeadline ? deadline_ms : kTestDeadline,
                       status, bytes);
    };
    e.key = release_key();
    e.check_url = update_check_url();
    e.own_version = "3.2.0";
    e.edition = "standard";
    e.program_dir = app;
    e.install_dir = bundle;
    e.auto_install = true;
    e.staged_folder = staged;
    e.verify = [](const std::string& p) { return verify_file_sig(p); };
    e.loaded_module_version = [](const std::string&) { return std::string(); };
    e.modules_changed = [this] { ++changed; };
    e.log = [this](const std::string& s) { log.push_back(s); };
    return e;
  }
  bool logged(const std::string& l) const {
    return std::find(log.begin(), log.end(), l) != log.end();
  }
  // Joins the logged lines, one per line, to be printed when an expectation fails.
  std::string all_log() const {
    std::string s;
    for (auto& l : log) s += l + "\n";
    return s;
  }
};

TEST_F(CheckUnderWine, AGoodReleaseInstallsItsModuleAndStagesLoaderAndProgram) {
  run_update_check(state, env());
  EXPECT_TRUE(logged("update: release 3.3.0 available (this is 3.2.0)")) << all_log();
  EXPECT_TRUE(logged("update: wing-3.3.0.dll verified and installed")) << all_log();
  EXPECT_TRUE(logged("update: Kestrune 3.3.0 staged - it installs the next time LV1 is closed"))
      << all_log();
  const std::string installed = join(join(bundle, "modules"), "wing-3.3.0.dll");
  // The module entry's source is ca.der, so the installed module must hold exactly those bytes.
  EXPECT_EQ(slurp(installed), slurp(sim::wine_path(KS_UPDATE_CERTS "/ca.der")));
  EXPECT_TRUE(verify_file_sig(installed)) << "written with the .sig the manifest gave";
  // The module is also written into the program dir's modules folder, not only the install dir's.
  EXPECT_TRUE(verify_file_sig(join(join(app, "modules"), "wing-3.3.0.dll")));
  EXPECT_TRUE(verify_file_sig(join(staged, "Kestrune.dll")));
  EXPECT_TRUE(verify_file_sig(join(staged, "Kestrune.exe")));
  EXPECT_EQ(slurp(join(staged, "ready")), "3.3.0");
  // A finished staging leaves the ready file holding 3.3.0 and sets state.staged to 1. changed is
  // 1 even though two module folders were written.
  EXPECT_EQ(state.staged.load(), 1u);
  EXPECT_EQ(changed, 1);
}

TEST_F(CheckUnderWine, EachMisbehaviourLeavesEveryFileAsItWas) {
  struct Case {
    const char* mode;
    const char* line;
    bool module_lands;  // the case breaks only what comes after the module
  };
  const Case cases[] = {
      {"bad-sig", "update: release manifest is NOT signed by Kestrune - ignored", false},
      {"body-changed", "update: release manifest is NOT signed by Kestrune - ignored", false},
      {"sha-mismatch", "update: wing-3.3.0.dll 3.3.0 refused: SHA-256 mismatch", false},
      {"short", "update: wing-3.3.0.dll 3.3.0 refused: wrong size", false},
      {"long", "update: wing-3.3.0.dll 3.3.0 refused: wrong size", false},
      {"http-error 503", "update: check failed (HTTP 503) - next try in 6 h", false},
      {"size 262145", "update: check failed (HTTP 200) - next try in 6 h", false},
      {"endless", "update: check failed (HTTP 200) - next try in 6 h", false},
      {"stall", "update: check failed (HTTP 0) - next try in 6 h", false},
      {"hold 120", "update: check failed (HTTP 0) - next try in 6 h", false},
      {"drip 1", "update: check failed (HTTP 200) - next try in 6 h", false},
      {"hold-files 120", "update: wing-3.3.0.dll 3.3.0 refused: download failed (HTTP 0)", false},
      {"drip-files 1", "update: wing-3.3.0.dll 3.3.0 refused: download failed (HTTP 200)", false},
      {"older", "update: release 3.1.0 available (this is 3.2.0)", false},
      {"mixed", "update: Kestrune.dll 3.3.0 not staged: wrong size", true},
  };
  // Removes all three folders and rebuilds them, so every case starts from the same files whatever
  // the previous case wrote.
  for (const Case& c : cases) {
    // A fresh machine per case, with an earlier release waiting in the staging area.
    for (const std::string& d : {bundle, app, staged}) real_file_system().remove_tree(d);
    // The installed WING module is 3.2.0, as this tree's install tests sign it.
    for (const std::string& d : {bundle, app}) {
      const std::string to = join(join(d, "modules"), "wing-3.2.0.dll");
      mk(to, slurp(sim::wine_path(KS_SIGNED_WING)));
      mk(to + ".sig", slurp(sim::wine_path(KS_SIGNED_WING ".sig")));
      ASSERT_TRUE(verify_file_sig(to));
    }
    // An earlier staged loader at 3.2.5 with its ready file; a failed check must leave these bytes
    // untouched.
    mk(join(staged, "Kestrune.dll"), "loader 3.2.5");
    mk(join(staged, "Kestrune.dll.sig"), std::string(64, 's'));
    mk(join(staged, "ready"), "3.2.5");
    // Matches the staging already present, and must still read 1 after every failing case.
    state.staged = 1;
    log.clear();
    changed = 0;
    ASSERT_TRUE(sim::set_server_mode(c.mode));
    // Snapshots are taken after the mode is switched and just before the check, so only the
    // check's own writes can make them differ.
    const auto staged_before = snapshot(staged), bundle_before = snapshot(bundle),
               app_before = snapshot(app);
    run_update_check(state, env());
    EXPECT_TRUE(logged(c.line)) << c.mode << "\n" << all_log();
    EXPECT_EQ(snapshot(staged), staged_before) << c.mode;
    EXPECT_EQ(state.staged.load(), 1u) << c.mode;
    if (!c.module_lands) {
      EXPECT_EQ(snapshot(bundle), bundle_before) << c.mode;
      EXPECT_EQ(snapshot(app), app_before) << c.mode;
      EXPECT_EQ(changed, 0) << c.mode;
    }
  }
}

TEST_F(CheckUnderWine, AnUntrustedCertificateFailsTheCheck) {
  auto e = env();
  // Port 8444 presents a certificate from a CA that no store trusts, so the TLS handshake fails
  // and the status stays 0.
  e.check_url = "https://localhost:8444/v1/updates?product=kestrune";  // a CA no store holds
  const auto bundle_before = snapshot(bundle), app_before = snapshot(app);
  run_update_check(state, e);
  EXPECT_EQ(log, std::vector<std::string>{"update: check failed (HTTP 0) - next try in 6 h"});
  EXPECT_EQ(snapshot(bundle), bundle_before);
  EXPECT_EQ(snapshot(app), app_before);
  // SetUp never creates the staged folder, so its absence shows the check never began staging.
  EXPECT_FALSE(exists(real_file_system(), staged));
}

}  // namespace
}  // namespace ks::tray
