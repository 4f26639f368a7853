#pragma once
// A value behind its own lock; each use locks only for a copy or an exchange.
#include <mutex>
#include <utility>

namespace app_lib {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : v_(std::move(v)) {}
  T get() const {
    std::lock_guard lk(mu_);
    return v_;
  }
  void set(T v) {
    std::lock_guard lk(mu_);
    v_ = std::move(v);
  }
  // Runs `f` on the value with the lock held, for a change made of several steps.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lk(mu_);
    return std::forward<F>(f)(v_);
  }
  T exchange(T v) {
    std::lock_guard lk(mu_);
    std::swap(v_, v);
    return v;
  }

 private:
  mutable std::mutex mu_;
  T v_{};
};

}  // namespace app_lib
