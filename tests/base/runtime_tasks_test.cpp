#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/runtime.h"
#include "support/thread_wait.h"

using namespace std::chrono_literals;
using app_lib::CancellationToken;
using app_lib::runtime::Guard;
using app_lib::runtime::Runtime;
using app_lib::runtime::TaskError;
namespace lg = app_lib::log;

TEST(RuntimeTasks, SpawnReturnsValuesOnBothPools) {
  Runtime rt;
  auto a = rt.spawn([] { return 6 * 7; });
  auto b = rt.spawn_blocking([](const CancellationToken& t) { return std::string(t.is_cancelled() ? "x" : "ok"); });
  auto c = rt.spawn([] {});
  auto moved = rt.spawn([p = std::make_unique<int>(5)] { return *p; });  // move-only captures
  EXPECT_EQ(*a.join(), 42);
  EXPECT_EQ(*b.join(), "ok");
  EXPECT_TRUE(c.join());
  EXPECT_EQ(*moved.join(), 5);
  EXPECT_THROW(a.join(), std::logic_error);  // the outcome is taken once
  // The global runtime works the same.
  EXPECT_EQ(*app_lib::runtime::spawn_blocking([] { return 1; }).join(), 1);
}

TEST(RuntimeTasks, ExceptionsStopAtTaskBoundaryAndAreReported) {
  Runtime rt;
  lg::Capture cap;
  auto std_ex = rt.spawn([]() -> int { throw std::runtime_error("index out of range"); }, {.name = "hourly"});
  auto odd = rt.spawn_blocking([] { throw 42; });
  auto r1 = std_ex.join();
  ASSERT_FALSE(r1);
  EXPECT_TRUE(r1.error().panicked());
  EXPECT_EQ(r1.error().message, "index out of range");
  auto r2 = odd.join();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "non-string panic payload");
  EXPECT_TRUE(
      cap.contains(lg::Level::error, "[runtime] task 'hourly' panicked: index out of range", "app_lib::runtime"));

  // A detached task's failure is still reported, and the pool keeps working.
  rt.spawn([] { throw std::logic_error("detached boom"); }).detach();
  for (int i = 0; i < 200 && !cap.contains(lg::Level::error, "detached boom"); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cap.contains(lg::Level::error, "detached boom"));
  EXPECT_EQ(*rt.spawn([] { return 1; }).join(), 1);
}

TEST(RuntimeTasks, PanicReporterCanBeReplaced) {
  Runtime rt;
  std::string seen;
  std::string where;
  app_lib::runtime::set_panic_reporter([&](std::string_view task, std::string_view msg, std::exception_ptr e) {
    seen = std::string(task) + "|" + std::string(msg);
    try {
      std::rethrow_exception(e);
    } catch (const app_lib::Panic& p) {
      where = p.location();
    } catch (...) {
    }
  });
  int line = __LINE__ + 1;
  auto r = rt.spawn([] { app_lib::panic("invariant broken"); }, {.name = "worker"}).join();
  app_lib::runtime::set_panic_reporter(nullptr);
  EXPECT_EQ(seen, "worker|invariant broken");
  EXPECT_TRUE(r.error().panicked());
  EXPECT_NE(where.find("runtime_tasks_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << where;
}

TEST(RuntimeTasks, CancellationEndings) {
  Runtime rt({.max_workers = 1});
  std::atomic<bool> release{false};
  auto first = rt.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  bool ran = false;
  auto queued = rt.spawn([&] { ran = true; });  // waits behind `first` on the only thread
  queued.cancel();
  release = true;
  EXPECT_TRUE(first.join());
  auto r = queued.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled());
  EXPECT_FALSE(ran);

  // A loop that unwinds with TaskCancelled ends cancelled, not panicked.
  lg::Capture cap;
  std::atomic<pid_t> loop_tid{0};
  auto loop = rt.spawn([&loop_tid](const CancellationToken& t) {
    loop_tid = test_support::current_tid();
    for (;;) {
      t.throw_if_cancelled();
      app_lib::system_clock().sleep_for(1h, t);
    }
  });
  while (!loop_tid) std::this_thread::yield();
  ASSERT_TRUE(test_support::wait_until_blocked(loop_tid));
  loop.cancel();
  auto lr = loop.join();
  ASSERT_FALSE(lr);
  EXPECT_TRUE(lr.error().cancelled());
  EXPECT_TRUE(cap.find(lg::Level::error, "").empty());

  // Tasks spawned with a parent token stop with it.
  CancellationToken parent;
  std::atomic<bool> started{false};
  auto child = rt.spawn(
      [&](const CancellationToken& t) {
        started = true;
        return app_lib::system_clock().sleep_for(1h, t);
      },
      {.parent = parent});
  while (!started) std::this_thread::sleep_for(1ms);
  parent.cancel();
  EXPECT_FALSE(*child.join());
}

TEST(RuntimeTasks, LongLoopsDoNotStarveEachOtherOrBlockingWork) {
  Runtime rt({.max_blocking = 1});
  constexpr int kLoops = 24;
  std::latch all_running(kLoops);
  std::vector<app_lib::runtime::TaskHandle<void>> loops;
  // Each loop waits until every loop is running at once: a fixed-size pool would deadlock here.
  for (int i = 0; i < kLoops; ++i) loops.push_back(rt.spawn([&] { all_running.arrive_and_wait(); }));
  for (auto& l : loops) {
    auto r = l.join_for(10s);
    ASSERT_TRUE(r.has_value());
  }
  EXPECT_GE(rt.task_threads(), static_cast<std::size_t>(kLoops));

  // The blocking pool is separate and capped: two blocking jobs run one after the other.
  std::atomic<int> inside{0}, most{0};
  auto job = [&] {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(20ms);
    --inside;
  };
  auto b1 = rt.spawn_blocking(job);
  auto b2 = rt.spawn_blocking(job);
  EXPECT_EQ(*rt.spawn([] { return 3; }).join(), 3);
  (void)b1.join();
  (void)b2.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(rt.blocking_threads(), 1u);
}

TEST(RuntimeTasks, ShutdownCancelsRunningAndDropsQueued) {
  auto rt = std::make_unique<Runtime>(Runtime::Options{.max_workers = 1});
  std::atomic<bool> started{false};
  auto running = rt->spawn([&started](const CancellationToken& t) {
    started = true;
    return app_lib::system_clock().sleep_for(1h, t);
  });
  auto queued = rt->spawn([] { return true; });
  // Wait for the first task to be running, not a fixed time: under load a 10 ms pause is not enough.
  for (int i = 0; i < 5000 && !started; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(started);
  auto t0 = std::chrono::steady_clock::now();
  rt.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(*running.join());  // its sleep was cut short
  auto q = queued.join();
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().cancelled());
}

TEST(RuntimeTasks, JoinForTimesOut) {
  Runtime rt;
  std::atomic<bool> release{false};
  auto h = rt.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  EXPECT_FALSE(h.join_for(20ms).has_value());
  EXPECT_FALSE(h.is_finished());
  release = true;
  auto r = h.join_for(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(**r, 1);
}

TEST(RuntimeGuard, OnePermitAtATime) {
  Guard guard;
  {
    auto p = guard.try_acquire();
    ASSERT_TRUE(p);
    EXPECT_TRUE(guard.is_held());
    EXPECT_FALSE(guard.try_acquire());
    Guard::Permit moved = std::move(*p);  // moving keeps it held
    EXPECT_FALSE(guard.try_acquire());
  }
  EXPECT_FALSE(guard.is_held());  // released by the permit going away

  // Many contenders: never more than one inside, and every acquire eventually succeeds.
  Runtime rt;
  std::atomic<int> inside{0}, most{0}, skipped{0}, done{0};
  std::vector<app_lib::runtime::TaskHandle<void>> hs;
  for (int i = 0; i < 16; ++i)
    hs.push_back(rt.spawn([&, i] {
      auto p = (i % 2) ? guard.try_acquire() : guard.acquire();
      if (!p) {
        ++skipped;
        return;
      }
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(2ms);
      --inside;
      ++done;
    }));
  for (auto& h : hs) (void)h.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(done + skipped, 16);
  EXPECT_GE(done.load(), 8);  // the waiting half always gets its turn

  // A permit handed to a task is released when the task ends; a waiting acquire can be cancelled.
  auto held = guard.try_acquire();
  ASSERT_TRUE(held);
  CancellationToken stop;
  std::atomic<pid_t> waiter_tid{0};
  auto waiter = rt.spawn([&] {
    waiter_tid = test_support::current_tid();
    return guard.acquire(stop).has_value();
  });
  while (!waiter_tid) std::this_thread::yield();
  ASSERT_TRUE(test_support::wait_until_blocked(waiter_tid));
  stop.cancel();
  EXPECT_FALSE(*waiter.join());
  (void)rt.spawn([p = std::move(*held)] {}).join();
  EXPECT_FALSE(guard.is_held());
}
