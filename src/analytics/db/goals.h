#pragma once
// A day's goals in analytics.db, in display order, and the one-time import of the old per-day
// goals files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/goal_agent/goal_records.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

using analytics::goal_agent::GoalAnalysis;
using analytics::goal_agent::GoalItem;

Res<std::vector<GoalItem>> load_goals(sqlite::Connection& conn, std::string_view date);
// Replaces the day's list; all or nothing.
Res<void> save_goals(sqlite::Connection& conn, std::string_view date, const std::vector<GoalItem>& goals);
// Adds after the day's last goal; all or nothing (an id already used that day fails the call).
Res<void> append_goals(sqlite::Connection& conn, std::string_view date, const std::vector<GoalItem>& goals);
// Newest first; a day key that is not text is skipped. A failing query is an error, so that a
// broken table is not shown as "no goals".
Res<std::vector<std::string>> list_goal_dates(sqlite::Connection& conn);
// Succeeds also when the day has no such goal.
Res<void> update_goal_analysis(sqlite::Connection& conn, std::string_view date, std::string_view goal_id,
                               std::string_view status, const GoalAnalysis& analysis);

// Imports <data_dir>/goals/<day>.json once, then records "goals_json_import". Only the marker
// insert can fail the call; the files stay on disk.
Res<void> import_goals_json_once(sqlite::Connection& conn, const std::filesystem::path& data_dir);

}  // namespace app_lib::analytics_db
