#include "app/recording_mode.h"

#include <algorithm>
#include <chrono>

#include "base/logging.h"

namespace app_lib::recording_mode {

std::uint64_t threshold_minutes(std::optional<std::uint64_t> m) {
  return std::clamp<std::uint64_t>(m.value_or(15), 1, 60);
}

void run_reminder(const ReminderDeps& d, const CancellationToken& token) {
  const Clock::Instant start = d.clock->now();
  bool fired = false;
  while (d.clock->sleep_for(std::chrono::seconds(60), token)) {
    if (fired || d.capture_started->load()) continue;
    AppSettings s = d.load_settings();
    if (!s.recording_start || s.recording_start->mode != RecordingStartMode::Remind) continue;
    if (d.config->snapshot().recording) {
      d.capture_started->store(true);
      continue;
    }
    const std::uint64_t n = threshold_minutes(s.recording_start->remind_after_min);
    if (d.clock->now() - start < std::chrono::minutes(n)) continue;
    const std::string dur = n == 60 ? fmt::format("{}h", 1) : fmt::format("{} min", n);
    if (d.notify)
      d.notify("Working without memory?",
               fmt::format("ORVO.AI has been open for {}. Click the sidebar toggle to start capturing.", dur));
    log::info("app_lib::recording_mode", "[recording_mode] remind notification fired (uptime ≥ {} min)", n);
    fired = true;
  }
}

}  // namespace app_lib::recording_mode
