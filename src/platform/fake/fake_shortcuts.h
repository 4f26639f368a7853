#pragma once
// Global shortcuts that parse like the real ones; a test presses them, or marks keys as taken.
#include <map>
#include <mutex>
#include <set>

#include "platform/global_shortcuts.h"

namespace app_lib::platform::fake {

class FakeShortcuts final : public GlobalShortcuts {
 public:
  Result<void, std::string> register_shortcut(const std::string& text, std::function<void(ShortcutState)> h) override {
    auto a = parse_accelerator(text);
    if (!a) return unexpected(a.error());
    std::lock_guard lk(mu_);
    if (taken.count(text)) return unexpected(text + " is already taken by another application");
    if (handlers_.count(text)) return unexpected(text + " is already registered");
    handlers_[text] = std::move(h);
    return {};
  }
  Result<void, std::string> unregister(const std::string& text) override {
    std::lock_guard lk(mu_);
    if (!handlers_.erase(text)) return unexpected(text + " is not registered");
    return {};
  }
  bool is_registered(const std::string& text) const override {
    std::lock_guard lk(mu_);
    return handlers_.count(text) > 0;
  }
  void press(const std::string& text, ShortcutState s = ShortcutState::Pressed) {
    std::function<void(ShortcutState)> h;
    {
      std::lock_guard lk(mu_);
      auto it = handlers_.find(text);
      if (it == handlers_.end()) return;
      h = it->second;
    }
    h(s);
  }
  std::set<std::string> taken;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::function<void(ShortcutState)>> handlers_;
};

}  // namespace app_lib::platform::fake
