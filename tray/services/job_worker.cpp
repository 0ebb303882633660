#include "tray/services/job_worker.h"

#include <deque>

#include "os/event.h"
#include "os/lock.h"
#include "tray/services/tray_log.h"

namespace ks::tray {

// What the worker thread and the owner share; the thread keeps it alive past a stop that did not
// wait for it.
struct JobWorker::Shared {
  CriticalSection lock;
  Event signal;  // auto-reset: a job was queued, or the worker is to stop
  std::deque<std::pair<uint64_t, std::function<void()>>> todo;
  std::deque<uint64_t> done;
  bool stopping = false;
  std::function<void()> wake;
};

JobWorker::JobWorker() : shared_(std::make_shared<Shared>()) {
  shared_->signal.create(Event::Reset::automatic);
}

JobWorker::~JobWorker() {
  if (!stopped_) stop();
}

void JobWorker::set_wake(std::function<void()> wake) {
  LockGuard<CriticalSection> hold(shared_->lock);
  shared_->wake = std::move(wake);
  threaded_ = static_cast<bool>(shared_->wake);
}

bool JobWorker::any_running() const {
  for (uint32_t b : busy_)
    if (b) return true;
  return false;
}

bool JobWorker::start_thread() {
  if (thread_.joinable()) return true;
  std::shared_ptr<Shared> s = shared_;
  return thread_.start([s] {
    for (;;) {
      std::pair<uint64_t, std::function<void()>> job;
      for (;;) {
        {
          LockGuard<CriticalSection> hold(s->lock);
          if (s->stopping) return;
          if (!s->todo.empty()) {
            job = std::move(s->todo.front());
            s->todo.pop_front();
            break;
          }
        }
        s->signal.wait(kInfinite);
      }
      job.second();
      job.second = nullptr;  // what the job held goes here, not on the owner's thread
      std::function<void()> wake;
      {
        LockGuard<CriticalSection> hold(s->lock);
        if (s->stopping) return;
        s->done.push_back(job.first);
        wake = s->wake;
      }
      if (wake) wake();
    }
  });
}

bool JobWorker::hand_over(JobKind kind, std::function<void()> work, std::function<void()> apply) {
  if (stopped_ || running(kind)) return false;
  if (threaded_ && !start_thread()) {
    // Without a thread the program works as it would have without one: at once, here.
    tray_log("worker thread could not start - jobs run on the window's thread");
    threaded_ = false;
  }
  if (!threaded_) {
    work();
    apply();
    return true;
  }
  const uint64_t id = next_id_++;
  waiting_[id] = {kind, std::move(apply)};
  ++busy_[static_cast<size_t>(kind)];
  {
    LockGuard<CriticalSection> hold(shared_->lock);
    shared_->todo.emplace_back(id, std::move(work));
  }
  shared_->signal.set();
  return true;
}

void JobWorker::deliver() {
  while (!stopped_) {
    uint64_t id;
    {
      LockGuard<CriticalSection> hold(shared_->lock);
      if (shared_->done.empty()) return;
      id = shared_->done.front();
      shared_->done.pop_front();
    }
    auto it = waiting_.find(id);
    if (it == waiting_.end()) continue;
    std::function<void()> apply = std::move(it->second.apply);
    --busy_[static_cast<size_t>(it->second.kind)];
    waiting_.erase(it);
    // Its kind is free again before the result lands: what the result starts may be the same.
    apply();
  }
}

bool JobWorker::stop(uint32_t bound_ms) {
  if (stopped_) return ended_;
  stopped_ = true;
  std::deque<std::pair<uint64_t, std::function<void()>>> dropped;
  {
    LockGuard<CriticalSection> hold(shared_->lock);
    shared_->stopping = true;
    dropped.swap(shared_->todo);
    shared_->done.clear();
  }
  shared_->signal.set();
  dropped.clear();
  waiting_.clear();
  for (uint32_t& b : busy_) b = 0;
  ended_ = !thread_.joinable() || thread_.join(bound_ms);
  if (!ended_) thread_.detach();
  return ended_;
}

}  // namespace ks::tray
