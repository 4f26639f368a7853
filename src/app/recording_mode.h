#pragma once
// The recording reminder: in "remind" mode, one notification once the app has been open for the
// chosen number of minutes without capture ever having been switched on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel.h"
#include "base/clock.h"
#include "settings/settings_file.h"
#include "capture/worker_config.h"

namespace app_lib::recording_mode {

struct ReminderDeps {
  Clock* clock = &system_clock();
  std::function<AppSettings()> load_settings = [] { return storage::load_settings(); };
  std::shared_ptr<SharedWorkerConfig> config;
  std::shared_ptr<std::atomic<bool>> capture_started;
  std::function<void(const std::string& title, const std::string& body)> notify;
};

// Minutes before the reminder: 15 when unset, 0 counts as 1, at most 60.
std::uint64_t threshold_minutes(std::optional<std::uint64_t> remind_after_min);

// The loop body; checks every 60 s until `token` is cancelled.
void run_reminder(const ReminderDeps& deps, const CancellationToken& token);

}  // namespace app_lib::recording_mode
