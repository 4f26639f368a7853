// The keystroke counter: samples, the history bound, and real key presses under the X server.
#include <gtest/gtest.h>

#include <thread>

#include "base/logging.h"
#include "capture/keyboard.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;
using keyboard::KeyboardTracker;

namespace {
struct ManualSource : platform::KeystrokeSource {
  std::function<void()>* out;
  explicit ManualSource(std::function<void()>* o) : out(o) {}
  Result<void, std::string> start(std::function<void()> cb) override {
    *out = std::move(cb);
    return {};
  }
};
}  // namespace

TEST(KeyboardTracker, SamplesCountSinceThePreviousOne) {
  VirtualClock clock;
  KeyboardTracker t(clock);
  std::function<void()> press;
  log::Capture logs;
  t.start_listening(std::make_unique<ManualSource>(&press));
  ASSERT_TRUE(t.listening());
  EXPECT_TRUE(logs.contains(log::Level::info, "keyboard tracking active", "app_lib::keyboard"));
  for (int i = 0; i < 3; ++i) press();
  auto s = t.snapshot(5.0f);
  EXPECT_EQ(s.keystrokes, 3u);
  EXPECT_EQ(s.interval_sec, 5.0f);
  EXPECT_EQ(s.timestamp_ms, clock.unix_millis());
  EXPECT_EQ(t.snapshot(5.0f).keystrokes, 0u);
}

TEST(KeyboardTracker, HistoryKeepsTheNewest1440) {
  KeyboardTracker t;
  for (int i = 0; i < 1441; ++i) {
    t.key_down();
    for (int k = 0; k < i % 3; ++k) t.key_down();
    t.snapshot(float(i));
  }
  auto h = t.history();
  ASSERT_EQ(h.size(), 1440u);
  EXPECT_EQ(h.front().interval_sec, 1.0f);  // the first sample went
  EXPECT_EQ(h.back().interval_sec, 1440.0f);
}

TEST(KeyboardTracker, UntrustedNeverTriesTheSource) {
  bool started = false;
  struct Spy : platform::KeystrokeSource {
    bool* s;
    explicit Spy(bool* p) : s(p) {}
    Result<void, std::string> start(std::function<void()>) override {
      *s = true;
      return {};
    }
  };
  log::Capture logs;
  KeyboardTracker t;
  t.start_listening(std::make_unique<Spy>(&started), /*trusted=*/false);
  EXPECT_FALSE(started);
  EXPECT_FALSE(t.listening());
  EXPECT_TRUE(logs.contains(log::Level::warn, "keyboard: Accessibility not granted — typing analytics disabled"));
  EXPECT_EQ(t.snapshot(1.0f).keystrokes, 0u);
}

TEST(KeyboardTracker, CountsRealKeyPressesOnly) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  KeyboardTracker t;
  t.start_listening(platform::make_xi2_keystroke_source());
  ASSERT_TRUE(t.listening());
  ASSERT_EQ(std::system("xdotool key --delay 20 shift+a b ctrl+c"), 0);
  // Presses arrive asynchronously: wait for them. Shift and Ctrl are not keystrokes of their own.
  std::uint32_t total = 0;
  for (int i = 0; i < 200 && total < 3; ++i) {
    total += t.snapshot(1.0f).keystrokes;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  total += t.snapshot(1.0f).keystrokes;
  EXPECT_EQ(total, 3u) << "a, b and c only";
  // A release alone and pointer motion count nothing.
  ASSERT_EQ(std::system("xdotool keydown x && xdotool mousemove 10 10"), 0);
  std::this_thread::sleep_for(100ms);
  (void)t.snapshot(1.0f);
  ASSERT_EQ(std::system("xdotool keyup x && xdotool mousemove 20 20 && xdotool keydown y keyup y"), 0);
  total = 0;
  for (int i = 0; i < 200 && total < 1; ++i) {
    total += t.snapshot(1.0f).keystrokes;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  total += t.snapshot(1.0f).keystrokes;
  EXPECT_EQ(total, 1u) << "only the press of y counts";
}
