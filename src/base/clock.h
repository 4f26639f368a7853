#pragma once
// Injectable time: wall time, monotonic time and every wait that depends on them.
//
// Production code takes a `Clock&` (normally `system_clock()`); tests pass a `VirtualClock` whose
// time moves only when the test advances it, or jumps to the next pending deadline when nothing
// else is running, so hour-long back-offs run in milliseconds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancel.h"

namespace app_lib {

enum class WaitStatus { Ready, Timeout, Cancelled };

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;
  static constexpr Instant kNever = Instant::max();

  virtual ~Clock() = default;

  // Monotonic time, for intervals and deadlines.
  virtual Instant now() const = 0;
  // Wall time.
  virtual WallTime wall_now() const = 0;
  std::int64_t unix_seconds() const;
  std::int64_t unix_millis() const;

  // Blocks on `cv` (with `lock` held on entry and on return) until `ready()` holds, the deadline
  // passes on this clock, or `token` is cancelled; checked in that order. Whoever changes what
  // `ready` reads does so under `lock` and notifies `cv`. Pass kNever for no deadline.
  WaitStatus wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                        const CancellationToken& token, const std::function<bool()>& ready);

  // Sleeps until the deadline; false when cancelled first.
  bool sleep_until(Instant deadline, const CancellationToken& token = CancellationToken::none());
  bool sleep_for(Duration d, const CancellationToken& token = CancellationToken::none());

  // Deadline `d` from now, saturating instead of overflowing.
  Instant deadline_in(Duration d) const;

  // Task accounting used by a virtual clock to tell when every task is waiting. The runtime calls
  // these around each task it runs on a thread.
  virtual void task_begin() {}
  virtual void task_end() {}
  // Marks the calling task thread as waiting (for waits that do not go through wait_until).
  virtual void idle_begin() {}
  virtual void idle_end() {}

 protected:
  virtual WaitStatus do_wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                   Instant deadline, const CancellationToken& token,
                                   const std::function<bool()>& ready) = 0;
};

// The real clocks of the system.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }

 protected:
  WaitStatus do_wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                           const CancellationToken& token, const std::function<bool()>& ready) override;

 public:
};

// The process-wide system clock.
Clock& system_clock();

// Marks the current task thread idle for the clock that runs it while in scope (a blocking wait on
// something other than a clock: a task's result, a permit).
class IdleScope {
 public:
  IdleScope();
  ~IdleScope();
  IdleScope(const IdleScope&) = delete;
  IdleScope& operator=(const IdleScope&) = delete;

 private:
  Clock* clock_;
};

// The clock whose runtime runs the current thread's task, or null (set by the runtime).
Clock* current_task_clock() noexcept;
void set_current_task_clock(Clock* clock) noexcept;

// Test clock: time advances only through `advance`, `advance_to_next`, or (with auto-advance on)
// by jumping to the earliest pending deadline once every task of its runtimes is waiting and
// nothing has changed for a moment.
class VirtualClock final : public Clock {
 public:
  struct Options {
    std::int64_t start_unix_ms = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
    bool auto_advance = false;
  };
  VirtualClock() : VirtualClock(Options{}) {}
  explicit VirtualClock(Options options);
  ~VirtualClock() override;

  Instant now() const override;
  WallTime wall_now() const override;

 protected:
  WaitStatus do_wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                           const CancellationToken& token, const std::function<bool()>& ready) override;

 public:
  // Moves time forward by `d` and wakes every waiter whose deadline has come.
  void advance(Duration d);
  // Jumps to the earliest pending deadline; false when nobody waits with a deadline.
  bool advance_to_next();
  // Waiters currently blocked with a finite deadline.
  std::size_t pending_deadlines() const;
  // Blocks (in real time, at most `real_timeout`) until at least `n` waiters have a deadline.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;
  void set_auto_advance(bool on);
  // Elapsed virtual time since construction.
  Duration elapsed() const;

  void task_begin() override;
  void task_end() override;
  void idle_begin() override;
  void idle_end() override;

 private:
  struct Waiter;
  void wake_due(Instant now);
  void auto_loop(std::stop_token st);

  const std::int64_t start_unix_ms_;
  const Instant origin_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // waiter set or time changed (for wait_for_sleepers)
  Duration offset_{0};
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::uint64_t generation_ = 0;  // bumped on every change, so auto-advance waits for quiet
  std::atomic<int> busy_{0};
  std::jthread auto_thread_;
};

}  // namespace app_lib
