#include "analytics/day_records.h"

namespace app_lib::analytics::types {

MetricsRangeItem metrics_range_item(const DailyMetrics& m) {
  return {m.date, m.total_sec > 7199, m.deep_work_total_min, m.switches_per_hour, m.fragmentation_pct};
}

std::string AnalyticsProgress::write_json() const { return json::to_text(*this); }

}  // namespace app_lib::analytics::types

namespace app_lib::json {

Res<std::vector<analytics::types::DeepWorkSession>> parse_deep_work_session_list(std::string_view text) {
  return from_text<std::vector<analytics::types::DeepWorkSession>>(text);
}

Res<analytics::types::ResearchLoop> parse_research_loop(std::string_view text) {
  return from_text<analytics::types::ResearchLoop>(text);
}

Res<std::optional<analytics::types::ResearchLoop>> parse_optional_research_loop(std::string_view text) {
  return from_text<std::optional<analytics::types::ResearchLoop>>(text);
}

}  // namespace app_lib::json
