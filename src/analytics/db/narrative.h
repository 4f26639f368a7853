#pragma once
// The day's written outputs in analytics.db: the daily summary and the coaching report (one
// daily_narrative row per day, each writer owning its own columns), the single work profile, and
// the insight of a period.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

struct StoredDailySummary {
  std::string bullets_json;
  std::optional<std::string> archetype_json;
  int64_t summary_hours_count = 0;
  int64_t computed_at = 0;
  std::optional<std::string> main_insight;
  std::optional<std::string> main_open_question;
  bool operator==(const StoredDailySummary&) const = default;
};

struct StoredWorkProfile {
  std::string latest_date;
  int32_t days_count = 0;
  std::string profile_json;
  bool operator==(const StoredWorkProfile&) const = default;
};

// Writes the summary columns of the day's row (creating it), leaving the coaching text alone.
Res<void> save_daily_summary(sqlite::Connection& conn, std::string_view date, std::string_view bullets_json,
                             std::string_view archetype_json, int64_t summary_hours_count,
                             const std::optional<std::string>& main_insight,
                             const std::optional<std::string>& main_open_question, const Clock& clock = system_clock());
// Absent when the day has no row or its row holds no summary (bullets empty or "[]" and no
// archetype).
Res<std::optional<StoredDailySummary>> load_daily_summary(sqlite::Connection& conn, std::string_view date);
// Days that have a summary, newest first; a negative limit lists all.
Res<std::vector<std::string>> list_recent_summary_dates(sqlite::Connection& conn, int64_t limit);

// Writes the coaching text of the day's row (creating it), leaving the summary alone.
Res<void> save_coaching_output(sqlite::Connection& conn, std::string_view date, std::string_view coaching,
                               const Clock& clock = system_clock());
Res<std::optional<std::string>> load_coaching_output(sqlite::Connection& conn, std::string_view date);

// The work profile is kept per period: one row for each number of analysed days it covers, all
// up to the same newest analysed day. Saving replaces the row of its period and drops the rows of
// an older newest day, all or nothing.
Res<void> save_work_profile(sqlite::Connection& conn, std::string_view latest_date, int32_t days_count,
                            std::string_view profile_json, const Clock& clock = system_clock());
// The stored profile over `days_count` analysed days, if any.
Res<std::optional<StoredWorkProfile>> load_work_profile(sqlite::Connection& conn, int32_t days_count);

Res<void> save_period_insight(sqlite::Connection& conn, std::string_view scope, std::string_view period_from,
                              std::string_view period_to, std::string_view content_md,
                              const Clock& clock = system_clock());
Res<std::optional<std::string>> load_period_insight(sqlite::Connection& conn, std::string_view scope,
                                                    std::string_view period_from, std::string_view period_to);

}  // namespace app_lib::analytics_db
