#pragma once
// One day's analysis end to end: the day's records → one embedding each (cached per text in
// analytics.db) → activity blocks → topic clusters and metrics → hourly productivity, all saved
// as one result. A day whose stored result is newer than its newest record is read back instead.
//
//   phase1::Deps deps{.data_dir = dir};
//   auto day = phase1::run_phase1(deps, "2026-03-02", categories, progress_sender);
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "analytics/day_records.h"
#include "analytics/embedding/text_embedder.h"
#include "apps/app_identifier.h"
#include "base/cancel.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::phase1 {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::phase1";
// Records embedded (and cached) per step.
inline constexpr std::size_t kEmbedBatch = 64;

using ProgressSender = runtime::Sender<types::AnalyticsProgress>;

struct Deps {
  std::filesystem::path data_dir;
  // Both databases' key; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // Opens the embedder when some text has no cached vector; empty: the model engine.
  embeddings::EmbedderFactory embedder{};
  // "Today" for the clean-up of old cached embeddings; null: the system clock.
  const Clock* clock = nullptr;
  // Ends the run at its next step (TaskCancelled is thrown) before anything of the day result is
  // stored; finished embedding batches stay cached.
  CancellationToken cancel = CancellationToken::none();

  const sqlite::KeySource& key_source() const;
  const Clock& time() const { return clock ? *clock : system_clock(); }
};

// Progress goes to `progress` (waiting while the channel is full; a closed channel is ignored).
// The day result (blocks, clusters, metrics, hourly rows) is replaced as a whole or not at all; its
// computed_at is the newest record timestamp the run read.
Res<types::DailyAnalytics> run_phase1(const Deps& deps, std::string_view date, const AppCategoriesConfig& categories,
                                      const ProgressSender& progress);

}  // namespace app_lib::analytics::phase1
