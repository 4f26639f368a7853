#pragma once
// Analysed hours in analytics.db: one hourly_slots row per date and hour (how the analysis ended,
// how often it was attempted) and the hour's ranked anchors, replaced together.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/hourly/hour_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

using analytics::hourly::HourlyAnchor;
using analytics::hourly::HourlySlot;

struct HourSlotState {
  uint32_t hour = 0;
  std::string status;  // as stored
  int64_t attempts = 0;
  bool analysed = false;  // as is_hour_analyzed says
  std::string reason;     // why the last run failed, in the user's words; empty after a result
  bool operator==(const HourSlotState&) const = default;
};

// What a save does to the hour's count of failed attempts.
enum class AttemptEffect {
  by_status,    // error and no_llm add one, every other status clears the count
  failed,       // adds one
  not_counted,  // leaves the count: the run failed for want of a service, not for the hour
};

struct AnchorSummaryRow {
  uint32_t hour = 0;
  int64_t rank = 0;
  std::string activity_label;
  std::string activity_summary;
  double duration_min = 0.0;
  std::string top_app;
  std::string top_app_category;
  bool operator==(const AnchorSummaryRow&) const = default;
};

// Replaces the slot row and the hour's anchors in one immediate transaction, with the failed
// attempts counted as `effect` says and `reason` kept with the row; after a failure the previous
// row and anchors are unchanged.
Res<void> save_hourly_slot(sqlite::Connection& conn, const HourlySlot& slot, const Clock& clock = system_clock(),
                           AttemptEffect effect = AttemptEffect::by_status, std::string_view reason = {});
// A failed run's slot, unless the hour already counts as analysed: a good hour is never replaced
// by a worse one. False when the analysed slot was kept.
Res<bool> save_failed_slot(sqlite::Connection& conn, const HourlySlot& slot, const Clock& clock, AttemptEffect effect,
                           std::string_view reason);
Res<std::optional<HourlySlot>> load_hourly_slot(sqlite::Connection& conn, std::string_view date, uint32_t hour);
// True for a stored "sparse", and for "ok" with at least one anchor that is not the placeholder of
// an undescribed cluster; false otherwise (an "ok" hour without a usable anchor is tried again)
// and on any failure.
bool is_hour_analyzed(sqlite::Connection& conn, std::string_view date, uint32_t hour);
// 0 for a missing row and on any failure.
int64_t hour_attempt_count(sqlite::Connection& conn, std::string_view date, uint32_t hour);
// Rows that cannot be read are skipped; a failure while stepping ends the list.
Res<std::vector<HourSlotState>> load_day_slot_states(sqlite::Connection& conn, std::string_view date);
// With an hour: that hour's anchors by rank; without: the day's by first_seen_ts, then rank.
Res<std::vector<HourlyAnchor>> load_anchors(sqlite::Connection& conn, std::string_view date,
                                            std::optional<uint32_t> hour);
// One anchor row read by column name (no date column: the anchor takes `date`).
Res<HourlyAnchor> map_anchor_row(const sqlite::Statement& st, std::string_view date);
Res<std::vector<AnchorSummaryRow>> load_anchors_for_date(sqlite::Connection& conn, std::string_view date);
Res<std::vector<std::string>> list_anchor_dates(sqlite::Connection& conn);
Res<int64_t> count_anchor_hours(sqlite::Connection& conn, std::string_view date);

}  // namespace app_lib::analytics_db
