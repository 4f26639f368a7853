#pragma once
// The hourly pipeline: one finished local hour of capture records → a stored hourly slot (status,
// clustering figures, up to five ranked anchors), through embeddings, adaptive k-means, raw
// clusters and the two language-model stages. Runs blocking on a task; only the embedding goes to
// the blocking pool. Every outcome replaces the hour's previous slot.
//
//   pipeline::Deps deps{.data_dir = dir};
//   auto r = pipeline::run_hour(deps, "2026-03-02", 14);   // slot + the hour's OCR-index inputs
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth.h"
#include "analytics/day_records.h"
#include "analytics/embedding/text_embedder.h"
#include "analytics/hourly/hour_data.h"
#include "analytics/hourly/hour_records.h"
#include "analytics/llm/llm_error.h"
#include "base/cancel.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/error.h"
#include "json/json_value.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::hourly::pipeline {

using analytics::types::AnalyticsProgress;
using ProgressSender = runtime::Sender<AnalyticsProgress>;

// Capacity of a command's progress channel.
inline constexpr std::size_t kProgressCapacity = 32;

struct Deps {
  std::filesystem::path data_dir;
  // Both databases' key; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // The run's embedder (opened once per run); empty: the model engine on the data folder's model cache.
  phase1::embeddings::EmbedderFactory embedder{};
  // The language-model calls (secrets, HTTP client, clock, and their cancellation).
  auth::Context llm{};
  // Stored slots' created_at; null: the system clock.
  const Clock* clock = nullptr;
  // Ends the run at its next step, storing nothing more (TaskCancelled is thrown).
  CancellationToken cancel = CancellationToken::none();
  // False: a failed run leaves the hour's count of failed attempts as it is (the hourly loop's
  // retries within one tick count once).
  bool count_failure = true;

  const sqlite::KeySource& key_source() const;
  const Clock& time() const { return clock ? *clock : system_clock(); }
};

struct HourResult {
  HourlySlot slot;
  OcrIndexInputs ocr;  // empty for empty and sparse hours
  // The embedder that made the OCR vectors, kept open for the hour's follow-ups (its queries must
  // come from the same model, and loading the model once is enough); set for an hour with anchors.
  // The model goes with the last copy of the result.
  phase1::embeddings::EmbedderFactory embedder{};
};

// The payload of a run's error: why the hour has no result, in words a user can act on (the slot
// keeps them, the raw error goes to the log), and whether a service is missing (no language model
// configured, the embedding model not set up): such a run uses none of the hour's attempts, and
// trying again before the service is there is of no use.
struct HourFailure {
  std::string reason;
  bool service_missing = false;
};

// The reason text of a failed model call.
std::string failure_reason(const llm::LlmError& e);
// The failure's reason when the error carries one, else the error's text.
std::string failure_text(const Error& e);

// Cluster-count range and minimum significant cluster size by the hour's record count.
struct ClusterRange {
  std::size_t kmin = 2, kmax = 2, min_size = 1;
  bool operator==(const ClusterRange&) const = default;
};
ClusterRange cluster_range(std::size_t n_records);

// Scales the activities' est_total_min to the hour's active seconds (at most twofold up, without
// limit down), logging the "norm" line; nothing without active time or anchor minutes.
void scale_activities(std::vector<json::Value>& activities, int64_t active_sec, std::string_view date, uint32_t hour);

// The run. Progress steps are offered without waiting (a full or closed channel drops them).
Res<HourResult> run_hour_pipeline(const Deps& deps, std::string_view date, uint32_t hour,
                                  const std::optional<ProgressSender>& progress);
// Without progress: the scheduler's and the recompute command's entry.
Res<HourResult> run_hour(const Deps& deps, std::string_view date, uint32_t hour);

// A slot with active_min 0 and no anchors, saved to analytics.db (failures counted by its status);
// the stored slot.
Res<HourlySlot> save_terminal_slot(const Deps& deps, std::string_view date, uint32_t hour, SlotStatus status,
                                   int64_t n_records, std::optional<int32_t> k, std::optional<double> silhouette,
                                   std::optional<int32_t> gap_cap_sec);

// After a run broke an invariant: a counted error slot, unless the hour already counts as analysed.
Res<void> record_panic_failure(const Deps& deps, std::string_view date, uint32_t hour);

// Sends each step as {"pct","message"} until the progress channel closes; failed sends are ignored.
void forward_progress(runtime::Receiver<AnalyticsProgress>& steps, const std::function<void(const std::string&)>& send);

// The "analyze_hour" command: checks the hour ("Invalid hour"), the date ("Invalid date", "Cannot
// recompute a future date") and that the hour is over ("This hour is not finished yet"), then runs
// the pipeline with progress forwarded to `send`. A broken invariant stores the error slot and
// answers "analyze_hour panicked: {}". Success: the slot's JSON form; failure: the message text.
Result<std::string, std::string> analyze_hour(const Deps& deps, std::string_view date, uint32_t hour,
                                              const std::function<void(const std::string&)>& send,
                                              const Clock& clock = system_clock());

}  // namespace app_lib::analytics::hourly::pipeline
