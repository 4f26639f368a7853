#include "base/guard.h"

#include <condition_variable>
#include <mutex>

namespace app_lib::runtime {

struct Guard::State {
  std::mutex mu;
  std::condition_variable_any cv;
  bool held = false;
};

void Guard::Permit::release() noexcept {
  if (!st_) return;
  {
    std::lock_guard lk(st_->mu);
    st_->held = false;
  }
  st_->cv.notify_one();
  st_.reset();
}

Guard::Guard() : st_(std::make_shared<State>()) {}

std::optional<Guard::Permit> Guard::try_acquire() {
  std::lock_guard lk(st_->mu);
  if (st_->held) return std::nullopt;
  st_->held = true;
  return Permit(st_);
}

std::optional<Guard::Permit> Guard::acquire(const CancellationToken& token) {
  Clock* clock = current_task_clock() ? current_task_clock() : &system_clock();
  std::unique_lock lk(st_->mu);
  if (clock->wait_until(lk, st_->cv, Clock::kNever, token, [&] { return !st_->held; }) != WaitStatus::Ready)
    return std::nullopt;
  st_->held = true;
  return Permit(st_);
}

bool Guard::is_held() const {
  std::lock_guard lk(st_->mu);
  return st_->held;
}

}  // namespace app_lib::runtime
