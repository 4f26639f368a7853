#pragma once
// The background day analysis: every 30 minutes, today's analysis runs again when a record newer
// than its stored result exists, and so does each of the week before whose stored result is
// missing or older than its last record. A view that needs a day's numbers asks for them with
// `ensure_day_analysis` instead of waiting for the next tick.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "analytics/embedding/text_embedder.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/guard.h"
#include "base/result.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics {

inline constexpr std::string_view kAnalyticsLogTarget = "app_lib::analytics";
// Days before today that a tick brings up to date.
inline constexpr int kRecentDays = 7;

struct Phase1LoopDeps {
  // The current data folder, read at every tick.
  std::function<std::filesystem::path()> data_dir;
  const sqlite::KeySource* keys = nullptr;         // null: the keyring's
  Clock* clock = nullptr;                          // the runtime's; null: the system clock
  phase1::embeddings::EmbedderFactory embedder{};  // empty: the model engine
  runtime::Guard* lock = nullptr;                  // one day analysis at a time, the loop's or a view's; null: none
};

// The day's stored result brought up to date unless it is fresh, or only stale and `refresh_stale`
// is false (today's numbers while records keep coming: the loop refreshes them): true when a
// result is stored afterwards, false for a day without keyframes.
Res<bool> ensure_day_analysis(const Phase1LoopDeps& deps, const std::string& date, bool refresh_stale,
                              const CancellationToken& cancel);

// One tick's work: today, then the recent days.
void phase1_tick(const Phase1LoopDeps& deps, const CancellationToken& cancel);

// Waits 60 s, then ticks on a 1800 s grid: a tick missed while a run went on is skipped, and the
// next run starts at the next grid point. Returns when cancelled.
void run_phase1_auto_loop(const Phase1LoopDeps& deps, const CancellationToken& cancel);

}  // namespace app_lib::analytics
