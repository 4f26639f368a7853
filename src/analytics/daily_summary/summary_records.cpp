#include "analytics/daily_summary/summary_records.h"

namespace app_lib::analytics::daily_summary {

std::optional<StoredDailySummary> stored_summary_from_row(std::string_view bullets_json,
                                                          std::optional<std::string_view> archetype_json,
                                                          int64_t computed_at, std::optional<std::string> main_insight,
                                                          std::optional<std::string> main_open_question) {
  StoredDailySummary s;
  s.bullets = json::parse_text_list(bullets_json);
  if (archetype_json && !archetype_json->empty()) {
    if (auto a = json::parse_archetype(*archetype_json)) s.archetype = std::move(a).value();
  }
  if (s.bullets.empty() && !s.archetype) return std::nullopt;
  s.computed_at = computed_at;
  if (main_insight && !main_insight->empty()) s.main_insight = std::move(main_insight);
  if (main_open_question && !main_open_question->empty()) s.main_open_question = std::move(main_open_question);
  return s;
}

}  // namespace app_lib::analytics::daily_summary

namespace app_lib::json {

Res<analytics::daily_summary::Archetype> parse_archetype(std::string_view text) {
  return from_text<analytics::daily_summary::Archetype>(text);
}

Res<analytics::daily_summary::DailySummary> read_daily_summary(const Value& reply) {
  if (!reply.is_object()) return unexpected(err::invalid_type(err::found_value(reply), "struct DailySummary"));
  if (const Value* a = reply.find("archetype"); a && !a->is_object())
    return unexpected(err::invalid_type(err::found_value(*a), "struct Archetype"));
  return from_value<analytics::daily_summary::DailySummary>(reply);
}

}  // namespace app_lib::json
