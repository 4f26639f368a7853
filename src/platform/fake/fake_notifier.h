#pragma once
// Notifications, links and clipboard writes recorded for tests.
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/notifier.h"

namespace app_lib::platform::fake {

class FakeNotifier final : public Notifier {
 public:
  Result<void, std::string> show(const std::string& t, const std::string& b) override {
    std::lock_guard lk(mu);
    if (fail) return unexpected(std::string("notifications not permitted"));
    shown.emplace_back(t, b);
    return {};
  }
  std::mutex mu;
  bool fail = false;
  std::vector<std::pair<std::string, std::string>> shown;
};

class FakeLauncher final : public Launcher {
 public:
  Result<void, std::string> open(const std::string& target, std::chrono::milliseconds = {}) override {
    opened.push_back(target);
    return {};
  }
  std::vector<std::string> opened;
};

class FakeClipboard final : public Clipboard {
 public:
  Result<void, std::string> set_image(std::uint32_t w, std::uint32_t h,
                                      const std::vector<std::uint8_t>& rgba) override {
    width = w;
    height = h;
    pixels = rgba;
    return {};
  }
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace app_lib::platform::fake
