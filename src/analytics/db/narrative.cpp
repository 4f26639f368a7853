#include "analytics/db/narrative.h"

#include <limits>

#include "sqlite/savepoint.h"

namespace app_lib::analytics_db {

namespace {

// The one rule of "this row holds a summary", shared by the loader and the date list.
constexpr const char* kHasSummary =
    "((bullets_json IS NOT NULL AND bullets_json <> '' AND bullets_json <> '[]') "
    "OR (archetype_json IS NOT NULL AND archetype_json <> ''))";

template <class T>
Res<std::optional<T>> single_text(sqlite::Connection& conn, std::string_view sql, auto&&... args) {
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(args...); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return std::optional<T>{};
  return st->column_opt_text(0);
}

}  // namespace

Res<void> save_daily_summary(sqlite::Connection& conn, std::string_view date, std::string_view bullets_json,
                             std::string_view archetype_json, int64_t summary_hours_count,
                             const std::optional<std::string>& main_insight,
                             const std::optional<std::string>& main_open_question, const Clock& clock) {
  // One statement: a coaching row written meanwhile is updated, never replaced or collided with.
  auto r = sqlite::execute(
      conn,
      "INSERT INTO daily_narrative (date, bullets_json, archetype_json, summary_hours_count, computed_at, "
      "main_insight, main_open_question) VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(date) DO UPDATE SET bullets_json = excluded.bullets_json, "
      "archetype_json = excluded.archetype_json, summary_hours_count = excluded.summary_hours_count, "
      "computed_at = excluded.computed_at, main_insight = excluded.main_insight, "
      "main_open_question = excluded.main_open_question",
      bullets_json, archetype_json, summary_hours_count, clock.unix_seconds(), main_insight, main_open_question, date);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::optional<StoredDailySummary>> load_daily_summary(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(std::string("SELECT bullets_json, archetype_json, summary_hours_count, computed_at, "
                                     "main_insight, main_open_question, ") +
                         kHasSummary + " FROM daily_narrative WHERE date = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row || st->column_int64(6) == 0) return std::optional<StoredDailySummary>{};
  if (st->is_null(0) || st->is_null(2) || st->is_null(3)) return fail("NULL in required daily_narrative column");
  StoredDailySummary s;
  s.bullets_json = st->column_text(0);
  s.archetype_json = st->column_opt_text(1);
  s.summary_hours_count = st->column_int64(2);
  s.computed_at = st->column_int64(3);
  s.main_insight = st->column_opt_text(4);
  s.main_open_question = st->column_opt_text(5);
  return std::optional<StoredDailySummary>(std::move(s));
}

Res<std::vector<std::string>> list_recent_summary_dates(sqlite::Connection& conn, int64_t limit) {
  auto st = conn.prepare(std::string("SELECT date FROM daily_narrative WHERE ") + kHasSummary +
                         " ORDER BY date DESC LIMIT ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, limit); !b) return sqlite::fail_db(std::move(b));
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    if (st->is_null(0)) return fail("daily_narrative row without a date");
    out.push_back(st->column_text(0));
  }
  return out;
}

Res<void> save_coaching_output(sqlite::Connection& conn, std::string_view date, std::string_view coaching,
                               const Clock& clock) {
  // One statement; an existing row keeps its summary and its computed_at.
  auto r = sqlite::execute(conn,
                           "INSERT INTO daily_narrative (date, bullets_json, coaching_json, computed_at) "
                           "VALUES (?1, '[]', ?2, ?3) "
                           "ON CONFLICT(date) DO UPDATE SET coaching_json = excluded.coaching_json",
                           date, coaching, clock.unix_seconds());
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::optional<std::string>> load_coaching_output(sqlite::Connection& conn, std::string_view date) {
  return single_text<std::string>(conn, "SELECT coaching_json FROM daily_narrative WHERE date = ?1", date);
}

Res<void> save_work_profile(sqlite::Connection& conn, std::string_view latest_date, int32_t days_count,
                            std::string_view profile_json, const Clock& clock) {
  const int64_t now = clock.unix_seconds();
  return sqlite::in_savepoint(conn, "save_work_profile", [&]() -> Res<void> {
    if (auto d = sqlite::execute(conn, "DELETE FROM work_profile WHERE days_count = ?1 OR latest_date <> ?2",
                                 static_cast<int64_t>(days_count), latest_date);
        !d)
      return sqlite::fail_db(std::move(d));
    auto r = sqlite::execute(
        conn, "INSERT INTO work_profile (computed_at, latest_date, days_count, profile_json) VALUES (?1, ?2, ?3, ?4)",
        now, latest_date, static_cast<int64_t>(days_count), profile_json);
    if (!r) return sqlite::fail_db(std::move(r));
    return {};
  });
}

Res<std::optional<StoredWorkProfile>> load_work_profile(sqlite::Connection& conn, int32_t days_count) {
  auto st = conn.prepare(
      "SELECT latest_date, days_count, profile_json FROM work_profile WHERE days_count = ?1 LIMIT 1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, static_cast<int64_t>(days_count)); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return std::optional<StoredWorkProfile>{};
  if (st->is_null(0) || st->is_null(1) || st->is_null(2)) return fail("NULL in required work_profile column");
  const int64_t days = st->column_int64(1);
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
    return fail("work_profile.days_count out of range");
  return std::optional<StoredWorkProfile>(
      StoredWorkProfile{st->column_text(0), static_cast<int32_t>(days), st->column_text(2)});
}

Res<void> save_period_insight(sqlite::Connection& conn, std::string_view scope, std::string_view period_from,
                              std::string_view period_to, std::string_view content_md, const Clock& clock) {
  auto r = sqlite::execute(conn,
                           "INSERT INTO period_insights (scope, period_from, period_to, content_md, computed_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(scope, period_from, period_to) DO UPDATE SET "
                           "content_md = excluded.content_md, computed_at = excluded.computed_at",
                           scope, period_from, period_to, content_md, clock.unix_seconds());
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::optional<std::string>> load_period_insight(sqlite::Connection& conn, std::string_view scope,
                                                    std::string_view period_from, std::string_view period_to) {
  return single_text<std::string>(
      conn, "SELECT content_md FROM period_insights WHERE scope = ?1 AND period_from = ?2 AND period_to = ?3", scope,
      period_from, period_to);
}

}  // namespace app_lib::analytics_db
