#pragma once
// Episode notes: every ranked activity (anchor) of an analysed hour becomes one stored note
// (title, gist, what was done, entities, open questions), one model call per anchor. Each anchor's
// outcome is its episode_expansions row: "ok", "error" or "no_llm" with the attempts made; a
// failed anchor is retried by later runs until its third attempt.
//
//   episode_expander::Deps deps{.data_dir = dir, .keys = &keys, .llm = ctx};
//   auto r = episode_expander::expand_hour(deps, "2026-03-02", 14, HourExpansionInput::of(hour_result));
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/db/episodes.h"
#include "analytics/embedding/text_embedder.h"
#include "analytics/episode_expander/index.h"
#include "analytics/hourly/hour_records.h"
#include "analytics/hourly/pipeline.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::episode_expander {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::episode_expander";
inline constexpr int64_t kMaxAttempts = 3;

using analytics_db::EpisodeExpansionRow;

struct Deps {
  std::filesystem::path data_dir;
  // analytics.db's and records.db's key; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // The model calls (secrets, HTTP client, clock, cancellation).
  auth::Context llm{};
  // The engine that embeds the search queries (and the backfill's records); empty: the model
  // engine on the data folder's model cache.
  phase1::embeddings::EmbedderFactory embedder{};
  // computed_at; null: the system clock.
  const Clock* clock = nullptr;
  // Ends the embedding's blocking task with the caller (TaskCancelled is thrown).
  CancellationToken cancel = CancellationToken::none();

  const sqlite::KeySource& key_source() const;
};

// The analysed hour as the expander reads it, borrowed for the call: anchors in rank order, the
// records with non-blank text and one vector per record (made by the hour analysis).
struct HourExpansionInput {
  std::span<const hourly::HourlyAnchor> anchors;
  std::span<const index::OcrIndexEntry> ocr_entries;
  std::span<const std::vector<float>> ocr_vectors;

  static HourExpansionInput of(const hourly::pipeline::HourResult& result);
};

// A row with the given values, title and gist null and the three lists "[]".
EpisodeExpansionRow terminal_row(std::string_view date, uint32_t hour, int64_t anchor_rank, std::string_view status,
                                 int64_t attempts, int64_t computed_at);

// Expands the hour's anchors that still need a note, one after another. Without a reachable model
// nothing is written. Errors: the model configuration (other than no model), the embedding model,
// the database; rows written before stay.
Res<void> expand_hour(const Deps& deps, std::string_view date, uint32_t hour, const HourExpansionInput& input);

// The backfill: for each of the first `limit` hours of `date` below `before_hour` with pending
// anchors, rebuilds the hour's input from the stored slot and the records and expands it; a failing
// hour is logged and the next one tried. One embedding model serves the whole pass.
Res<void> run_pending_hours(const Deps& deps, std::string_view date, uint32_t before_hour, std::size_t limit);

}  // namespace app_lib::analytics::episode_expander
