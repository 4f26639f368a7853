#pragma once
// A period insight: a short Markdown text in which the model explains what a week's or a month's
// per-day metrics ("metrics") or hour-by-weekday heat map ("heatmap") say about the user's work
// style. Asked once per call, stored per (scope, from, to), the later answer replacing the earlier.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "analytics/day_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::period_insight {

struct Deps {
  std::filesystem::path data_dir;
  const sqlite::KeySource* keys = nullptr;  // null: the keyring's
  auth::Context llm{};
  const Clock* clock = nullptr;  // the row's computed_at; null: the system clock
};

// The insight text, or the first failure (an LlmError kept as the payload).
Res<std::string> generate(const Deps& deps, std::string_view scope, std::string_view from, std::string_view to);

// round(x × 10) / 10, halves away from zero.
double round1(double x);
// 0..100: half deep work (240 min or more: 100), 0.3 calm switching (20 per hour or more: 0),
// 0.2 unbroken time (60 % fragmentation or more: 0), rounded half away from zero.
std::int64_t focus_score(const types::DailyMetrics& m);
// The user texts of the two scopes; the metrics one is empty when no row has time.
std::string metrics_user_text(std::string_view from, std::string_view to, const std::vector<types::DailyMetrics>& rows,
                              const std::set<std::string>& non_work);
std::string heatmap_user_text(std::string_view from, std::string_view to, const std::vector<types::HeatmapCell>& rows);

extern const std::string_view kMetricsPrompt;
extern const std::string_view kHeatmapPrompt;

}  // namespace app_lib::analytics::period_insight
