#pragma once
// Command bodies over analytics.db: metrics over a range of days, stored period insights, today's
// anchors, goals, episodes and their open questions, and the entity list.
//
// Each body opens its own connection through `open` (so a failing open is the reply) and answers
// the compact JSON reply, or an error whose message is the reply text. The caller copies the data
// folder out of the worker configuration and builds `open` from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/daily_image/daily_image.h"
#include "analytics/day_records.h"
#include "analytics/goal_agent/goal_records.h"
#include "analytics/hourly/hour_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::commands {

using OpenDb = std::function<Res<sqlite::Connection>()>;

// ---- the main window's day and overview reads ----
Res<std::optional<analytics::hourly::HourlySlot>> get_hourly_slot(const OpenDb& open, std::string_view date,
                                                                  uint32_t hour);
Res<std::vector<std::string>> get_analyzed_dates(const OpenDb& open);
Res<std::optional<types::DailyAnalytics>> get_daily_analytics(const OpenDb& open, std::string_view date);
Res<std::vector<analytics::hourly::HourlyAnchor>> get_hourly_anchors(const OpenDb& open, std::string_view date);
Res<std::string> get_coaching_output(const OpenDb& open, std::string_view date);
// The last min(days, 90) local days ending today, oldest first, `data` null for days without
// metrics; read with one range query.
Res<std::string> get_historical_metrics(const OpenDb& open, uint32_t days, const Clock& clock = system_clock());
// The profile page over `days` days. While the stored work profile was computed for the newest
// analysed date it is reused, with the heat map of the analysed days it covers and fresh trends and
// baseline (each empty when its read fails); otherwise the whole page is computed and its profile
// stored for the next call (a failed store only costs a recomputation).
Res<std::string> get_profile_data(const OpenDb& open, uint32_t days, const Clock& clock = system_clock());
// Hours of `date` below the cutoff (the current local hour today, else 24) whose slot ended in
// "error" or that have captured records but no slot, by hour. `open_records` failing, like its
// query, only means no hour counts as captured. `next_run` is the Unix time of the next hourly run.
Res<std::string> get_hourly_problems(const OpenDb& open, const OpenDb& open_records, std::string_view date,
                                     int64_t next_run, const Clock& clock = system_clock());
// null for a day without bullets and without a readable archetype.
Res<std::string> get_daily_summary(const OpenDb& open, std::string_view date);

// Days `from`..`to` (inclusive, "%Y-%m-%d") that have stored metrics, ascending, read with one
// range query. Bad dates and a reversed range fail before the database is opened.
Res<std::string> get_metrics_range(const OpenDb& open, std::string_view from, std::string_view to);
// The stored Markdown text of the exact key, or null.
Res<std::string> get_period_insight(const OpenDb& open, std::string_view scope, std::string_view from,
                                    std::string_view to);
// Every anchor of the current local day, by first_seen_ts then rank.
Res<std::vector<analytics::hourly::HourlyAnchor>> get_todays_anchors(const OpenDb& open,
                                                                     const Clock& clock = system_clock());

// Days with goals, newest first; a failing query is an error.
Res<std::vector<std::string>> list_goal_dates(const OpenDb& open);
Res<std::vector<goal_agent::GoalItem>> load_goals(const OpenDb& open, std::string_view date);
// Replaces the day's goals in one transaction.
Res<std::string> save_goals(const OpenDb& open, std::string_view date, const std::vector<goal_agent::GoalItem>& goals);
// Appends one new goal per suggestion (all or none) and answers the day's whole list.
Res<std::vector<goal_agent::GoalItem>> append_goal_suggestions(
    const OpenDb& open, std::string_view date, const std::vector<goal_agent::GoalSuggestion>& suggestions,
    const Clock& clock = system_clock());

Res<std::string> list_expansion_dates(const OpenDb& open);
// At most 50 hits; a query without words, or under two bytes after trimming, answers [] without
// opening anything. A cancelled token
// stops the search.
Res<std::string> search_expansions(const OpenDb& open, std::string_view query,
                                   const CancellationToken& cancel = CancellationToken::none());
// Marks the question resolved on the episode; clearing removes the day's marks of that question,
// since the day view shows a question resolved when any episode of the day holds a mark.
Res<std::string> toggle_question_resolved(const OpenDb& open, std::string_view date, uint32_t hour, int64_t anchor_rank,
                                          std::string_view question_text, bool resolved,
                                          const Clock& clock = system_clock());

struct EntitiesSummaryArgs {
  std::optional<std::string> sort{};  // "popular", else most recent first
  std::optional<std::string> entity_type{};
  std::optional<std::string> search{};
  std::optional<uint64_t> limit{};   // bounded to 1..500, default 200
  std::optional<uint64_t> offset{};  // default 0; clamped to the largest signed 64-bit value
};
Res<std::string> list_entities_summary(const OpenDb& open, const EntitiesSummaryArgs& args);

// Names mentioned in ok episodes of the date range; limit default 20, bounded to 1..100.
Res<std::string> top_entities_for_range(const OpenDb& open, std::string_view start_date, std::string_view end_date,
                                        std::optional<int64_t> limit);
// Episode mentions of the name (any letter case), newest first; voice notes are not part of it.
Res<std::string> entity_mentions(const OpenDb& open, std::string_view name);

// ---- the day's picture ----
// The stored record of today's picture after generating it when missing; the error's display
// ("local: …", "backend: …") as the failure.
Res<std::string> daily_image_generate(const daily_image::Deps& deps);
// The record of `date`, or null (also for a date that is not one).
Res<std::string> daily_image_get(const daily_image::Deps& deps, std::string_view date);
// The PNG of `date` as a Base64 JSON string: from its file when that is a regular file below
// <data>/daily_images/ that opens, else from the stored blob; "no image for date" without either.
Res<std::string> daily_image_read_png(const daily_image::Deps& deps, std::string_view date);

}  // namespace app_lib::analytics::commands
