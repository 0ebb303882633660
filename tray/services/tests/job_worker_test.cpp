// The worker thread: jobs run off the owner's thread in the order handed over, their results are
// applied only on the owner's thread and only through deliver(), one job of a kind at a time, and
// a stop ends within its bound even while a job hangs, whose result then never lands.
#include "tray/services/job_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os/event.h"
#include "tray/services/tests/support/worker_owner.h"

namespace ks::tray {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using Owner = testing::WorkerOwner;

TEST(JobWorker, WithoutAWakeAJobRunsAndLandsBeforeRunReturns) {
  JobWorker w;
  const std::thread::id here = std::this_thread::get_id();
  std::thread::id ran;
  std::string got;
  EXPECT_TRUE(w.run<std::string>(
      JobKind::discovery,
      [&] {
        ran = std::this_thread::get_id();
        return std::string("answer");
      },
      [&](std::string r) { got = r; }));
  EXPECT_EQ(ran, here);
  EXPECT_EQ(got, "answer");
  EXPECT_FALSE(w.running(JobKind::discovery));
}

TEST(JobWorker, JobsRunElsewhereInOrderAndLandOnlyThroughDeliver) {
  Owner o;
  const std::thread::id here = std::this_thread::get_id();
  std::vector<std::string> applied;
  std::vector<std::thread::id> ran;  // written on the worker, read after deliver
  Event gate;
  ASSERT_TRUE(gate.create(Event::Reset::manual));
  auto job = [&](const char* name, JobKind kind, bool wait) {
    return o.worker.run<std::string>(
        kind,
        [&, name, wait] {
          if (wait) gate.wait(10000);
          ran.push_back(std::this_thread::get_id());
          return std::string(name);
        },
        [&](std::string r) {
          EXPECT_EQ(std::this_thread::get_id(), here);
          applied.push_back(r);
        });
  };
  ASSERT_TRUE(job("install", JobKind::installation, true));
  ASSERT_TRUE(job("search", JobKind::discovery, false));
  ASSERT_TRUE(job("bundle", JobKind::support_bundle, false));
  EXPECT_TRUE(o.worker.running(JobKind::installation));
  EXPECT_TRUE(o.worker.any_running());
  // Nothing lands while the first job waits, however often the owner looks.
  std::this_thread::sleep_for(milliseconds(50));
  o.worker.deliver();
  EXPECT_TRUE(applied.empty());
  gate.set();
  ASSERT_TRUE(o.deliver_after(3));
  EXPECT_EQ(applied, (std::vector<std::string>{"install", "search", "bundle"}));
  ASSERT_EQ(ran.size(), 3u);
  for (const std::thread::id& t : ran) EXPECT_NE(t, here);
  EXPECT_FALSE(o.worker.any_running());
}

TEST(JobWorker, ASecondJobOfAKindIsRefusedUntilTheFirstHasLanded) {
  Owner o;
  Event gate;
  ASSERT_TRUE(gate.create(Event::Reset::manual));
  int first = 0, second = 0;
  ASSERT_TRUE(o.worker.run<int>(
      JobKind::installation,
      [&] {
        gate.wait(10000);
        return 1;
      },
      [&](int v) { first = v; }));
  EXPECT_FALSE(o.worker.run<int>(
      JobKind::installation, [] { return 2; }, [&](int v) { second = v; }));
  // Another kind is taken meanwhile.
  int other = 0;
  EXPECT_TRUE(o.worker.run<int>(
      JobKind::code_integrity, [] { return 3; }, [&](int v) { other = v; }));
  gate.set();
  // Done on the worker but not yet applied: still running, still refused.
  while (o.wakes.load() < 1) std::this_thread::sleep_for(milliseconds(2));
  EXPECT_FALSE(o.worker.run<int>(
      JobKind::installation, [] { return 2; }, [&](int v) { second = v; }));
  ASSERT_TRUE(o.deliver_after(2));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(other, 3);
  EXPECT_EQ(second, 0);
  // Free again once it landed; a result may start the next job of its own kind.
  std::vector<int> chain;
  ASSERT_TRUE(o.worker.run<int>(
      JobKind::installation, [] { return 4; },
      [&](int v) {
        chain.push_back(v);
        EXPECT_TRUE(o.worker.run<int>(
            JobKind::installation, [] { return 5; }, [&](int w) { chain.push_back(w); }));
      }));
  ASSERT_TRUE(o.deliver_after(3));
  ASSERT_TRUE(o.deliver_after(4));
  EXPECT_EQ(chain, (std::vector<int>{4, 5}));
}

TEST(JobWorker, AResultCanDeliverTheNextFromInsideItsOwnApply) {
  // A message box's loop inside an apply takes the next wake: the next result lands there.
  Owner o;
  std::vector<int> order;
  ASSERT_TRUE(o.worker.run<int>(
      JobKind::support_bundle, [] { return 1; },
      [&](int v) {
        order.push_back(v);
        o.worker.deliver();
        order.push_back(-v);
      }));
  ASSERT_TRUE(o.worker.run<int>(
      JobKind::diagnostics_report, [] { return 2; }, [&](int v) { order.push_back(v); }));
  ASSERT_TRUE(o.deliver_after(2));
  EXPECT_EQ(order, (std::vector<int>{1, 2, -1}));
}

TEST(JobWorker, StopWithAHungJobEndsWithinItsBoundAndNothingLandsAfter) {
  auto o = std::make_unique<Owner>();
  Event hang;
  ASSERT_TRUE(hang.create(Event::Reset::manual));
  std::atomic<bool> started{false}, finished{false};
  bool hung_applied = false, queued_ran = false, queued_applied = false;
  ASSERT_TRUE(o->worker.run<int>(
      JobKind::installation,
      [&] {
        started = true;
        hang.wait(30000);  // a load test that never ends
        finished = true;
        return 1;
      },
      [&](int) { hung_applied = true; }));
  ASSERT_TRUE(o->worker.run<int>(
      JobKind::discovery,
      [&] {
        queued_ran = true;
        return 2;
      },
      [&](int) { queued_applied = true; }));
  // The stop must meet the job hung (a job not yet begun is dropped by a stop).
  const auto give_up = steady_clock::now() + std::chrono::seconds(10);
  while (!started && steady_clock::now() < give_up) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(started.load());
  const auto t0 = steady_clock::now();
  EXPECT_FALSE(o->worker.stop(300));
  const auto took = steady_clock::now() - t0;
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_GE(took, milliseconds(250));
  EXPECT_FALSE(o->worker.running(JobKind::installation));
  EXPECT_FALSE(o->worker.run<int>(
      JobKind::code_integrity, [] { return 3; }, [](int) {}));
  // The hung job ends later: its result, and the job queued behind it, never land.
  hang.set();
  while (!finished.load()) std::this_thread::sleep_for(milliseconds(2));
  std::this_thread::sleep_for(milliseconds(50));
  o->worker.deliver();
  EXPECT_FALSE(hung_applied);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(queued_applied);
  o.reset();  // the left thread keeps what it shares alive by itself
}

TEST(JobWorker, StopWaitsForAJobThatEndsWithinTheBound) {
  Owner o;
  std::atomic<bool> started{false}, finished{false};
  ASSERT_TRUE(o.worker.run<int>(
      JobKind::discovery,
      [&] {
        started = true;
        std::this_thread::sleep_for(milliseconds(100));
        finished = true;
        return 1;
      },
      [](int) {}));
  // The stop must meet the job running (a job not yet begun is dropped by a stop).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(started.load());
  EXPECT_TRUE(o.worker.stop(5000));
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(o.worker.stop(5000));  // a second stop says the same
}

}  // namespace
}  // namespace ks::tray
