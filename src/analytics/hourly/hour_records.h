#pragma once
// The stored outcome of one analysed hour, its ranked activities, and the report of an hour whose
// analysis failed or never ran. Written only (json::to_text, and json::to_text_pretty for the
// coaching agent's list of anchors): the database keeps them as columns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace app_lib::analytics::hourly {

enum class SlotStatus { ok, no_llm, error, empty, sparse };
constexpr auto json_enum(SlotStatus*) {
  return json::enumeration<SlotStatus>("SlotStatus", {{SlotStatus::ok, "ok"},
                                                      {SlotStatus::no_llm, "no_llm"},
                                                      {SlotStatus::error, "error"},
                                                      {SlotStatus::empty, "empty"},
                                                      {SlotStatus::sparse, "sparse"}});
}

// The summary of a cluster the model could not describe; an hour whose anchors all carry it has
// not been analysed.
inline constexpr std::string_view kUndescribedSummary = "Could not get a description from the LLM";

// "ok", "no_llm", "error", "empty", "sparse".
std::string_view slot_status_text(SlotStatus s) noexcept;
// The database's reading of a stored status text: the four known texts map to their variants,
// every other text to error.
SlotStatus slot_status_from_text(std::string_view text) noexcept;

struct HourlyAnchor {
  int64_t id = 0;
  std::string date;
  uint32_t hour = 0;
  int32_t rank = 0;
  std::string activity_label;
  std::string activity_summary;
  double duration_min = 0.0;
  int64_t first_seen_ts = 0;
  int64_t last_seen_ts = 0;
  std::string top_app;
  std::string top_app_category;
  std::vector<std::string> top_apps;
  std::vector<int64_t> source_cluster_ids;
  bool operator==(const HourlyAnchor&) const = default;
};
constexpr auto json_record(HourlyAnchor*) {
  using json::field;
  using A = HourlyAnchor;
  return json::record<A>("HourlyAnchor", field("id", &A::id), field("date", &A::date), field("hour", &A::hour),
                         field("rank", &A::rank), field("activity_label", &A::activity_label),
                         field("activity_summary", &A::activity_summary), field("duration_min", &A::duration_min),
                         field("first_seen_ts", &A::first_seen_ts), field("last_seen_ts", &A::last_seen_ts),
                         field("top_app", &A::top_app), field("top_app_category", &A::top_app_category),
                         field("top_apps", &A::top_apps), field("source_cluster_ids", &A::source_cluster_ids));
}

struct HourlySlot {
  std::string date;
  uint32_t hour = 0;
  SlotStatus status = SlotStatus::error;
  int64_t n_records = 0;
  std::optional<int32_t> k;  // clusters chosen; none when no clustering ran
  std::optional<double> silhouette;
  std::optional<int32_t> gap_cap_sec;
  double active_min = 0.0;
  std::vector<HourlyAnchor> anchors;  // rank order
  bool operator==(const HourlySlot&) const = default;
};
constexpr auto json_record(HourlySlot*) {
  using json::field;
  using S = HourlySlot;
  return json::record<S>("HourlySlot", field("date", &S::date), field("hour", &S::hour), field("status", &S::status),
                         field("n_records", &S::n_records), field("k", &S::k), field("silhouette", &S::silhouette),
                         field("gap_cap_sec", &S::gap_cap_sec), field("active_min", &S::active_min),
                         field("anchors", &S::anchors));
}

struct HourlyProblem {
  uint32_t hour = 0;
  std::string kind;  // "error" or "missing"
  int64_t attempts = 0;
  bool retryable = false;
  std::optional<int64_t> next_attempt_ts;  // present exactly when retryable
  std::optional<std::string> reason;       // why the last run failed, in the user's words
  bool operator==(const HourlyProblem&) const = default;
};
constexpr auto json_record(HourlyProblem*) {
  using json::field;
  using P = HourlyProblem;
  return json::record<P>("HourlyProblem", field("hour", &P::hour), field("kind", &P::kind),
                         field("attempts", &P::attempts), field("retryable", &P::retryable),
                         field("next_attempt_ts", &P::next_attempt_ts), field("reason", &P::reason));
}

}  // namespace app_lib::analytics::hourly

namespace app_lib::json {
// The slot as a generic value, for replies assembled member by member.
Value to_value_hourly_slot(const analytics::hourly::HourlySlot& slot);
}  // namespace app_lib::json
