#pragma once
// One day's analysis result in analytics.db (blocks, clusters, metrics, hourly productivity), the
// embedding cache and the keyboard samples, with their day and range readers.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/day_records.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

using analytics::types::ActivityBlock;
using analytics::types::DailyAnalytics;
using analytics::types::DailyMetrics;
using analytics::types::DeepWorkSession;
using analytics::types::HeatmapCell;
using analytics::types::TopicCluster;

// Float vectors as blobs: each float's 4 little-endian IEEE-754 bytes, in order, no header. The
// reader ignores 1 to 3 trailing bytes.
std::vector<uint8_t> encode_f32_blob(std::span<const float> v);
std::vector<float> decode_f32_blob(std::span<const uint8_t> blob);

struct KeyboardWindow {
  int64_t timestamp_ms = 0;
  int64_t keystrokes = 0;
  double interval_sec = 0.0;
  bool operator==(const KeyboardWindow&) const = default;
};

// Replace-style writers: the day's rows are replaced as a whole or not at all. Blocks and clusters
// get their new row identifiers written back into `id`.
Res<void> save_blocks(sqlite::Connection& conn, std::string_view date, std::vector<ActivityBlock>& blocks);
Res<void> save_clusters(sqlite::Connection& conn, std::string_view date, std::vector<TopicCluster>& clusters);
Res<void> save_hourly_productivity(sqlite::Connection& conn, std::string_view date,
                                   const std::vector<HeatmapCell>& cells);

Res<void> save_embeddings(sqlite::Connection& conn, std::string_view date,
                          const std::vector<std::pair<std::string, std::vector<float>>>& embeddings,
                          const Clock& clock = system_clock());
Res<std::map<std::string, std::vector<float>>> get_cached_embeddings(sqlite::Connection& conn, std::string_view date);
// Deletes embeddings of days more than 60 days before today (local time).
Res<void> cleanup_old_embeddings(sqlite::Connection& conn, const Clock& clock = system_clock());
// Whether the day's metrics were computed at or after `min_computed_at`; false on any failure.
bool is_cache_valid(sqlite::Connection& conn, std::string_view date, int64_t min_computed_at);

// `computed_at`: the newest record timestamp the analysis read, so that a record captured while
// it ran makes the day stale (is_cache_valid).
Res<void> save_daily_metrics(sqlite::Connection& conn, std::string_view date, const DailyMetrics& metrics,
                             const std::vector<DeepWorkSession>& deep_work, int64_t computed_at);
Res<std::optional<DailyMetrics>> load_daily_metrics_only(sqlite::Connection& conn, std::string_view date);
Res<std::optional<DailyAnalytics>> load_daily_analytics(sqlite::Connection& conn, std::string_view date);
// Whole minutes of the day's total_sec; none on a missing row or any failure.
std::optional<int64_t> get_today_total_min(sqlite::Connection& conn, std::string_view date);
// Newest first; never fails.
std::vector<std::string> list_analyzed_dates(sqlite::Connection& conn);
Res<std::vector<KeyboardWindow>> get_keyboard_windows(sqlite::Connection& conn, std::string_view date);
// Stores one keystroke sample of the day.
Res<void> insert_keyboard_window(sqlite::Connection& conn, std::string_view date, const KeyboardWindow& window);
// Both ends included, oldest first; NULL numbers read as 0.
Res<std::vector<DailyMetrics>> load_daily_metrics_range(sqlite::Connection& conn, std::string_view from,
                                                        std::string_view to);
Res<std::vector<HeatmapCell>> load_hourly_productivity_range(sqlite::Connection& conn, std::string_view from,
                                                             std::string_view to);

}  // namespace app_lib::analytics_db
