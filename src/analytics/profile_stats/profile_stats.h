#pragma once
// The profile page's numbers, computed from the stored day analyses: the heat map of productive
// hours, the trend of four day metrics, the newest analysed day against the days before it (the
// baseline) and the kind of work the user does. Also the split of a day's activity blocks into
// per-hour totals, which the day analysis stores as the rows the heat map reads.
//
// Everything here only reads, on the caller's connection; nothing is logged or kept between calls.
// Analysed dates are the days with a daily_metrics row; "YYYY-MM-DD" texts compare in calendar order.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/day_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::phase3 {

// "engaged_pct", "deep_work_min", "switches_per_hour" and "fragmentation_pct" over the newest
// `days` analysed days; a metric with fewer than two points is left out.
Res<std::map<std::string, types::MetricTrend>> compute_trends(sqlite::Connection& conn, uint32_t days);

// The five rows "Engagement", "Deep work", "Switches/hr", "Fragmentation", "Lost time" of the
// target date against the mean of at most `norm_days` analysed dates before it; empty when the
// target has no metrics or no earlier date has any.
Res<std::vector<types::MetricDiff>> compute_baseline(sqlite::Connection& conn, std::string_view target_date,
                                                     uint64_t norm_days);

// The work profile over the newest `days` analysed days ("universal" with zeros when there are none).
Res<types::WorkProfileSummary> compute_work_profile(sqlite::Connection& conn, uint32_t days);

// The whole page: the work profile, trends and baseline over the newest `days` analysed days, and
// the heat map of the `days` local calendar days ending today.
Res<types::ProfileData> compute_profile_data(sqlite::Connection& conn, uint32_t days,
                                             const Clock& clock = system_clock());

// Per-hour totals of one day's blocks ("%Y-%m-%dT%H:%M:%S" local times), one cell per hour some
// block touched, sorted by hour, each carrying `date`. A block counts once in every hour it touches.
std::vector<types::HeatmapCell> compute_hourly_from_blocks(const std::vector<types::ActivityBlock>& blocks,
                                                           const std::set<int64_t>& deep_cluster_ids,
                                                           std::string_view date,
                                                           const std::vector<std::string>& non_work_categories);

}  // namespace app_lib::analytics::phase3
