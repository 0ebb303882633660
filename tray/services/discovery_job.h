// The tray's console discovery as a job of the worker thread: the linked modules' desk lines are
// read when the search is handed over, the network is asked on the worker (up to 2 s of rounds),
// and the records and hints are taken on the owner's thread when the answers land.
#pragma once

#include <functional>
#include <vector>

#include "tray/services/discovery.h"
#include "tray/services/job_worker.h"

namespace ks::tray {

// The searches of one ConsoleDiscovery on one worker (both must outlive it, and so must this
// object every job it handed over). A search asked for while one runs is never dropped: it runs
// once more after the running one has landed, however often it was asked for meanwhile, since
// the running one may have started before what the user wants it to see.
class DiscoverySearches {
public:
  DiscoverySearches(ConsoleDiscovery& discovery, JobWorker& worker)
      : discovery_(discovery), worker_(worker) {}

  // Starts a search, or asks for one more after the running one; `done` (may be empty) runs
  // after the answers of the search that began after this call were taken. False, with nothing
  // done, once the worker was stopped.
  bool start(std::function<void()> done);
  // A search was asked for while one ran and waits for it.
  bool again() const { return again_; }

private:
  using Dones = std::vector<std::function<void()>>;
  bool hand_over(Dones dones);

  ConsoleDiscovery& discovery_;
  JobWorker& worker_;
  bool again_ = false;
  Dones again_dones_;
};

}  // namespace ks::tray
