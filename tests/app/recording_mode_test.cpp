// The recording reminder over three virtual hours.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/recording_mode.h"
#include "base/logging.h"
#include "base/runtime.h"

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

struct Fired {
  std::int64_t at_secs;
  std::string title, body;
};

// Runs the reminder for three virtual hours; `during` may act at minute marks.
std::vector<Fired> run_for_three_hours(std::optional<RecordingStartSettings> rs,
                                       std::function<void(SharedWorkerConfig&, std::int64_t minute)> during = {}) {
  VirtualClock clock;
  runtime::Runtime rt({.clock = &clock});
  std::mutex mu;
  std::vector<Fired> fired;
  recording_mode::ReminderDeps d;
  d.clock = &clock;
  d.config = std::make_shared<SharedWorkerConfig>();
  d.capture_started = std::make_shared<std::atomic<bool>>(false);
  d.load_settings = [rs] {
    AppSettings s;
    s.recording_start = rs;
    return s;
  };
  d.notify = [&](const std::string& t, const std::string& b) {
    std::lock_guard lk(mu);
    fired.push_back({std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count(), t, b});
  };
  auto loop = rt.spawn([&](const CancellationToken& t) { recording_mode::run_reminder(d, t); });
  // Minute by minute, each step once the loop sleeps again: while its last wake is still listed,
  // the next deadline is not in the future and time does not move.
  for (std::int64_t m = 0; m < 180; ++m) {
    if (during) during(*d.config, m);
    const auto before = clock.now();
    while (clock.now() == before) {
      if (!clock.wait_for_sleepers(1)) throw std::runtime_error("the reminder loop does not sleep");
      clock.advance_to_next();
      std::this_thread::yield();
    }
  }
  loop.cancel();
  (void)loop.join();
  return fired;
}

}  // namespace

TEST(RecordingReminder, FiresOnceAtTheThreshold) {
  struct Case {
    std::optional<std::uint64_t> after;
    std::int64_t at_secs;
    const char* says;
  };
  for (const Case& c :
       {Case{5, 300, "5 min"}, Case{0, 60, "1 min"}, Case{90, 3600, "1h"}, Case{std::nullopt, 900, "15 min"}}) {
    log::Capture logs;
    auto fired = run_for_three_hours(RecordingStartSettings{RecordingStartMode::Remind, c.after});
    ASSERT_EQ(fired.size(), 1u) << c.says;
    EXPECT_EQ(fired[0].at_secs, c.at_secs);
    EXPECT_EQ(fired[0].title, "Working without memory?");
    EXPECT_EQ(fired[0].body,
              std::string("ORVO.AI has been open for ") + c.says + ". Click the sidebar toggle to start capturing.");
    EXPECT_EQ(
        logs.find(log::Level::info, "[recording_mode] remind notification fired (uptime ≥ ", "app_lib::recording_mode")
            .size(),
        1u);
  }
}

TEST(RecordingReminder, SilentOutsideRemindModeOrAfterCapture) {
  EXPECT_TRUE(run_for_three_hours(std::nullopt).empty());
  EXPECT_TRUE(run_for_three_hours(RecordingStartSettings{RecordingStartMode::Manual, 1}).empty());
  EXPECT_TRUE(run_for_three_hours(RecordingStartSettings{RecordingStartMode::Auto, 1}).empty());
  // Capture on for a moment before the threshold, then off again: the latch keeps it quiet.
  auto fired = run_for_three_hours(RecordingStartSettings{RecordingStartMode::Remind, 5},
                                   [](SharedWorkerConfig& c, std::int64_t m) {
                                     if (m == 1) c.update([](WorkerConfig& w) { w.recording = true; });
                                     if (m == 3) c.update([](WorkerConfig& w) { w.recording = false; });
                                   });
  EXPECT_TRUE(fired.empty());
}
