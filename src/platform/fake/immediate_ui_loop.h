#pragma once
// A UI loop for tests: posted work runs at once on the posting thread, under one lock so that
// handlers never overlap (as on a real UI thread).
#include <mutex>

#include "platform/ui_loop.h"

namespace app_lib::platform::fake {

class ImmediateUiLoop final : public UiLoop {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lk(mu_);
    fn();
  }
  bool on_ui_thread() const override { return false; }

 private:
  std::recursive_mutex mu_;
};

}  // namespace app_lib::platform::fake
