#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/runtime.h"
#include "support/thread_wait.h"

using namespace std::chrono_literals;
using app_lib::CancellationToken;
using app_lib::Clock;
using app_lib::VirtualClock;
using app_lib::runtime::Interval;
using app_lib::runtime::Runtime;

namespace {
auto real_now() { return std::chrono::steady_clock::now(); }
}  // namespace

TEST(RuntimeCancel, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = parent.child();
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());

  int fired = 0;
  auto reg = grandchild.on_cancel([&] { ++fired; });
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_EQ(fired, 1);
  EXPECT_THROW(child.throw_if_cancelled(), app_lib::TaskCancelled);

  // Registering on an already cancelled token runs at once.
  auto late = parent.on_cancel([&] { ++fired; });
  EXPECT_EQ(fired, 2);

  EXPECT_FALSE(CancellationToken::none().is_cancelled());
  EXPECT_FALSE(CancellationToken::none().child().is_cancelled());
}

TEST(RuntimeClock, CancellationWakesSleeperOnEitherClock) {
  VirtualClock vclock;
  Clock* clocks[] = {&app_lib::system_clock(), &vclock};
  for (Clock* clock : clocks) {
    CancellationToken token;
    std::atomic<int> result{-1};
    std::atomic<pid_t> tid{0};
    std::thread sleeper([&] {
      tid = test_support::current_tid();
      result = clock->sleep_for(3600s, token) ? 1 : 0;
    });
    while (!tid) std::this_thread::yield();
    ASSERT_TRUE(test_support::wait_until_blocked(tid));
    EXPECT_EQ(result.load(), -1);
    auto t0 = real_now();
    token.cancel();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);  // woke early, reported as not slept
    EXPECT_LT(real_now() - t0, 1s);
  }
  // An already cancelled token does not sleep at all; a zero sleep completes.
  CancellationToken done;
  done.cancel();
  EXPECT_FALSE(app_lib::system_clock().sleep_for(3600s, done));
  EXPECT_TRUE(app_lib::system_clock().sleep_for(0s));
}

TEST(RuntimeClock, VirtualHourLongSleepCompletesWhenAdvanced) {
  VirtualClock clock;
  const auto start_secs = clock.unix_seconds();
  EXPECT_EQ(start_secs, 1'767'225'600);
  std::atomic<bool> woke{false};
  std::atomic<pid_t> tid{0};
  auto t0 = real_now();
  std::thread sleeper([&] {
    tid = test_support::current_tid();
    EXPECT_TRUE(clock.sleep_for(3600s));
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(3599s);
  // Back asleep after the advance woke it to look at the time.
  ASSERT_TRUE(test_support::wait_until_blocked(tid));
  EXPECT_FALSE(woke.load());  // one second short
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_LT(real_now() - t0, 2s);
  EXPECT_EQ(clock.unix_seconds(), start_secs + 3600);
  EXPECT_EQ(clock.unix_millis(), (start_secs + 3600) * 1000);
  EXPECT_EQ(clock.pending_deadlines(), 0u);
}

TEST(RuntimeClock, AutoAdvanceRunsBackoffScheduleInMilliseconds) {
  VirtualClock clock({.auto_advance = true});
  Runtime rt({.clock = &clock});
  // A restart schedule like the supervisor's: doubling pauses capped at 60 s, then a long rest,
  // then a 7200 s gate.
  auto handle = rt.spawn([&](const CancellationToken& token) {
    std::vector<std::int64_t> woke_at;
    auto origin = clock.now();
    std::int64_t backoff = 1;
    for (int i = 0; i < 9; ++i) {
      if (!clock.sleep_for(std::chrono::seconds(backoff), token)) break;
      woke_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - origin).count());
      backoff = std::min<std::int64_t>(backoff * 2, 60);
    }
    clock.sleep_for(1800s, token);
    clock.sleep_for(7200s, token);
    woke_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - origin).count());
    return woke_at;
  });
  auto t0 = real_now();
  auto r = handle.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::int64_t>{1, 3, 7, 15, 31, 63, 123, 183, 243, 243 + 1800 + 7200}));
  EXPECT_LT(real_now() - t0, 5s);
}

TEST(RuntimeClock, AutoAdvanceWaitsForBusyTasks) {
  VirtualClock clock({.auto_advance = true});
  Runtime rt({.clock = &clock});
  std::atomic<bool> release{false};
  // The sleeper's deadline must not be reached while another task is still running.
  auto busy = rt.spawn([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return clock.elapsed();
  });
  auto sleeper = rt.spawn([&] { return clock.sleep_for(60s); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock.elapsed(), Clock::Duration::zero());
  release = true;
  EXPECT_EQ(*busy.join(), Clock::Duration::zero());
  EXPECT_TRUE(*sleeper.join());
  EXPECT_EQ(clock.elapsed(), std::chrono::duration_cast<Clock::Duration>(60s));
}

TEST(RuntimeClock, IntervalTicksWithoutCatchingUp) {
  VirtualClock clock({.auto_advance = true});
  Interval every(clock, 10s);
  auto origin = clock.now();
  auto at = [&] { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - origin).count(); };
  std::vector<std::int64_t> ticks;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(every.tick());  // the first tick is immediate
    ticks.push_back(at());
  }
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{0, 10, 20}));
  // Running 35 s late gives one immediate tick, then a full period after it.
  clock.advance(35s);
  ASSERT_TRUE(every.tick());
  EXPECT_EQ(at(), 55);
  ASSERT_TRUE(every.tick());
  EXPECT_EQ(at(), 65);
  CancellationToken stop;
  stop.cancel();
  EXPECT_FALSE(every.tick(stop));
}
