#pragma once
// Goal records: a day's goals, the verdict on one goal, suggested goals and the old goals file.
// The GoalItem and GoalAnalysis writers leave absent optional members out (and an empty
// matched_cluster_ids), instead of writing null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib::analytics::goal_agent {

// The verdict on one goal (goal agent or hourly goal check).
struct GoalAnalysis {
  std::string status;  // "worked_on", "briefly_touched", "no_evidence"
  std::optional<double> total_min;
  std::string how_it_was_approached;
  std::optional<std::string> focus_quality;  // "focused", "fragmented", "single_session"
  std::optional<std::string> insight;
  std::string confidence;  // "high", "medium", "low"
  std::vector<int64_t> matched_cluster_ids;
  bool operator==(const GoalAnalysis&) const = default;
};
constexpr auto json_record(GoalAnalysis*) {
  using json::field;
  using A = GoalAnalysis;
  return json::record<A>("GoalAnalysis", field("status", &A::status), field("total_min", &A::total_min).skip_if_none(),
                         field("how_it_was_approached", &A::how_it_was_approached),
                         field("focus_quality", &A::focus_quality).skip_if_none(),
                         field("insight", &A::insight).skip_if_none(), field("confidence", &A::confidence),
                         field("matched_cluster_ids", &A::matched_cluster_ids).or_default().skip_if_empty());
}

// One goal of a day; the day is the key the list is stored under.
struct GoalItem {
  std::string id;
  std::string label;
  std::optional<std::string> status;  // absent: open; "manually_closed" or a verdict's status
  std::optional<GoalAnalysis> analysis;
  bool operator==(const GoalItem&) const = default;
};
constexpr auto json_record(GoalItem*) {
  using json::field;
  return json::record<GoalItem>("GoalItem", field("id", &GoalItem::id), field("label", &GoalItem::label),
                                field("status", &GoalItem::status).skip_if_none(),
                                field("analysis", &GoalItem::analysis).skip_if_none());
}

// "worked_on" and "manually_closed" are done; every other status, none included, is open.
inline bool is_done(const GoalItem& goal) {
  return goal.status && (*goal.status == "worked_on" || *goal.status == "manually_closed");
}

// One ranked activity of one analysed hour that a suggestion rests on.
struct EvidenceRef {
  std::string date;  // YYYY-MM-DD
  uint32_t hour = 0;
  int64_t anchor_rank = 0;
  bool operator==(const EvidenceRef&) const = default;
};
constexpr auto json_record(EvidenceRef*) {
  using json::field;
  return json::record<EvidenceRef>("EvidenceRef", field("date", &EvidenceRef::date), field("hour", &EvidenceRef::hour),
                                   field("anchor_rank", &EvidenceRef::anchor_rank));
}

struct GoalSuggestion {
  std::string label;
  std::string rationale;
  std::vector<EvidenceRef> evidence_refs;
  bool operator==(const GoalSuggestion&) const = default;
};
constexpr auto json_record(GoalSuggestion*) {
  using json::field;
  return json::record<GoalSuggestion>("GoalSuggestion", field("label", &GoalSuggestion::label),
                                      field("rationale", &GoalSuggestion::rationale),
                                      field("evidence_refs", &GoalSuggestion::evidence_refs));
}

// The old per-day goals file; only read (imported once).
struct GoalsFile {
  std::vector<GoalItem> goals;
  bool operator==(const GoalsFile&) const = default;
};
constexpr auto json_record(GoalsFile*) {
  return json::record<GoalsFile>("GoalsFile", json::field("goals", &GoalsFile::goals));
}

}  // namespace app_lib::analytics::goal_agent

namespace app_lib::json {
// The analysis column of a goal row.
Res<analytics::goal_agent::GoalAnalysis> parse_goal_analysis(std::string_view text);
// An old goals document.
Res<analytics::goal_agent::GoalsFile> parse_goals_file(std::string_view text);
}  // namespace app_lib::json
