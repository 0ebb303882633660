// The owner's side of a threaded JobWorker in a test: the worker's wakes are counted, and its
// results are delivered when the test says.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "tray/services/job_worker.h"

namespace ks::tray::testing {

struct WorkerOwner {
  JobWorker worker;
  std::atomic<int> wakes{0};

  WorkerOwner() {
    worker.set_wake([this] { ++wakes; });
  }
  // True once `n` wakes came; false after ten seconds without.
  bool wait_wakes(int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wakes.load() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Waits for `n` wakes, then delivers what is ready.
  bool deliver_after(int n) {
    if (!wait_wakes(n)) return false;
    worker.deliver();
    return true;
  }
};

}  // namespace ks::tray::testing
