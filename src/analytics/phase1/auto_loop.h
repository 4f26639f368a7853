#pragma once
// The background day analysis: every 30 minutes, today's analysis runs again when a record newer
// than its stored result exists; yesterday's too while its stored result is older than its last
// record (the records of the half hour before midnight).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "analytics/embedding/text_embedder.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics {

inline constexpr std::string_view kAnalyticsLogTarget = "app_lib::analytics";

struct Phase1LoopDeps {
  // The current data folder, read at every tick.
  std::function<std::filesystem::path()> data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  Clock* clock = nullptr;                   // the runtime's; null: the system clock
  phase1::embeddings::EmbedderFactory embedder{};  // empty: the model engine
};

// One tick's work for the current local day (and the day before).
void phase1_tick(const Phase1LoopDeps& deps, const CancellationToken& cancel);

// Waits 60 s, then ticks on a 1800 s grid: a tick missed while a run went on is skipped, and the
// next run starts at the next grid point. Returns when cancelled.
void run_phase1_auto_loop(const Phase1LoopDeps& deps, const CancellationToken& cancel);

}  // namespace app_lib::analytics
