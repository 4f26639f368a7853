#pragma once
// The goal check after an analysed hour: one model call judges every open goal of the date from
// the hour's ranked activities, each with the three screen texts most like it; saved verdicts
// come back as GoalUpdates for the goal-update notifier.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/embedding/text_embedder.h"
#include "analytics/goal_agent/goal_records.h"
#include "analytics/hourly/hour_data.h"
#include "analytics/hourly/hour_records.h"
#include "analytics/hourly/pipeline.h"
#include "base/error.h"
#include "json/json.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::goal_agent::hourly_check {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::goal_agent::hourly_check";
inline constexpr std::size_t kTopK = 3;

using hourly::HourlyAnchor;
using OcrEntry = hourly::pipeline::HourRecord;

struct MatchedOcrEntry {
  std::string time;  // local "%H:%M:%S", or the entry's own date-time text
  std::string app;
  std::string window_title;  // first 80 characters
  std::string text;          // first 200 characters, line feeds as spaces
  float score = 0.0f;
  bool operator==(const MatchedOcrEntry&) const = default;
};

struct AnchorMatch {
  HourlyAnchor anchor;
  std::vector<MatchedOcrEntry> ocr;  // best first; empty: no context
  bool operator==(const AnchorMatch&) const = default;
};

// One saved verdict, and the payload of a `goal-updated` event.
struct GoalUpdate {
  std::string goal_id;
  std::string label;
  std::string status;
  bool operator==(const GoalUpdate&) const = default;
};
constexpr auto json_record(GoalUpdate*) {
  using json::field;
  return json::record<GoalUpdate>("GoalUpdate", field("goal_id", &GoalUpdate::goal_id),
                                  field("label", &GoalUpdate::label), field("status", &GoalUpdate::status));
}

struct Deps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context llm{};
  phase1::embeddings::EmbedderFactory embedder{};  // empty: the model engine of the data folder
};

namespace matcher {
// Never fails: an inconsistent input or a failed anchor embedding gives anchors without context.
std::vector<AnchorMatch> match_anchors_to_ocr(const std::vector<HourlyAnchor>& anchors,
                                              const std::vector<std::vector<float>>& ocr_embeddings,
                                              const std::vector<OcrEntry>& ocr_entries,
                                              phase1::embeddings::TextEmbedder& engine, std::size_t top_k);
}  // namespace matcher

// On the blocking pool: opens the embedder, then matches with top_k 3. Fails only when the model
// cannot be opened or the task ended abnormally.
Res<std::vector<AnchorMatch>> embed_and_match(const phase1::embeddings::EmbedderFactory& embedder,
                                              const std::vector<HourlyAnchor>& anchors,
                                              const std::vector<std::vector<float>>& ocr_embeddings,
                                              const std::vector<OcrEntry>& ocr_entries);

const std::string& system_prompt();
std::string build_user_prompt(const std::vector<GoalItem>& open_goals, const std::vector<AnchorMatch>& matches,
                              uint32_t hour);
// The array itself, or the first array among "results", "goals", "goal_results"; else
// "LLM response is not an array: {}" with at most 300 bytes of the value.
Result<std::vector<json::Value>, std::string> parse_llm_response(const json::Value& reply);

// The check of one analysed hour; an empty list: nothing changed.
Res<std::vector<GoalUpdate>> run(const Deps& deps, std::string_view date, uint32_t hour,
                                 const std::vector<HourlyAnchor>& anchors,
                                 const std::vector<std::vector<float>>& ocr_embeddings,
                                 const std::vector<OcrEntry>& ocr_entries);

// The hourly loop's goal-check hook: the check of the hour's anchors in `data_dir`. Whether it runs
// at all (the setting auto_goal_check) is the loop's to decide.
std::function<Res<std::vector<GoalUpdate>>(const std::filesystem::path& data_dir, std::string_view date, uint32_t hour,
                                           const hourly::pipeline::HourResult& result)>
hour_check(Deps deps);

}  // namespace app_lib::analytics::goal_agent::hourly_check

namespace app_lib::json {
std::string write_goal_update(const analytics::goal_agent::hourly_check::GoalUpdate& update);
}  // namespace app_lib::json
