#pragma once
// The benchmarks' year of analysed days in analytics.db: 365 UTC days from 2024-01-01, each with
// 80 blocks (08:00-18:40, 8 minutes each) in 15 clusters, the day's metrics, hourly productivity
// and slots for 08-18, and two anchors in each of the 10 hours 08-17. Written with raw inserts in
// one transaction (a few seconds), not through the day writers.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/db/analytics_db.h"
#include "base/local_time.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace bench_year {

using namespace app_lib;

inline constexpr std::int64_t kFirstDay = 1'704'067'200;  // 2024-01-01T00:00:00Z
inline constexpr int kDays = 365;
inline constexpr const char* kLastDate = "2024-12-30";  // day 365

// Day `day` (0-based) of the year; the process runs with TZ=UTC (see utc()).
inline std::string date_of(int day) { return local_time::format(kFirstDay + std::int64_t(day) * 86400, "%Y-%m-%d"); }
inline std::string at(const std::string& date, int sec) {
  return fmt::format("{}T{:02}:{:02}:{:02}", date, sec / 3600, sec / 60 % 60, sec % 60);
}
inline void must(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}
// Local time is UTC from here on, so the dates are UTC days.
inline void utc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

inline void seed(const std::filesystem::path& data_dir, const sqlite::KeySource& keys) {
  utc();
  auto c = analytics_db::open_db(data_dir, keys);
  must(bool(c), "open analytics.db");
  auto& conn = *c;
  const std::vector<std::string> apps = {"Quillpad", "Tern", "Mail", "Sheet", "Console", "Chat"};
  const std::vector<std::string> words = {"report",  "budget",  "review", "release", "schema",
                                          "invoice", "meeting", "draft",  "deploy",  "planning"};
  must(bool(sqlite::execute(conn, "BEGIN")), "begin");
  auto block = conn.prepare(
      "INSERT INTO activity_blocks (date, start_time, end_time, app, app_category, duration_sec, keywords, "
      "typing_ratio, browser_class, cluster_id, cluster_label) VALUES (?1, ?2, ?3, ?4, 'writing', 480, ?5, 0.3, "
      "'n/a', ?6, ?7)");
  auto cluster = conn.prepare(
      "INSERT INTO topic_clusters (id, date, label, block_ids, total_sec, apps) VALUES (?1, ?2, ?3, ?4, ?5, '[]')");
  auto metrics = conn.prepare(
      "INSERT INTO daily_metrics (date, total_sec, total_blocks, total_clusters, app_switches, switches_per_hour, "
      "estimated_lost_min, deep_work_count, deep_work_total_min, fragmentation_pct, avg_block_min, cat_time_json, "
      "top_apps_json, research_loop_json, deep_work_json, computed_at) VALUES (?1, 38400, 80, 15, ?2, ?3, 12.5, 2, "
      "?4, ?5, 8.0, '{}', '[[\"Quillpad\",9600],[\"Tern\",7200]]', '{}', "
      "'[{\"start\":\"09:00\",\"end\":\"10:20\",\"minutes\":80}]', 0)");
  auto hourly = conn.prepare(
      "INSERT INTO hourly_productivity (date, hour, total_sec, engaged_sec, deep_sec, block_count) VALUES "
      "(?1, ?2, 3600, 3000, ?3, 7)");
  auto slot = conn.prepare(
      "INSERT INTO hourly_slots (date, hour, status, n_records, active_min, attempts, created_at) VALUES "
      "(?1, ?2, 'ok', 700, 55.5, 1, 0)");
  auto anchor = conn.prepare(
      "INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, first_seen_ts, "
      "last_seen_ts, top_app, top_app_category, top_apps_json, source_cluster_ids_json) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, 0, 0, ?7, 'writing', '[\"Quillpad\",\"Tern\"]', ?8)");
  must(block && cluster && metrics && hourly && slot && anchor, "prepare");
  auto run = [](sqlite::Statement& st, auto&&... args) {
    st.reset();
    must(st.bind_all(args...) && st.run(), "insert");
  };
  std::mt19937 rng(11);
  int64_t cluster_id = 0;
  for (int d = 0; d < kDays; ++d) {
    const std::string date = date_of(d);
    const int64_t first_cluster = cluster_id + 1;
    for (int k = 0; k < 15; ++k) {
      const int64_t id = ++cluster_id;
      const std::string label = words[(d + k) % words.size()] + " " + words[(k * 3 + 1) % words.size()];
      run(*cluster, id, date, label, "[]", int64_t(480 * (80 / 15 + (k < 80 % 15 ? 1 : 0))));
    }
    for (int b = 0; b < 80; ++b) {
      const int start = 8 * 3600 + b * 480;
      const int64_t cid = first_cluster + b % 15;
      const std::string kw = fmt::format(R"(["{}","{}","Quarterly {}"])", words[rng() % words.size()],
                                         words[rng() % words.size()], words[rng() % words.size()]);
      run(*block, date, at(date, start), at(date, start + 480), apps[b % apps.size()], kw, cid,
          words[(d + b % 15) % words.size()]);
    }
    run(*metrics, date, int64_t(40 + d % 30), 4.0 + (d % 17) * 0.5, 60.0 + d % 45, 10.0 + d % 20);
    for (int h = 8; h < 19; ++h) {
      run(*hourly, date, int64_t(h), int64_t(h % 3 == 0 ? 1800 : 600));
      run(*slot, date, int64_t(h));
    }
    for (int h = 8; h < 18; ++h)
      for (int r = 1; r <= 2; ++r)
        run(*anchor, date, int64_t(h), int64_t(r), words[(h + r) % words.size()] + " work",
            "Worked on the " + words[(h * r) % words.size()] + " of the quarter", 20.0 + r, apps[h % apps.size()],
            fmt::format("[{},{}]", first_cluster + h % 15, first_cluster + (h + r) % 15));
  }
  must(bool(sqlite::execute(conn, "COMMIT")), "commit");
}

}  // namespace bench_year
