// The tray program's one worker thread. Work that can wait on something outside the program (the
// network, a child process, a large file, the event log) runs there, one job after the other in
// the order the jobs were handed over, so the window keeps answering. A job gets copies of what it
// needs and touches nothing else; its result comes back to the thread that handed it over (the UI
// thread), which applies it where the work would have ended had it run there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "os/thread.h"

namespace ks::tray {

// What a job is for. One of each kind runs at a time: a second is refused while the first runs.
enum class JobKind : uint8_t {
  discovery,           // the tray's console search
  installation,        // install or removal of the bundle, with its load test
  support_bundle,      // the support bundle and its tar.exe
  diagnostics_report,  // the report, with its read of LV1's build
  code_integrity,      // the load watch's event log query
};
inline constexpr size_t kJobKinds = 5;

class JobWorker {
public:
  JobWorker();
  // Stops the worker (with the bound below) when nobody did.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // How long stop() waits by default for a job in progress.
  static constexpr uint32_t kStopBoundMs = 3000;

  // Until a wake is set, a job runs at once on the caller's thread and its result is applied
  // before run() returns: a host without a message loop still gets every result. Once set, jobs
  // run on the worker thread, and `wake` is called there each time a result is ready; the owner
  // answers by calling deliver() on its own thread.
  void set_wake(std::function<void()> wake);

  // A job of that kind was handed over and its result is not applied yet.
  bool running(JobKind kind) const { return busy_[static_cast<size_t>(kind)] > 0; }
  bool any_running() const;

  // Hands `work` to the worker; `apply` later gets its result on the owner's thread. False, with
  // nothing run, while a job of the same kind runs or once the worker was stopped.
  template <class R>
  bool run(JobKind kind, std::function<R()> work, std::function<void(R)> apply) {
    auto result = std::make_shared<R>();
    return hand_over(
        kind, [result, work = std::move(work)] { *result = work(); },
        [result, apply = std::move(apply)] { apply(std::move(*result)); });
  }

  // Applies the results that are ready, in the order their jobs were handed over. Safe to call
  // again from inside an apply (a message box's own loop).
  void deliver();

  // Drops the jobs not begun and waits up to `bound_ms` for the one in progress. True when the
  // thread ended; otherwise it is left to run out on its own (a hung child process or file): its
  // result is never applied, nor any other after this.
  bool stop(uint32_t bound_ms = kStopBoundMs);

private:
  struct Shared;
  bool hand_over(JobKind kind, std::function<void()> work, std::function<void()> apply);
  bool start_thread();

  std::shared_ptr<Shared> shared_;
  Thread thread_;
  bool threaded_ = false;
  bool stopped_ = false;
  bool ended_ = true;
  uint64_t next_id_ = 1;
  struct Waiting {
    JobKind kind;
    std::function<void()> apply;
  };
  std::map<uint64_t, Waiting> waiting_;  // owner's thread only
  uint32_t busy_[kJobKinds] = {};
};

}  // namespace ks::tray
