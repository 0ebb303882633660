#include "tray/services/install_jobs.h"

#include "tray/services/installer.h"

namespace ks::tray {

namespace {

struct JobResult {
  InstallOutcome outcome;
  InstallState state;
};

}  // namespace

bool InstallJobs::install(InstallDone done) { return start(true, std::move(done)); }
bool InstallJobs::remove(InstallDone done) { return start(false, std::move(done)); }

bool InstallJobs::start(bool install, InstallDone done) {
  if (running()) return false;
  return worker_.run<JobResult>(
      JobKind::installation,
      [install, env = worker_env_(), state = paths_.state()] {
        InstallPaths paths(env);
        paths.state() = state;
        Installer installer(paths);
        JobResult r;
        r.outcome.ok = install ? installer.install_bundle(r.outcome.message)
                               : installer.remove_installation(r.outcome.message);
        r.outcome.notice = installer.notice();
        r.state = paths.state();
        return r;
      },
      [this, done = std::move(done)](JobResult r) {
        paths_.state() = r.state;
        if (done) done(r.outcome);
      });
}

}  // namespace ks::tray
