#include "base/clock.h"

#include <algorithm>

namespace app_lib {

namespace {
thread_local Clock* t_task_clock = nullptr;
// Set when a task left a virtual clock's sleepers already counted as running again.
thread_local bool t_resumed = false;
// A virtual waiter may miss a wake-up that lands between its check and its block; it re-checks
// after this much real time at the latest.
constexpr auto kVirtualRecheck = std::chrono::milliseconds(5);
}  // namespace

std::int64_t Clock::unix_millis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

std::int64_t Clock::unix_seconds() const {
  return std::chrono::floor<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

Clock::Instant Clock::deadline_in(Duration d) const {
  Instant n = now();
  if (d <= Duration::zero()) return n;
  if (d >= kNever - n) return kNever;
  return n + d;
}

bool Clock::sleep_until(Instant deadline, const CancellationToken& token) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  return wait_until(lk, cv, deadline, token, [] { return false; }) == WaitStatus::Timeout;
}

bool Clock::sleep_for(Duration d, const CancellationToken& token) { return sleep_until(deadline_in(d), token); }

WaitStatus Clock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, Instant deadline,
                             const CancellationToken& token, const std::function<bool()>& ready) {
  IdleScope idle;  // a task blocked here is not running, whichever clock it waits on
  return do_wait_until(lock, cv, deadline, token, ready);
}

WaitStatus SystemClock::do_wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                      Instant deadline, const CancellationToken& token,
                                      const std::function<bool()>& ready) {
  std::stop_token st = token.stop_token();
  for (;;) {
    if (ready()) return WaitStatus::Ready;
    if (deadline != kNever && now() >= deadline) return WaitStatus::Timeout;
    if (st.stop_requested()) return WaitStatus::Cancelled;
    if (deadline == kNever)
      cv.wait(lock, st, ready);
    else
      cv.wait_until(lock, st, deadline, ready);
  }
}

Clock& system_clock() {
  static SystemClock* c = new SystemClock();  // never destroyed: detached tasks may outlive statics
  return *c;
}

Clock* current_task_clock() noexcept { return t_task_clock; }
void set_current_task_clock(Clock* clock) noexcept { t_task_clock = clock; }

IdleScope::IdleScope() : clock_(t_task_clock) {
  if (clock_) clock_->idle_begin();
}
IdleScope::~IdleScope() {
  if (clock_) clock_->idle_end();
}

// ---- VirtualClock ----

struct VirtualClock::Waiter {
  Instant deadline;
  std::condition_variable_any* cv;
  std::mutex gate;  // guards `active` against a waker racing the waiter's exit
  bool active = true;
  std::atomic<bool> fired{false};
};

VirtualClock::VirtualClock(Options options)
    : start_unix_ms_(options.start_unix_ms),
      // Far from the real steady epoch so that deadlines never underflow.
      origin_(Instant() + std::chrono::hours(24 * 365)) {
  if (options.auto_advance) set_auto_advance(true);
}

VirtualClock::~VirtualClock() {
  if (auto_thread_.joinable()) {
    auto_thread_.request_stop();
    auto_thread_.join();
  }
}

Clock::Instant VirtualClock::now() const {
  std::lock_guard lk(mu_);
  return origin_ + offset_;
}

Clock::WallTime VirtualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return WallTime(std::chrono::milliseconds(start_unix_ms_)) + std::chrono::duration_cast<WallTime::duration>(offset_);
}

Clock::Duration VirtualClock::elapsed() const {
  std::lock_guard lk(mu_);
  return offset_;
}

WaitStatus VirtualClock::do_wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                                       Instant deadline, const CancellationToken& token,
                                       const std::function<bool()>& ready) {
  auto check = [&]() -> std::optional<WaitStatus> {
    if (ready()) return WaitStatus::Ready;
    if (deadline != kNever && now() >= deadline) return WaitStatus::Timeout;
    if (token.is_cancelled()) return WaitStatus::Cancelled;
    return std::nullopt;
  };
  if (auto s = check()) return *s;

  auto w = std::make_shared<Waiter>();
  w->deadline = deadline;
  w->cv = &cv;
  if (deadline != kNever) {
    std::lock_guard lk(mu_);
    waiters_.push_back(w);
    ++generation_;
    changed_.notify_all();
  }

  std::stop_token st = token.stop_token();
  std::optional<WaitStatus> result;
  while (!(result = check())) {
    cv.wait_for(lock, st, kVirtualRecheck, [&] { return w->fired.load() || ready(); });
    w->fired = false;
  }

  {
    std::lock_guard g(w->gate);
    w->active = false;
  }
  if (deadline != kNever) {
    std::lock_guard lk(mu_);
    std::erase(waiters_, w);
    // A task counts as running from the moment it stops being a sleeper, not only once its thread
    // gets to mark itself busy: in between, time must not move on past what it is about to do.
    if (t_task_clock == this && !t_resumed) {
      busy_.fetch_add(1);
      t_resumed = true;
    }
    ++generation_;
    changed_.notify_all();
  }
  return *result;
}

void VirtualClock::wake_due(Instant at) {
  std::vector<std::shared_ptr<Waiter>> due;
  {
    std::lock_guard lk(mu_);
    for (auto& w : waiters_)
      if (w->deadline <= at) due.push_back(w);
  }
  for (auto& w : due) {
    std::lock_guard g(w->gate);
    if (!w->active) continue;
    w->fired = true;
    w->cv->notify_all();
  }
}

void VirtualClock::advance(Duration d) {
  Instant at;
  {
    std::lock_guard lk(mu_);
    if (d > Duration::zero()) offset_ += d;
    at = origin_ + offset_;
    ++generation_;
    changed_.notify_all();
  }
  wake_due(at);
}

bool VirtualClock::advance_to_next() {
  Instant at;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) return false;
    Instant next = kNever;
    for (auto& w : waiters_) next = std::min(next, w->deadline);
    if (next > origin_ + offset_) offset_ = next - origin_;
    at = origin_ + offset_;
    ++generation_;
    changed_.notify_all();
  }
  wake_due(at);
  return true;
}

std::size_t VirtualClock::pending_deadlines() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

bool VirtualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lk(mu_);
  return changed_.wait_for(lk, real_timeout, [&] { return waiters_.size() >= n; });
}

void VirtualClock::set_auto_advance(bool on) {
  if (on && !auto_thread_.joinable()) {
    auto_thread_ = std::jthread([this](std::stop_token st) { auto_loop(st); });
  } else if (!on && auto_thread_.joinable()) {
    auto_thread_.request_stop();
    auto_thread_.join();
    auto_thread_ = std::jthread();
  }
}

void VirtualClock::auto_loop(std::stop_token st) {
  std::uint64_t seen = ~std::uint64_t{0};
  int quiet = 0;
  while (!st.stop_requested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint64_t gen;
    bool have_waiters;
    {
      std::lock_guard lk(mu_);
      gen = generation_;
      have_waiters = !waiters_.empty();
    }
    if (gen != seen || busy_.load() > 0 || !have_waiters) {
      seen = gen;
      quiet = 0;
      continue;
    }
    // Nothing changed for two polls and no task is running: jump to the next deadline.
    if (++quiet >= 2) {
      advance_to_next();
      quiet = 0;
    }
  }
}

void VirtualClock::task_begin() {
  busy_.fetch_add(1);
  std::lock_guard lk(mu_);
  ++generation_;
}
void VirtualClock::task_end() {
  busy_.fetch_sub(1);
  std::lock_guard lk(mu_);
  ++generation_;
}
void VirtualClock::idle_begin() {
  busy_.fetch_sub(1);
  std::lock_guard lk(mu_);
  ++generation_;
}
void VirtualClock::idle_end() {
  if (t_resumed)
    t_resumed = false;
  else
    busy_.fetch_add(1);
  std::lock_guard lk(mu_);
  ++generation_;
}

}  // namespace app_lib
