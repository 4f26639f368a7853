#pragma once
// The day's summary as the model returns it, its archetype, and the stored summary sent to the
// front end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace app_lib::analytics::daily_summary {

struct Archetype {
  std::string title;
  std::vector<std::string> tags;
  std::string description;
  bool operator==(const Archetype&) const = default;
};
constexpr auto json_record(Archetype*) {
  using json::field;
  return json::record<Archetype>("Archetype", field("title", &Archetype::title), field("tags", &Archetype::tags),
                                 field("description", &Archetype::description));
}

// The model's reply; read only.
struct DailySummary {
  std::vector<std::string> bullets;
  Archetype archetype;
  std::string reasoning;  // empty when absent; never stored
  std::string main_insight;
  std::optional<std::string> main_open_question;
  bool operator==(const DailySummary&) const = default;
};
constexpr auto json_record(DailySummary*) {
  using json::field;
  using D = DailySummary;
  return json::record<D>("DailySummary", field("bullets", &D::bullets), field("archetype", &D::archetype),
                         field("reasoning", &D::reasoning).or_default(), field("main_insight", &D::main_insight),
                         field("main_open_question", &D::main_open_question).or_default());
}

// The reply of get_daily_summary, built from a daily_narrative row; written only.
struct StoredDailySummary {
  std::vector<std::string> bullets;
  std::optional<Archetype> archetype;
  int64_t computed_at = 0;
  std::optional<std::string> main_insight;
  std::optional<std::string> main_open_question;
  bool operator==(const StoredDailySummary&) const = default;
};
constexpr auto json_record(StoredDailySummary*) {
  using json::field;
  using S = StoredDailySummary;
  return json::record<S>("StoredDailySummary", field("bullets", &S::bullets), field("archetype", &S::archetype),
                         field("computed_at", &S::computed_at), field("main_insight", &S::main_insight),
                         field("main_open_question", &S::main_open_question));
}

// The get_daily_summary reply built from a daily_narrative row: an unreadable bullet list counts
// as empty, an unreadable archetype as none, an empty text column as none. None (the reply null)
// when the row has no bullets and no readable archetype.
std::optional<StoredDailySummary> stored_summary_from_row(std::string_view bullets_json,
                                                          std::optional<std::string_view> archetype_json,
                                                          int64_t computed_at, std::optional<std::string> main_insight,
                                                          std::optional<std::string> main_open_question);

}  // namespace app_lib::analytics::daily_summary

namespace app_lib::json {
// The archetype_json column of a daily summary.
Res<analytics::daily_summary::Archetype> parse_archetype(std::string_view text);
// The model's reply: the summary and its archetype must be JSON objects (a record also reads from
// an array by position, which no reply means), with the members' own types.
Res<analytics::daily_summary::DailySummary> read_daily_summary(const Value& reply);
}  // namespace app_lib::json
