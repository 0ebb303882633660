// The install and the removal of the bundle as jobs of the worker thread: they copy folders and
// wait on the load test's child process (up to three times 20 s). Each job works on its own copy
// of the located installation, with an environment fit for the worker's thread; its outcome is
// applied on the owner's thread: the installation it located, then `done`.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/services/install_paths.h"
#include "tray/services/job_worker.h"
#include "tray/services/settings_file.h"

namespace ks::tray {

// What install_bundle or remove_installation return, with the message they fill and, for an
// install, the warning text it left.
struct InstallOutcome {
  bool ok = false;
  std::string message;
  std::string notice;
};
using InstallDone = std::function<void(const InstallOutcome&)>;

class InstallJobs {
public:
  // `worker_env` is asked on the owner's thread at each hand-over for the job's environment: no
  // member of it may reach the owner's state when called on the worker.
  InstallJobs(InstallPaths& paths, JobWorker& worker, std::function<InstallEnv()> worker_env)
      : paths_(paths), worker_(worker), worker_env_(std::move(worker_env)) {}

  // An install or a removal was handed over and its outcome has not landed yet.
  bool running() const { return worker_.running(JobKind::installation); }
  // False, with nothing done, while one runs.
  bool install(InstallDone done);
  bool remove(InstallDone done);
  // install(), for the deferred install and the updater, which are told only ok and message.
  bool install_reporting(std::function<void(bool ok, const std::string& message)> done) {
    return install([done = std::move(done)](const InstallOutcome& r) { done(r.ok, r.message); });
  }

  // cfg_set, for the owner's edits of the installation's settings files. A job copies those
  // files into the bundle it builds and swaps that bundle in later: an edit made in between
  // would leave with the old one. So while a job runs, each edit of state.cfg or a console's
  // file that was written is also kept, and made again, in order, in the installation the job
  // leaves, before its outcome is told. A removal leaves none: its edits go with the bundle.
  bool set_setting(const std::string& path, std::string_view key, std::string_view value);
  CfgSetter setter() {
    return [this](const std::string& path, std::string_view key, std::string_view value) {
      return set_setting(path, key, value);
    };
  }

private:
  bool start(bool install, InstallDone done);
  void make_kept_edits_again();

  struct KeptEdit {
    std::string file;  // its name in the install folder
    std::string key, value;
  };

  InstallPaths& paths_;
  JobWorker& worker_;
  std::function<InstallEnv()> worker_env_;
  std::vector<KeptEdit> kept_;
};

}  // namespace ks::tray
