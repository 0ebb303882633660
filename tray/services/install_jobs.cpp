/*
 * Runs installation and removal on the worker thread from a copy of the install state. Back on the
 * owner's thread, it adopts the state the job left and writes again any settings edits made while
 * the job ran. set_setting writes at once and, during a job, keeps edits to state.cfg or a
 * console's cfg by file name, so they can be written into whatever folder the job leaves.
 */
#include "tray/services/install_jobs.h"

#include "tray/services/console_table.h"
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
  // Only one job runs at a time; a second request returns false and done is not called.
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
        // The new state is taken before the edits are written again, so they land in the folder
        // the job left.
        paths_.state() = r.state;
        make_kept_edits_again();
        if (done) done(r.outcome);
      });
}

bool InstallJobs::set_setting(const std::string& path, std::string_view key,
                              std::string_view value) {
  if (!cfg_set(path, key, value)) return false;
  if (!running()) return true;
  const std::string& dir = paths_.state().install_dir;
  std::string file;
  // Paths are matched against the current install folder; an edit to any other file is written but
  // not kept.
  if (path == state_cfg_path(dir)) file = "state.cfg";
  for (int c = 0; c < kConsoleCount; ++c)
    if (path == console_cfg_path(dir, c)) file = std::string(console_table[c].type_key) + ".cfg";
  if (!file.empty()) kept_.push_back({file, std::string(key), std::string(value)});
  return true;
}

void InstallJobs::make_kept_edits_again() {
  std::vector<KeptEdit> kept;
  // Swapped out first, so the list is empty afterwards even when nothing is written again.
  kept.swap(kept_);
  const InstallState& st = paths_.state();
  // When the job left nothing installed, the kept edits are dropped.
  if (!st.installed || st.install_dir.empty()) return;
  // Where the job swapped nothing in, each edit is already there and changes nothing.
  for (const KeptEdit& e : kept)
    if (!cfg_set(join(st.install_dir, e.file), e.key, e.value))
      paths_.log("settings: " + e.key + "=" + e.value + " could not be written again into " +
                 join(st.install_dir, e.file) + " after the install");
}

}  // namespace ks::tray
