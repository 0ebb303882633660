// The tray's console discovery as a job of the worker thread: the linked modules' desk lines are
// read when the search is handed over, the network is asked on the worker (up to 2 s of rounds),
// and the records and hints are taken on the owner's thread when the answers land.
#pragma once

#include <functional>

#include "tray/services/discovery.h"
#include "tray/services/job_worker.h"

namespace ks::tray {

// Starts a search; `done` (may be empty) runs after its answers were taken. False, with nothing
// done, while a search still runs.
bool start_discovery(ConsoleDiscovery& discovery, JobWorker& worker, std::function<void()> done);

}  // namespace ks::tray
