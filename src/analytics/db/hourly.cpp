#include "analytics/db/hourly.h"

#include "sqlite/savepoint.h"

namespace app_lib::analytics_db {

namespace {

using analytics::hourly::slot_status_from_text;
using analytics::hourly::slot_status_text;

using analytics::hourly::SlotStatus;

constexpr const char* kAnalysedSql =
    "SELECT s.status = 'sparse' OR (s.status = 'ok' AND EXISTS (SELECT 1 FROM hourly_anchors a WHERE a.date = s.date "
    "AND a.hour = s.hour AND a.activity_summary <> ?3)) FROM hourly_slots s WHERE s.date = ?1 AND s.hour = ?2";

Res<void> save_slot_body(sqlite::Connection& conn, const HourlySlot& slot, int64_t now, AttemptEffect effect,
                         std::string_view reason) {
  const int64_t hour = slot.hour;
  int64_t previous = 0;
  if (auto prev = sqlite::query_int64(conn, "SELECT attempts FROM hourly_slots WHERE date = ?1 AND hour = ?2",
                                      slot.date, hour);
      prev && prev->has_value())
    previous = **prev;
  if (effect == AttemptEffect::by_status)
    effect = slot.status == SlotStatus::error || slot.status == SlotStatus::no_llm ? AttemptEffect::failed
                                                                                   : AttemptEffect::not_counted;
  // Only failures are counted: a result clears the count.
  const bool result = slot.status == SlotStatus::ok || slot.status == SlotStatus::sparse ||
                      slot.status == SlotStatus::empty;
  const int64_t attempts = effect == AttemptEffect::failed ? previous + 1 : result ? 0 : previous;
  const std::optional<std::string> stored_reason = reason.empty() || result
                                                       ? std::nullopt
                                                       : std::optional<std::string>(std::string(reason));

  auto to64 = [](const std::optional<int32_t>& v) -> std::optional<int64_t> {
    if (!v) return std::nullopt;
    return int64_t{*v};
  };
  if (auto r = sqlite::execute(conn,
                               "INSERT OR REPLACE INTO hourly_slots (date, hour, status, n_records, k, silhouette, "
                               "gap_cap_sec, active_min, attempts, created_at, reason) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                               slot.date, hour, slot_status_text(slot.status), slot.n_records, to64(slot.k),
                               slot.silhouette, to64(slot.gap_cap_sec), slot.active_min, attempts, now, stored_reason);
      !r)
    return sqlite::fail_db(std::move(r));
  if (auto r = sqlite::execute(conn, "DELETE FROM hourly_anchors WHERE date = ?1 AND hour = ?2", slot.date, hour); !r)
    return sqlite::fail_db(std::move(r));
  auto st = conn.prepare(
      "INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, first_seen_ts, "
      "last_seen_ts, top_app, top_app_category, top_apps_json, source_cluster_ids_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!st) return sqlite::fail_db(std::move(st));
  for (const auto& a : slot.anchors) {
    st->reset();
    if (auto b = st->bind_all(a.date, int64_t{a.hour}, int64_t{a.rank}, a.activity_label, a.activity_summary,
                              a.duration_min, a.first_seen_ts, a.last_seen_ts, a.top_app, a.top_app_category,
                              json::write_text_list(a.top_apps), json::to_text(a.source_cluster_ids));
        !b)
      return sqlite::fail_db(std::move(b));
    if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
  }
  return {};
}

}  // namespace

Res<void> save_hourly_slot(sqlite::Connection& conn, const HourlySlot& slot, const Clock& clock, AttemptEffect effect,
                           std::string_view reason) {
  // The attempt count is read under the write lock, so two saves cannot both write the same count.
  return sqlite::in_write_transaction(conn, "save_hourly_slot",
                                      [&] { return save_slot_body(conn, slot, clock.unix_seconds(), effect, reason); });
}

Res<bool> save_failed_slot(sqlite::Connection& conn, const HourlySlot& slot, const Clock& clock, AttemptEffect effect,
                           std::string_view reason) {
  bool saved = false;
  auto r = sqlite::in_write_transaction(conn, "save_failed_slot", [&]() -> Res<void> {
    // Checked under the write lock, so a result saved meanwhile by another run is kept too.
    if (is_hour_analyzed(conn, slot.date, slot.hour)) return {};
    saved = true;
    return save_slot_body(conn, slot, clock.unix_seconds(), effect, reason);
  });
  if (!r) return unexpected(std::move(r).error());
  return saved;
}

Res<std::optional<HourlySlot>> load_hourly_slot(sqlite::Connection& conn, std::string_view date, uint32_t hour) {
  auto st = conn.prepare(
      "SELECT status, n_records, k, silhouette, gap_cap_sec, active_min FROM hourly_slots "
      "WHERE date = ?1 AND hour = ?2");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date, int64_t{hour}); !b) return sqlite::fail_db(std::move(b));
  auto row = st->step();
  if (!row) return sqlite::fail_db(std::move(row));
  if (!*row) return std::optional<HourlySlot>{};
  if (st->is_null(0) || st->is_null(1) || st->is_null(5)) return fail("NULL in required hourly_slots column");
  HourlySlot s;
  s.date = std::string(date);
  s.hour = hour;
  s.status = slot_status_from_text(st->column_text(0));
  s.n_records = st->column_int64(1);
  if (!st->is_null(2)) s.k = static_cast<int32_t>(st->column_int64(2));
  if (!st->is_null(3)) s.silhouette = st->column_double(3);
  if (!st->is_null(4)) s.gap_cap_sec = static_cast<int32_t>(st->column_int64(4));
  s.active_min = st->column_double(5);
  auto anchors = load_anchors(conn, date, hour);
  if (!anchors) return unexpected(std::move(anchors).error());
  s.anchors = std::move(*anchors);
  return std::optional<HourlySlot>(std::move(s));
}

bool is_hour_analyzed(sqlite::Connection& conn, std::string_view date, uint32_t hour) {
  auto st = conn.prepare(kAnalysedSql);
  if (!st || !st->bind_all(date, int64_t{hour}, analytics::hourly::kUndescribedSummary)) return false;
  auto row = st->step();
  if (!row || !*row || st->is_null(0)) return false;
  return st->column_int64(0) != 0;
}

int64_t hour_attempt_count(sqlite::Connection& conn, std::string_view date, uint32_t hour) {
  auto v = sqlite::query_int64(conn, "SELECT attempts FROM hourly_slots WHERE date = ?1 AND hour = ?2", date,
                               int64_t{hour});
  if (!v || !v->has_value()) return 0;
  return **v;
}

Res<std::vector<HourSlotState>> load_day_slot_states(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(
      "SELECT s.hour, s.status, s.attempts, s.reason, s.status = 'sparse' OR (s.status = 'ok' AND EXISTS (SELECT 1 "
      "FROM hourly_anchors a WHERE a.date = s.date AND a.hour = s.hour AND a.activity_summary <> ?2)) "
      "FROM hourly_slots s WHERE s.date = ?1 ORDER BY s.hour");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(date, analytics::hourly::kUndescribedSummary); !b) return sqlite::fail_db(std::move(b));
  std::vector<HourSlotState> out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (st->is_null(0) || st->is_null(1) || st->is_null(2)) continue;
    out.push_back({static_cast<uint32_t>(st->column_int64(0)), st->column_text(1), st->column_int64(2),
                   st->column_int64(4) != 0, st->is_null(3) ? std::string() : st->column_text(3)});
  }
  return out;
}

Res<HourlyAnchor> map_anchor_row(const sqlite::Statement& st, std::string_view date) {
  auto col = [&](std::string_view name) -> Res<int> {
    const int i = st.column_index(name);
    if (i < 0 || st.is_null(i)) return fail("missing or NULL anchor column " + std::string(name));
    return i;
  };
  HourlyAnchor a;
  a.date = std::string(date);
  int64_t* ints[] = {&a.id, &a.first_seen_ts, &a.last_seen_ts};
  const char* int_names[] = {"id", "first_seen_ts", "last_seen_ts"};
  for (int k = 0; k < 3; ++k) {
    auto i = col(int_names[k]);
    if (!i) return unexpected(std::move(i).error());
    *ints[k] = st.column_int64(*i);
  }
  auto h = col("hour");
  if (!h) return unexpected(std::move(h).error());
  a.hour = static_cast<uint32_t>(st.column_int64(*h));
  auto r = col("rank");
  if (!r) return unexpected(std::move(r).error());
  // Read as unsigned 32-bit, then held in the record's signed field.
  a.rank = static_cast<int32_t>(static_cast<uint32_t>(st.column_int64(*r)));
  auto d = col("duration_min");
  if (!d) return unexpected(std::move(d).error());
  a.duration_min = st.column_double(*d);
  std::string* texts[] = {&a.activity_label, &a.activity_summary, &a.top_app, &a.top_app_category};
  const char* text_names[] = {"activity_label", "activity_summary", "top_app", "top_app_category"};
  for (int k = 0; k < 4; ++k) {
    auto i = col(text_names[k]);
    if (!i) return unexpected(std::move(i).error());
    *texts[k] = st.column_text(*i);
  }
  auto apps = col("top_apps_json");
  if (!apps) return unexpected(std::move(apps).error());
  a.top_apps = json::parse_text_list(st.column_text(*apps));
  auto ids = col("source_cluster_ids_json");
  if (!ids) return unexpected(std::move(ids).error());
  // Non-negative integers only; anything else reads as an empty list.
  for (uint64_t v : json::parse_list_or_empty<uint64_t>(st.column_text(*ids)))
    a.source_cluster_ids.push_back(static_cast<int64_t>(v));
  return a;
}

Res<std::vector<HourlyAnchor>> load_anchors(sqlite::Connection& conn, std::string_view date,
                                            std::optional<uint32_t> hour) {
  std::string sql =
      "SELECT id, hour, rank, activity_label, activity_summary, duration_min, first_seen_ts, last_seen_ts, top_app, "
      "top_app_category, top_apps_json, source_cluster_ids_json FROM hourly_anchors ";
  sql += hour ? "WHERE date = ?1 AND hour = ?2 ORDER BY rank" : "WHERE date = ?1 ORDER BY first_seen_ts, rank";
  auto st = conn.prepare(sql);
  if (!st) return sqlite::fail_db(std::move(st));
  auto b = hour ? st->bind_all(date, int64_t{*hour}) : st->bind_all(date);
  if (!b) return sqlite::fail_db(std::move(b));
  return sqlite::collect_rows<HourlyAnchor>(*st, [&](sqlite::Statement& s) { return map_anchor_row(s, date); });
}

Res<std::vector<AnchorSummaryRow>> load_anchors_for_date(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(
      "SELECT hour, rank, activity_label, activity_summary, duration_min, top_app, top_app_category "
      "FROM hourly_anchors WHERE date = ?1 ORDER BY hour ASC, rank ASC");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::vector<AnchorSummaryRow> out;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    for (int c = 0; c < 7; ++c)
      if (st->is_null(c)) return fail("NULL in hourly_anchors row");
    out.push_back({static_cast<uint32_t>(st->column_int64(0)), st->column_int64(1), st->column_text(2),
                   st->column_text(3), st->column_double(4), st->column_text(5), st->column_text(6)});
  }
  return out;
}

Res<std::vector<std::string>> list_anchor_dates(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT DISTINCT date FROM hourly_anchors ORDER BY date DESC");
  if (!st) return sqlite::fail_db(std::move(st));
  return sqlite::collect_rows<std::string>(*st,
                                           [](sqlite::Statement& s) -> Res<std::string> { return s.column_text(0); });
}

Res<int64_t> count_anchor_hours(sqlite::Connection& conn, std::string_view date) {
  auto v = sqlite::query_int64(conn, "SELECT COUNT(DISTINCT hour) FROM hourly_anchors WHERE date = ?1", date);
  if (!v) return sqlite::fail_db(std::move(v));
  return v->value_or(0);
}

}  // namespace app_lib::analytics_db
