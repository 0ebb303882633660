// The whole release check over a scripted server and temporary folders, the manifests and files
// signed here with OpenSSL by a key of the test's own: what is installed, what is staged, and
// that each misbehaviour of the server leaves every installed and staged file as it was.
#include "tray/services/update_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tray/services/module_files.h"
#include "tray/services/sha256.h"
#include "tray/services/staging.h"
#include "tray/services/tests/support/faulty_fs.h"
#include "tray/services/tests/support/files.h"

namespace ks::tray {
namespace {

using testing::mk;
using testing::slurp;
using testing::snapshot;
using testing::TempFolder;

// Ed25519 key pair for the test, built from a seed so that every run gets the same keys; pk holds
// the 32 raw public bytes that env() hands to the check as the trusted key.
struct Key {
  EVP_PKEY* k = nullptr;
  uint8_t pk[32] = {};
  explicit Key(uint8_t s) {
    uint8_t seed[32];
    // Seed byte i is s*7+i modulo 256, so Key(5) starts 35, 36, 37 and Key(9) starts 63, 64, 65;
    // different s give different keys, which the "signed by another key" case relies on.
    for (int i = 0; i < 32; ++i) seed[i] = uint8_t(s * 7 + i);
    k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t n = 32;
    // n goes in as the buffer size and comes back as the length written, 32 for Ed25519.
    EVP_PKEY_get_raw_public_key(k, pk, &n);
  }
  ~Key() { EVP_PKEY_free(k); }
  // Returns the 64-byte raw signature over d; Ed25519 hashes internally, so the init takes no
  // digest and the one-shot EVP_DigestSign is used rather than update and final.
  std::string sign(const std::string& d) const {
    std::string sig(64, '\0');
    size_t n = 64;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k);
    EVP_DigestSign(c, reinterpret_cast<uint8_t*>(sig.data()), &n,
                   reinterpret_cast<const uint8_t*>(d.data()), d.size());
    EVP_MD_CTX_free(c);
    return sig;
  }
};

std::string b64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a terminating NUL,
  // hence the +1: a 64-byte signature needs 4*22+1 = 89 bytes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  // n counts the characters without the NUL, so resizing drops it, leaving 88 for that signature.
  out.resize(size_t(n));
  return out;
}

// One key per process, made on first call: the server's manifests, the files signed on disk and
// the verifier in env() all sign and check with it, so they agree.
const Key& release_key_for_test() {
  static Key k(5);
  return k;
}

// A file of a release as the server lists it and serves it.
struct Served {
  // Member order matters for the brace initialisers below: file, version, console, edition, bytes,
  // then abi. An empty console or edition and an abi of -1 are left out of the listing.
  std::string file, version, console, edition, bytes;
  int abi = -1;
  // The path is named after file, and this same URL is both what the manifest lists and what
  // Server::get serves.
  std::string url() const { return "https://localhost/f/" + file; }
};

// The hash, size and signature describe listed_bytes, not s.bytes; every call here passes s.bytes,
// and the mismatch cases instead serve other bytes through Server::overrides while the listing
// keeps the originals.
std::string entry_json(const Served& s, const std::string& listed_bytes) {
  const Key& key = release_key_for_test();
  std::string j = "{\"file\":\"" + s.file + "\",\"version\":\"" + s.version + "\",\"url\":\"" +
                  s.url() + "\",\"sha256\":\"" + sha256_hex(listed_bytes) +
                  "\",\"size\":" + std::to_string(listed_bytes.size()) + ",\"sig\":\"" +
                  b64(key.sign(listed_bytes)) + "\"";
  if (!s.console.empty()) j += ",\"console\":\"" + s.console + "\"";
  if (!s.edition.empty()) j += ",\"edition\":\"" + s.edition + "\"";
  if (s.abi != -1) j += ",\"abi\":" + std::to_string(s.abi);
  return j + "}";
}

struct Server {
  // Release version the manifest announces; the installed program reports 3.2.0 through env().
  std::string version = "3.3.0";
  std::vector<Served> modules;
  std::optional<Served> loader, app;
  // Overrides are matched before the manifest and the listed files, so a case can replace any
  // single answer.
  std::map<std::string, std::pair<int, std::string>> overrides;  // url -> (status, bytes)
  int manifest_status = 200;
  // Every URL asked for, in order, so a test can check that nothing but the manifest was fetched.
  std::vector<std::string> asked;
  // Keeps only the latest deadline for each distinct URL.
  std::map<std::string, uint32_t> deadlines;  // url -> the deadline it was asked with

  // Release body: modules in list order, then the optional loader and app entries, each through
  // entry_json with its own bytes.
  std::string body() const {
    std::string j = "{\"product\":\"kestrune\",\"platform\":\"windows-x64\",\"version\":\"" +
                    version + "\",\"modules\":[";
    for (size_t i = 0; i < modules.size(); ++i)
      j += (i ? "," : "") + entry_json(modules[i], modules[i].bytes);
    j += "]";
    if (loader) j += ",\"loader\":" + entry_json(*loader, loader->bytes);
    if (app) j += ",\"app\":" + entry_json(*app, app->bytes);
    return j + "}";
  }
  // Envelope the check receives: the body base64-encoded under the platform key, beside a
  // signature over the raw body bytes rather than over their base64 form.
  std::string manifest() const {
    std::string b = body();
    return R"({"manifest":{"format":"kestrune-release/1","platforms":{"windows-x64":{"body":")" +
           b64(b) + R"(","sig":")" + b64(release_key_for_test().sign(b)) + R"("}}}})";
  }
  // The returned function holds this, so it must not outlive the Server; changes made to the
  // Server after get() are seen by later requests.
  HttpGet get() {
    return [this](const std::string& url, size_t limit, uint32_t deadline_ms, int& status,
                  std::string& bytes) {
      asked.push_back(url);
      deadlines[url] = deadline_ms;
      // Outputs are reset first so a refused request never carries the status or bytes of an
      // earlier one.
      status = 0;
      bytes.clear();
      if (auto it = overrides.find(url); it != overrides.end()) {
        status = it->second.first;
        if (status != 200) return false;
        // An answer past the caller's limit fails with status left at 200, which is why the
        // oversized-manifest case expects a failure logged with HTTP 200.
        if (it->second.second.size() > limit) return false;
        bytes = it->second.second;
        return true;
      }
      if (url == "https://localhost/v1/updates?product=kestrune") {
        status = manifest_status;
        if (status != 200) return false;
        bytes = manifest();
        return true;
      }
      // A URL matching a listed file serves that file's bytes; anything else is a 404.
      for (const Served* s : all())
        if (url == s->url()) {
          status = 200;
          bytes = s->bytes;
          return true;
        }
      status = 404;
      return false;
    };
  }
  // Pointers into modules and the optionals, valid only until those members change, so get() uses
  // them at once.
  std::vector<const Served*> all() const {
    std::vector<const Served*> out;
    for (const Served& m : modules) out.push_back(&m);
    if (loader) out.push_back(&*loader);
    if (app) out.push_back(&*app);
    return out;
  }
};

// Module named console-version.dll with bytes "module console version"; edition stays empty and
// abi is 3 unless given, e.g. module("x32", "3.4.0", 4) gives x32-3.4.0.dll at abi 4.
Served module(const std::string& console, const std::string& version, int abi = 3) {
  return {console + "-" + version + ".dll",    version, console, "",
          "module " + console + " " + version, abi};
}

// A signed file on disk, as the loader and the updater find them.
void put_signed(const std::string& path, const std::string& bytes) {
  // The .sig beside the file is the raw 64-byte signature, the form env().verify and the module
  // listing check.
  mk(path, bytes);
  mk(path + ".sig", release_key_for_test().sign(bytes));
}

class UpdateCheck : public ::testing::Test {
protected:
  // root must come before the folder paths below, because members initialise in declaration order
  // and those paths are taken from it.
  TempFolder root;
  // bundle is install_dir where modules are installed, app is program_dir, and staged receives
  // what the release has to wait with.
  std::string bundle = root.at("bundle"), app = root.at("app"), staged = root.at("updates/staged");
  UpdaterState state;
  std::vector<std::string> log;
  int changed = 0;
  std::map<std::string, std::string> running;
  Server server;

  void SetUp() override {
    // busy is set as a check thread would set it; the first test asserts run_update_check leaves
    // it at 1.
    state.busy = 1;
    // Both install places start with a verified wing 3.2.0 and the program at 3.2.0, so only newer
    // modules count as updates.
    put_signed(join(join(bundle, "modules"), "wing-3.2.0.dll"), "installed wing 3.2.0");
    put_signed(join(join(app, "modules"), "wing-3.2.0.dll"), "installed wing 3.2.0");
    mk(join(app, "Kestrune.exe"), "program 3.2.0");
  }

  // Built afresh for each run so that e.get answers from the current server; a test may change
  // single fields before running.
  CheckEnv env() {
    CheckEnv e;
    e.fs = &real_file_system();
    e.get = server.get();
    e.key = release_key_for_test().pk;
    e.check_url = "https://localhost/v1/updates?product=kestrune";
    e.own_version = "3.2.0";
    e.edition = "standard";
    e.program_dir = app;
    e.install_dir = bundle;
    e.auto_install = true;
    e.staged_folder = staged;
    e.verify = [](const std::string& p) {
      std::string bytes = slurp(p), sig = slurp(p + ".sig");
      Key& k = const_cast<Key&>(release_key_for_test());
      return sig.size() == 64 && k.sign(bytes) == sig;  // Ed25519 signatures are deterministic
    };
    // running is never filled in these tests, so every console reports an empty loaded version.
    e.loaded_module_version = [this](const std::string& t) {
      return running.count(t) ? running[t] : std::string();
    };
    e.modules_changed = [this] { ++changed; };
    e.log = [this](const std::string& s) { log.push_back(s); };
    return e;
  }
  // Matches a whole log line exactly, not a substring.
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  std::string all_log() const {
    std::string s;
    for (auto& l : log) s += l + "\n";
    return s;
  }
};

TEST_F(UpdateCheck, GoodReleaseInstallsNewerModulesAndStagesLoaderProgramAndModulesNeedingThem) {
  // Three modules for three outcomes: wing 3.3.0 is newer than the installed 3.2.0 and is
  // installed; wing 3.1.0 is older and skipped; x32 at abi 4 is staged with the new loader
  // instead.
  server.modules = {module("wing", "3.3.0"), module("wing", "3.1.0"), module("x32", "3.4.0", 4)};
  // Loader and program entries carry no console; the program's edition matches the "standard"
  // edition env() reports.
  server.loader = Served{"Kestrune.dll", "3.3.0", "", "", "loader 3.3.0"};
  server.app = Served{"Kestrune.exe", "3.3.0", "", "standard", "program 3.3.0"};
  run_update_check(state, env());

  EXPECT_TRUE(logged("update: release 3.3.0 available (this is 3.2.0)")) << all_log();
  EXPECT_TRUE(logged("update: wing-3.3.0.dll verified and installed")) << all_log();
  EXPECT_EQ(slurp(join(join(bundle, "modules"), "wing-3.3.0.dll")), "module wing 3.3.0");
  EXPECT_EQ(slurp(join(join(app, "modules"), "wing-3.3.0.dll")), "module wing 3.3.0");
  EXPECT_EQ(slurp(join(join(bundle, "modules"), "wing-3.3.0.dll.sig")).size(), 64u);
  EXPECT_EQ(slurp(join(join(bundle, "modules"), "wing-3.1.0.dll")), "<missing>")
      << "older than what is installed";
  EXPECT_EQ(slurp(join(join(bundle, "modules"), "x32-3.4.0.dll")), "<missing>")
      << "needs the newer loader";
  // One call for the single module installed.
  EXPECT_EQ(changed, 1);

  EXPECT_EQ(slurp(join(staged, "Kestrune.dll")), "loader 3.3.0");
  EXPECT_EQ(slurp(join(staged, "Kestrune.exe")), "program 3.3.0");
  EXPECT_EQ(slurp(join(join(staged, "modules"), "x32-3.4.0.dll")), "module x32 3.4.0");
  EXPECT_EQ(slurp(join(staged, "ready")), "3.3.0");
  EXPECT_EQ(state.staged.load(), 1u);
  EXPECT_TRUE(logged("update: Kestrune 3.3.0 staged - it installs the next time LV1 is closed"))
      << all_log();
  EXPECT_EQ(state.busy.load(), 1u) << "busy is the thread's to clear";

  // The same release again: the marker names it, nothing is fetched but the manifest.
  server.asked.clear();
  run_update_check(state, env());
  EXPECT_EQ(server.asked,
            std::vector<std::string>{"https://localhost/v1/updates?product=kestrune"});
}

// Each request is bounded by its own deadline: the manifest's by its limit, a file's by the size
// the signed manifest gives it.
TEST_F(UpdateCheck, EveryRequestCarriesTheDeadlineOfWhatItExpects) {
  server.modules = {module("wing", "3.3.0")};
  // 3 << 20 is 3,145,728 bytes, three mebibytes, so the loader's deadline differs from the small
  // module's.
  server.loader = Served{"Kestrune.dll", "3.3.0", "", "", std::string(3 << 20, 'L')};
  run_update_check(state, env());
  // Three requests: the manifest, the module and the loader.
  ASSERT_EQ(server.deadlines.size(), 3u) << all_log();
  EXPECT_EQ(server.deadlines["https://localhost/v1/updates?product=kestrune"],
            request_deadline_ms(kManifestLimit));
  EXPECT_EQ(server.deadlines[server.modules[0].url()],
            request_deadline_ms(server.modules[0].bytes.size()));
  // For the three-mebibyte loader the test expects 120000 ms plus 30000 ms for each mebibyte,
  // 210000 ms in all.
  EXPECT_EQ(server.deadlines[server.loader->url()], 120000u + 3 * 30000u);
}

// A removal while a module was downloading took the bundle away: the module is not written, and
// nothing of the bundle comes back.
TEST_F(UpdateCheck, ABundleRemovedDuringTheDownloadIsNotBroughtBack) {
  server.modules = {module("wing", "3.3.0")};
  // serve keeps the fixture server's handler; the wrapper below captures it and server by
  // reference, both locals that outlive run_update_check.
  HttpGet serve = server.get();
  auto e = env();
  e.get = [&](const std::string& url, size_t limit, uint32_t deadline, int& status,
              std::string& bytes) {
    // The bundle is removed just as the module is requested, after the check has chosen where to
    // install it.
    if (url == server.modules[0].url()) real_file_system().remove_tree(bundle);
    return serve(url, limit, deadline, status, bytes);
  };
  run_update_check(state, e);
  EXPECT_FALSE(exists(real_file_system(), bundle));
  EXPECT_TRUE(logged("update: could not write wing-3.3.0.dll into Kestrune.bundle")) << all_log();
  EXPECT_EQ(slurp(join(join(app, "modules"), "wing-3.3.0.dll")), "module wing 3.3.0")
      << "kept beside the program for the next install";
  // No install happened, so nothing is reported as changed.
  EXPECT_EQ(changed, 0);
}

TEST_F(UpdateCheck, WithoutAutoInstallModulesAreKeptBesideTheProgramOnly) {
  server.modules = {module("wing", "3.3.0")};
  auto e = env();
  // Only program_dir receives the module, and with no loader or program listed nothing is staged
  // either.
  e.auto_install = false;
  run_update_check(state, e);
  EXPECT_TRUE(logged("update: wing-3.3.0.dll verified and kept for the next install")) << all_log();
  EXPECT_EQ(slurp(join(join(app, "modules"), "wing-3.3.0.dll")), "module wing 3.3.0");
  EXPECT_EQ(slurp(join(join(bundle, "modules"), "wing-3.3.0.dll")), "<missing>");
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(state.staged.load(), 0u);
}

// Each misbehaviour of the server, against a machine that already holds a staged release: no
// installed or staged file changes, and the log says why.
TEST_F(UpdateCheck, EachMisbehaviourLeavesEveryFileAsItWas) {
  server.modules = {module("wing", "3.3.0")};
  server.loader = Served{"Kestrune.dll", "3.3.0", "", "", "loader 3.3.0"};
  const std::string mod_url = "https://localhost/f/wing-3.3.0.dll",
                    loader_url = "https://localhost/f/Kestrune.dll";
  const std::string manifest_url = "https://localhost/v1/updates?product=kestrune";
  // other is copied before the loop and captured by reference in the "older release" case, which
  // swaps it in whole.
  Server other = server;
  other.version = "3.1.0";
  struct Case {
    const char* name;
    std::function<void(Server&)> misbehave;
    std::vector<std::string> lines;
  };
  // Each case names itself, alters a copy of the base server and lists log lines that must appear;
  // a name starting with "loader" marks the one case that breaks the loader rather than the
  // manifest or a module.
  const Case cases[] = {
      {"HTTP error",
       [](Server& s) { s.manifest_status = 503; },
       {"update: check failed (HTTP 503) - next try in 6 h"}},
      {"answer past the size limit",
       [&](Server& s) {
         // One byte over kManifestLimit takes the limit branch in Server::get.
         s.overrides[manifest_url] = {200, std::string(kManifestLimit + 1, ' ')};
       },
       {"update: check failed (HTTP 200) - next try in 6 h"}},
      {"body changed after signing",
       [&](Server& s) {
         // A body of the same release signed for other bytes.
         std::string b = s.body();
         std::string changed = b;
         // The first "3.3.0" in the body is the release version, which precedes every entry, so
         // the shipped bytes differ from the signed ones only there.
         changed.replace(changed.find("3.3.0"), 5, "9.9.9");
         s.overrides[manifest_url] = {
             200,
             R"({"manifest":{"format":"kestrune-release/1","platforms":{"windows-x64":{"body":")" +
                 b64(changed) + R"(","sig":")" + b64(release_key_for_test().sign(b)) + R"("}}}})"};
       },
       {"update: release manifest is NOT signed by Kestrune - ignored"}},
      {"signed by another key",
       [&](Server& s) {
         // Key(9) has a different seed from the release key's Key(5), so the signature is well
         // formed but made by a key the check does not hold.
         Key other_key(9);
         std::string b = s.body();
         s.overrides[manifest_url] = {
             200,
             R"({"manifest":{"format":"kestrune-release/1","platforms":{"windows-x64":{"body":")" +
                 b64(b) + R"(","sig":")" + b64(other_key.sign(b)) + R"("}}}})"};
       },
       {"update: release manifest is NOT signed by Kestrune - ignored"}},
      {"module differs from its sha256",
       [&](Server& s) {
         s.overrides[mod_url] = {200, std::string("module wing 3.3.X")};
       },
       {"update: wing-3.3.0.dll 3.3.0 refused: SHA-256 mismatch"}},
      {"module shorter",
       [&](Server& s) {
         // Shorter and longer bodies both expect the size refusal, not the hash refusal, though
         // their hashes differ too.
         s.overrides[mod_url] = {200, std::string("module wing")};
       },
       {"update: wing-3.3.0.dll 3.3.0 refused: wrong size"}},
      {"module longer",
       [&](Server& s) {
         s.overrides[mod_url] = {200, std::string("module wing 3.3.0!")};
       },
       {"update: wing-3.3.0.dll 3.3.0 refused: wrong size"}},
      {"module HTTP 404",
       [&](Server& s) {
         s.overrides[mod_url] = {404, ""};
       },
       {"update: wing-3.3.0.dll 3.3.0 refused: download failed (HTTP 404)"}},
      {"loader of another release under this one's entry",
       [&](Server& s) {
         // The served loader carries another release's bytes while the listing keeps the hash of
         // "loader 3.3.0".
         s.overrides[loader_url] = {200, std::string("loader 3.2.5")};
       },
       {"update: Kestrune.dll 3.3.0 not staged: SHA-256 mismatch"}},
      {"older release",
       [&](Server& s) {
         // Assigning the whole Server also resets overrides and status; the module and loader are
         // then downgraded to the older release.
         s = other;
         s.modules = {module("wing", "3.1.0")};
         s.loader->version = "3.1.0";
       },
       {"update: release 3.1.0 available (this is 3.2.0)"}},
  };
  // base is the unaltered server each case starts from.
  const Server base = server;
  for (const Case& c : cases) {
    // A fresh machine for each case: the installed modules and the earlier staged release.
    for (const std::string& d : {bundle, app, staged}) real_file_system().remove_tree(d);
    SetUp();
    // An earlier release staged before the check: its loader and marker are what the staged
    // snapshot must still show afterwards.
    put_signed(join(staged, "Kestrune.dll"), "loader 3.2.5");
    mk(join(staged, "ready"), "3.2.5");
    server = base;
    c.misbehave(server);
    log.clear();
    changed = 0;
    // staged = 1 matches the earlier release just written.
    state.staged = 1;
    // rfind from position 0 is a prefix test on the name.
    const bool loader_case = std::string(c.name).rfind("loader", 0) == 0;
    // Without the loader entry these cases stage nothing new, so any change to staged would come
    // from the misbehaviour alone.
    if (!loader_case) server.loader.reset();  // the module cases break the module alone
    const auto staged_before = snapshot(staged), bundle_before = snapshot(bundle),
               app_before = snapshot(app);
    // env() is built after the misbehaviour, so its handler answers from the altered server.
    run_update_check(state, env());
    for (const std::string& l : c.lines) EXPECT_TRUE(logged(l)) << c.name << "\n" << all_log();
    EXPECT_EQ(snapshot(staged), staged_before) << c.name;
    EXPECT_EQ(state.staged.load(), 1u) << c.name << ": the earlier staged release still waits";
    // In the loader case the module is good and may be installed, so bundle, app and changed are
    // compared only for the others.
    if (!loader_case) {
      EXPECT_EQ(snapshot(bundle), bundle_before) << c.name;
      EXPECT_EQ(snapshot(app), app_before) << c.name;
      EXPECT_EQ(changed, 0) << c.name;
    }
  }
}

TEST_F(UpdateCheck, AStagingWriteFailureLeavesNoPlaceableRelease) {
  server.loader = Served{"Kestrune.dll", "3.3.0", "", "", "loader 3.3.0"};
  // An earlier program and marker wait in staged; the fault must cancel the placeable release as a
  // whole.
  put_signed(join(staged, "Kestrune.exe"), "program 3.2.5");
  mk(join(staged, "ready"), "3.2.5");
  state.staged = 1;
  testing::FaultyFs faulty;
  faulty.fail_by_path = true;
  faulty.fail_op = testing::Op::write;
  faulty.fail_path = "Kestrune.dll.part";  // the loader itself, after its .sig went in
  auto e = env();
  e.fs = &faulty;
  run_update_check(state, e);
  // Ensures the fault was actually hit, otherwise the expectations below could pass without any
  // failure.
  ASSERT_TRUE(faulty.failed);
  EXPECT_TRUE(logged("update: Kestrune.dll 3.3.0 not staged: could not write it")) << all_log();
  // Marker and earlier program gone and the counter at 0: nothing of either release is left to
  // place.
  EXPECT_EQ(slurp(join(staged, "ready")), "<missing>");
  EXPECT_EQ(slurp(join(staged, "Kestrune.exe")), "<missing>")
      << "no file of the earlier release waits unmarked";
  EXPECT_EQ(state.staged.load(), 0u);
}

TEST(ModuleFiles, NewestVerifiedFirstAndPruneKeepsTheTwoNewestAndTheRunningOne) {
  TempFolder root;
  const std::string dir = root.at("modules");
  // Five signed wing versions; 3.10.0 is the newest, so the listing must compare version parts as
  // numbers, since as text "3.10.0" sorts below "3.2.0".
  for (const char* v : {"3.0.0", "3.1.0", "3.1.5", "3.2.0", "3.10.0"})
    put_signed(join(dir, std::string("wing-") + v + ".dll"), v);
  mk(join(dir, "wing-9.0.0.dll"), "unsigned");  // no .sig: never counted
  // Another console's module, which a listing for wing skips.
  mk(join(dir, "x32-4.0.0.dll"), "x");
  // Signed but with no version in its name, so it is not listed.
  put_signed(join(dir, "wing-x.dll"), "not a version");
  auto verify = [](const std::string& p) {
    std::string sig = slurp(p + ".sig");
    return sig.size() == 64 && const_cast<Key&>(release_key_for_test()).sign(slurp(p)) == sig;
  };
  std::vector<std::string> order;
  for (const ModuleFile& m : list_module_files(real_file_system(), dir, "wing", verify))
    order.push_back(m.version);
  EXPECT_EQ(order, (std::vector<std::string>{"3.10.0", "3.2.0", "3.1.5", "3.1.0", "3.0.0"}));

  std::vector<std::string> log;
  // With 3.1.0 running, the two newest, 3.10.0 and 3.2.0, stay beside it; 3.1.5 and 3.0.0 go,
  // removed newest first as the log shows.
  prune_old_modules(real_file_system(), dir, "wing", "3.1.0", verify,
                    [&](const std::string& s) { log.push_back(s); });
  EXPECT_EQ(log, (std::vector<std::string>{"update: removed old module wing-3.1.5.dll",
                                           "update: removed old module wing-3.0.0.dll"}));
  std::vector<std::string> left;
  for (const ModuleFile& m : list_module_files(real_file_system(), dir, "wing", verify))
    left.push_back(m.version);
  EXPECT_EQ(left, (std::vector<std::string>{"3.10.0", "3.2.0", "3.1.0"}));
  // The .sig is removed with its module.
  EXPECT_EQ(slurp(join(dir, "wing-3.0.0.dll.sig")), "<missing>");
  EXPECT_EQ(slurp(join(dir, "wing-9.0.0.dll")), "unsigned") << "only what was listed is pruned";
}

}  // namespace
}  // namespace ks::tray
