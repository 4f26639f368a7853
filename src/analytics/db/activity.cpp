#include "analytics/db/activity.h"

#include <time.h>

#include <cstring>
#include <type_traits>

#include "base/logging.h"
#include "sqlite/savepoint.h"

namespace app_lib::analytics_db {

namespace {

using analytics::types::TopAppsCodec;

constexpr std::string_view kActivityTarget = "app_lib::analytics_db";
constexpr int kSqliteText = 3;

std::optional<std::vector<uint8_t>> centroid_blob(const std::vector<float>& c) {
  if (c.empty()) return std::nullopt;
  return encode_f32_blob(c);
}

// Binds a blob held in an optional vector (NULL when absent).
sqlite::DbResult<void> bind_blob(sqlite::Statement& st, int idx, const std::optional<std::vector<uint8_t>>& b) {
  if (!b) return st.bind(idx, nullptr);
  return st.bind(idx, sqlite::Blob{b->data(), b->size()});
}

std::vector<float> blob_column(const sqlite::Statement& st, int col) {
  if (st.is_null(col)) return {};
  const auto bytes = st.column_blob(col);
  return decode_f32_blob(bytes);
}

// Reads columns by name; a missing or NULL required column fails the row.
class Row {
 public:
  explicit Row(const sqlite::Statement& st) : st_(st) {}
  int col(std::string_view name) const {
    const int i = st_.column_index(name);
    if (i < 0) throw std::logic_error("no column " + std::string(name));
    return i;
  }
  template <class T>
  Res<T> req(std::string_view name) const {
    const int i = col(name);
    if (st_.is_null(i)) return fail("NULL in required column " + std::string(name));
    if constexpr (std::is_same_v<T, std::string>)
      return st_.column_text(i);
    else if constexpr (std::is_same_v<T, double>)
      return st_.column_double(i);
    else
      return static_cast<T>(st_.column_int64(i));
  }
  bool null(std::string_view name) const { return st_.is_null(col(name)); }

 private:
  const sqlite::Statement& st_;
};

// Unwraps a Res into `out`, returning the error from the enclosing function.
#define ORVO_TRY_ASSIGN(out, expr)                               \
  do {                                                           \
    auto orvo_r_ = (expr);                                       \
    if (!orvo_r_) return unexpected(std::move(orvo_r_).error()); \
    out = std::move(*orvo_r_);                                   \
  } while (0)

std::string write_top_apps(const std::vector<std::pair<std::string, int64_t>>& v) {
  json::Writer w(false);
  TopAppsCodec::write(w, v);
  return w.take();
}

std::vector<std::pair<std::string, int64_t>> read_top_apps(std::string_view text) {
  json::Reader r(text);
  std::vector<std::pair<std::string, int64_t>> out;
  if (!TopAppsCodec::read(r, out) || !r.end()) return {};
  return out;
}

std::map<std::string, int64_t> read_cat_time(std::string_view text) {
  auto r = json::from_text<std::map<std::string, int64_t>>(text);
  return r ? std::move(*r) : std::map<std::string, int64_t>{};
}

std::optional<analytics::types::ResearchLoop> read_research_loop(std::string_view text) {
  auto r = json::parse_optional_research_loop(text);
  return r ? std::move(*r) : std::nullopt;
}

// Deletes the day's rows of `table` and inserts the new ones, all or nothing.
template <class T, class BindFn>
Res<void> replace_day(sqlite::Connection& conn, std::string_view savepoint, std::string_view delete_sql,
                      std::string_view insert_sql, std::string_view date, T& items, BindFn bind_item) {
  return sqlite::in_savepoint(conn, savepoint, [&]() -> Res<void> {
    if (auto d = sqlite::execute(conn, delete_sql, date); !d) return sqlite::fail_db(std::move(d));
    auto st = conn.prepare(insert_sql);
    if (!st) return sqlite::fail_db(std::move(st));
    for (auto& item : items) {
      st->reset();
      if (auto b = bind_item(*st, item); !b) return sqlite::fail_db(std::move(b));
      if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
      if constexpr (requires { item.id = int64_t{}; }) item.id = conn.last_insert_rowid();
    }
    return {};
  });
}

constexpr const char* kMetricColumns =
    "total_sec, total_blocks, total_clusters, app_switches, switches_per_hour, estimated_lost_min, "
    "deep_work_count, deep_work_total_min, fragmentation_pct, avg_block_min, cat_time_json, "
    "top_apps_json, research_loop_json";

Res<DailyMetrics> load_metrics_row(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(std::string("SELECT ") + kMetricColumns + " FROM daily_metrics WHERE date = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  auto step = st->step();
  if (!step) return sqlite::fail_db(std::move(step));
  if (!*step) return fail("no daily_metrics row for " + std::string(date));
  Row row(*st);
  DailyMetrics m;
  m.date = std::string(date);
  ORVO_TRY_ASSIGN(m.total_sec, row.req<int64_t>("total_sec"));
  ORVO_TRY_ASSIGN(m.total_blocks, row.req<int64_t>("total_blocks"));
  ORVO_TRY_ASSIGN(m.total_clusters, row.req<int64_t>("total_clusters"));
  ORVO_TRY_ASSIGN(m.app_switches, row.req<int64_t>("app_switches"));
  ORVO_TRY_ASSIGN(m.switches_per_hour, row.req<double>("switches_per_hour"));
  ORVO_TRY_ASSIGN(m.estimated_lost_min, row.req<double>("estimated_lost_min"));
  ORVO_TRY_ASSIGN(m.deep_work_count, row.req<int64_t>("deep_work_count"));
  ORVO_TRY_ASSIGN(m.deep_work_total_min, row.req<double>("deep_work_total_min"));
  ORVO_TRY_ASSIGN(m.fragmentation_pct, row.req<double>("fragmentation_pct"));
  ORVO_TRY_ASSIGN(m.avg_block_min, row.req<double>("avg_block_min"));
  std::string cat, top, loop;
  ORVO_TRY_ASSIGN(cat, row.req<std::string>("cat_time_json"));
  ORVO_TRY_ASSIGN(top, row.req<std::string>("top_apps_json"));
  ORVO_TRY_ASSIGN(loop, row.req<std::string>("research_loop_json"));
  m.cat_time = read_cat_time(cat);
  m.top_apps = read_top_apps(top);
  m.research_loop = read_research_loop(loop);
  return m;
}

bool has_metrics_row(sqlite::Connection& conn, std::string_view date) {
  auto n = sqlite::query_int64(conn, "SELECT COUNT(*) FROM daily_metrics WHERE date = ?1", date);
  return n && n->value_or(0) > 0;
}

Res<std::vector<TopicCluster>> load_clusters(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(
      "SELECT id, label, block_ids, total_sec, apps, centroid FROM topic_clusters WHERE date = ?1 ORDER BY id");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::vector<TopicCluster> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    Row row(*st);
    TopicCluster c;
    c.date = std::string(date);
    std::string ids, apps;
    ORVO_TRY_ASSIGN(c.id, row.req<int64_t>("id"));
    ORVO_TRY_ASSIGN(c.label, row.req<std::string>("label"));
    ORVO_TRY_ASSIGN(ids, row.req<std::string>("block_ids"));
    ORVO_TRY_ASSIGN(c.total_sec, row.req<int64_t>("total_sec"));
    ORVO_TRY_ASSIGN(apps, row.req<std::string>("apps"));
    c.block_ids = json::parse_list_or_empty<int64_t>(ids);
    c.apps = json::parse_list_or_empty<std::string>(apps);
    c.centroid = blob_column(*st, row.col("centroid"));
    out.push_back(std::move(c));
  }
  return out;
}

Res<std::vector<ActivityBlock>> load_blocks(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(
      "SELECT id, start_time, end_time, app, app_category, duration_sec, keywords, centroid, topic_consistency, "
      "cluster_id, cluster_label, typing_ratio, browser_class FROM activity_blocks WHERE date = ?1 "
      "ORDER BY start_time");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::vector<ActivityBlock> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    Row row(*st);
    ActivityBlock b;
    b.date = std::string(date);
    std::string keywords;
    ORVO_TRY_ASSIGN(b.id, row.req<int64_t>("id"));
    ORVO_TRY_ASSIGN(b.start_time, row.req<std::string>("start_time"));
    ORVO_TRY_ASSIGN(b.end_time, row.req<std::string>("end_time"));
    ORVO_TRY_ASSIGN(b.app, row.req<std::string>("app"));
    ORVO_TRY_ASSIGN(b.app_category, row.req<std::string>("app_category"));
    ORVO_TRY_ASSIGN(b.duration_sec, row.req<int64_t>("duration_sec"));
    ORVO_TRY_ASSIGN(keywords, row.req<std::string>("keywords"));
    ORVO_TRY_ASSIGN(b.topic_consistency, row.req<double>("topic_consistency"));
    ORVO_TRY_ASSIGN(b.typing_ratio, row.req<double>("typing_ratio"));
    ORVO_TRY_ASSIGN(b.browser_class, row.req<std::string>("browser_class"));
    b.keywords = json::parse_text_list(keywords);
    b.centroid = blob_column(*st, row.col("centroid"));
    if (!row.null("cluster_id")) b.cluster_id = st->column_int64(row.col("cluster_id"));
    b.cluster_label = st->column_opt_text(row.col("cluster_label"));
    out.push_back(std::move(b));
  }
  return out;
}

std::string local_date(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

std::vector<uint8_t> encode_f32_blob(std::span<const float> v) {
  std::vector<uint8_t> out(v.size() * 4);
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t bits;
    std::memcpy(&bits, &v[i], 4);
    out[4 * i] = static_cast<uint8_t>(bits);
    out[4 * i + 1] = static_cast<uint8_t>(bits >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(bits >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(bits >> 24);
  }
  return out;
}

std::vector<float> decode_f32_blob(std::span<const uint8_t> blob) {
  std::vector<float> out(blob.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = blob.data() + 4 * i;
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

Res<void> save_blocks(sqlite::Connection& conn, std::string_view date, std::vector<ActivityBlock>& blocks) {
  return replace_day(
      conn, "save_blocks", "DELETE FROM activity_blocks WHERE date = ?1",
      "INSERT INTO activity_blocks (date, start_time, end_time, app, app_category, duration_sec, keywords, "
      "centroid, topic_consistency, cluster_id, cluster_label, typing_ratio, browser_class) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      date, blocks, [&](sqlite::Statement& st, const ActivityBlock& b) -> sqlite::DbResult<void> {
        if (auto r = st.bind_all(date, b.start_time, b.end_time, b.app, b.app_category, b.duration_sec,
                                 json::write_text_list(b.keywords), nullptr, b.topic_consistency, b.cluster_id,
                                 b.cluster_label, b.typing_ratio, b.browser_class);
            !r)
          return r;
        return bind_blob(st, 8, centroid_blob(b.centroid));
      });
}

Res<void> save_clusters(sqlite::Connection& conn, std::string_view date, std::vector<TopicCluster>& clusters) {
  return replace_day(conn, "save_clusters", "DELETE FROM topic_clusters WHERE date = ?1",
                     "INSERT INTO topic_clusters (date, label, block_ids, total_sec, apps, centroid) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     date, clusters, [&](sqlite::Statement& st, const TopicCluster& c) -> sqlite::DbResult<void> {
                       if (auto r = st.bind_all(date, c.label, json::to_text(c.block_ids), c.total_sec,
                                                json::write_text_list(c.apps), nullptr);
                           !r)
                         return r;
                       return bind_blob(st, 6, centroid_blob(c.centroid));
                     });
}

Res<void> save_hourly_productivity(sqlite::Connection& conn, std::string_view date,
                                   const std::vector<HeatmapCell>& cells) {
  return replace_day(conn, "save_hourly_productivity", "DELETE FROM hourly_productivity WHERE date = ?1",
                     "INSERT INTO hourly_productivity (date, hour, total_sec, engaged_sec, deep_sec, block_count) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     date, cells, [&](sqlite::Statement& st, const HeatmapCell& h) {
                       return st.bind_all(date, static_cast<int64_t>(h.hour), h.total_sec, h.engaged_sec, h.deep_sec,
                                          h.block_count);
                     });
}

Res<void> save_embeddings(sqlite::Connection& conn, std::string_view date,
                          const std::vector<std::pair<std::string, std::vector<float>>>& embeddings,
                          const Clock& clock) {
  const int64_t now = clock.unix_seconds();
  auto st = conn.prepare(
      "INSERT OR REPLACE INTO embeddings (record_hash, date, embedding, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return sqlite::fail_db(std::move(st));
  for (const auto& [hash, vec] : embeddings) {
    st->reset();
    const auto blob = encode_f32_blob(vec);
    if (auto b = st->bind_all(hash, date, sqlite::Blob{blob.data(), blob.size()}, now); !b)
      return sqlite::fail_db(std::move(b));
    if (auto r = st->run(); !r) return sqlite::fail_db(std::move(r));
  }
  return {};
}

Res<std::map<std::string, std::vector<float>>> get_cached_embeddings(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare("SELECT record_hash, embedding FROM embeddings WHERE date = ?1");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::map<std::string, std::vector<float>> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    if (st->is_null(0) || st->is_null(1)) return fail("embeddings row without hash or blob");
    out[st->column_text(0)] = decode_f32_blob(st->column_blob(1));
  }
  return out;
}

Res<void> cleanup_old_embeddings(sqlite::Connection& conn, const Clock& clock) {
  const std::string cutoff = local_date(clock.unix_seconds() - 5'184'000);
  auto r = sqlite::execute(conn, "DELETE FROM embeddings WHERE date < ?1", cutoff);
  if (!r) return sqlite::fail_db(std::move(r));
  if (const int64_t n = conn.changes(); n > 0)
    log::info(kActivityTarget, "[analytics_db] Deleted {} stale embeddings (older than {})", n, cutoff);
  return {};
}

bool is_cache_valid(sqlite::Connection& conn, std::string_view date, int64_t min_computed_at) {
  auto v = sqlite::query_int64(conn, "SELECT computed_at FROM daily_metrics WHERE date = ?1", date);
  return v && v->has_value() && **v >= min_computed_at;
}

Res<void> save_daily_metrics(sqlite::Connection& conn, std::string_view date, const DailyMetrics& m,
                             const std::vector<DeepWorkSession>& deep_work, int64_t computed_at) {
  const std::string cat = json::to_text(m.cat_time);
  const std::string top = write_top_apps(m.top_apps);
  const std::string loop = json::to_text(m.research_loop);
  const std::string deep = json::to_text(deep_work);
  const int64_t now = computed_at;
  auto r = sqlite::execute(
      conn,
      "INSERT OR REPLACE INTO daily_metrics (date, total_sec, total_blocks, total_clusters, app_switches, "
      "switches_per_hour, estimated_lost_min, deep_work_count, deep_work_total_min, fragmentation_pct, "
      "avg_block_min, cat_time_json, top_apps_json, research_loop_json, deep_work_json, computed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      date, m.total_sec, m.total_blocks, m.total_clusters, m.app_switches, m.switches_per_hour, m.estimated_lost_min,
      m.deep_work_count, m.deep_work_total_min, m.fragmentation_pct, m.avg_block_min, cat, top, loop, deep, now);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::optional<DailyMetrics>> load_daily_metrics_only(sqlite::Connection& conn, std::string_view date) {
  if (!has_metrics_row(conn, date)) return std::optional<DailyMetrics>{};
  auto m = load_metrics_row(conn, date);
  if (!m) return unexpected(std::move(m).error());
  return std::optional<DailyMetrics>(std::move(*m));
}

Res<std::optional<DailyAnalytics>> load_daily_analytics(sqlite::Connection& conn, std::string_view date) {
  if (!has_metrics_row(conn, date)) return std::optional<DailyAnalytics>{};
  DailyAnalytics a;
  ORVO_TRY_ASSIGN(a.metrics, load_metrics_row(conn, date));
  if (auto st = conn.prepare("SELECT deep_work_json FROM daily_metrics WHERE date = ?1")) {
    if (st->bind(1, date)) {
      auto step = st->step();
      if (step && *step) {
        if (auto text = st->column_opt_text(0)) {
          if (auto d = json::parse_deep_work_session_list(*text)) a.deep_work = std::move(*d);
        }
      }
    }
  }
  ORVO_TRY_ASSIGN(a.clusters, load_clusters(conn, date));
  ORVO_TRY_ASSIGN(a.blocks, load_blocks(conn, date));
  return std::optional<DailyAnalytics>(std::move(a));
}

std::optional<int64_t> get_today_total_min(sqlite::Connection& conn, std::string_view date) {
  auto v = sqlite::query_int64(conn, "SELECT total_sec FROM daily_metrics WHERE date = ?1", date);
  if (!v || !v->has_value()) return std::nullopt;
  return **v / 60;
}

std::vector<std::string> list_analyzed_dates(sqlite::Connection& conn) {
  std::vector<std::string> out;
  auto st = conn.prepare("SELECT date FROM daily_metrics ORDER BY date DESC");
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    if (st->column_type(0) == kSqliteText) out.push_back(st->column_text(0));
  }
  return out;
}

Res<std::vector<KeyboardWindow>> get_keyboard_windows(sqlite::Connection& conn, std::string_view date) {
  auto st = conn.prepare(
      "SELECT timestamp_ms, keystrokes, interval_sec FROM keyboard_windows WHERE date = ?1 ORDER BY timestamp_ms");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind(1, date); !b) return sqlite::fail_db(std::move(b));
  std::vector<KeyboardWindow> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    if (st->is_null(0) || st->is_null(1) || st->is_null(2)) return fail("NULL in keyboard_windows row");
    out.push_back({st->column_int64(0), st->column_int64(1), st->column_double(2)});
  }
  return out;
}

Res<void> insert_keyboard_window(sqlite::Connection& conn, std::string_view date, const KeyboardWindow& window) {
  auto r = sqlite::execute(conn,
                           "INSERT INTO keyboard_windows (date, timestamp_ms, keystrokes, interval_sec) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           date, window.timestamp_ms, window.keystrokes, window.interval_sec);
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::vector<DailyMetrics>> load_daily_metrics_range(sqlite::Connection& conn, std::string_view from,
                                                        std::string_view to) {
  auto st = conn.prepare(std::string("SELECT date, ") + kMetricColumns +
                         " FROM daily_metrics WHERE date >= ?1 AND date <= ?2 ORDER BY date");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(from, to); !b) return sqlite::fail_db(std::move(b));
  std::vector<DailyMetrics> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    if (st->column_type(0) != kSqliteText) return fail("daily_metrics row without a date");
    auto i = [&](int c) { return st->is_null(c) ? int64_t{0} : st->column_int64(c); };
    auto d = [&](int c) { return st->is_null(c) ? 0.0 : st->column_double(c); };
    auto t = [&](int c) { return st->column_opt_text(c).value_or(""); };
    DailyMetrics m;
    m.date = st->column_text(0);
    m.total_sec = i(1);
    m.total_blocks = i(2);
    m.total_clusters = i(3);
    m.app_switches = i(4);
    m.switches_per_hour = d(5);
    m.estimated_lost_min = d(6);
    m.deep_work_count = i(7);
    m.deep_work_total_min = d(8);
    m.fragmentation_pct = d(9);
    m.avg_block_min = d(10);
    m.cat_time = read_cat_time(t(11));
    m.top_apps = read_top_apps(t(12));
    m.research_loop = read_research_loop(t(13));
    out.push_back(std::move(m));
  }
  return out;
}

Res<std::vector<HeatmapCell>> load_hourly_productivity_range(sqlite::Connection& conn, std::string_view from,
                                                             std::string_view to) {
  auto st = conn.prepare(
      "SELECT date, hour, total_sec, engaged_sec, deep_sec, block_count FROM hourly_productivity "
      "WHERE date >= ?1 AND date <= ?2 ORDER BY date, hour");
  if (!st) return sqlite::fail_db(std::move(st));
  if (auto b = st->bind_all(from, to); !b) return sqlite::fail_db(std::move(b));
  std::vector<HeatmapCell> out;
  for (;;) {
    auto step = st->step();
    if (!step) return sqlite::fail_db(std::move(step));
    if (!*step) break;
    for (int c = 0; c < 6; ++c)
      if (st->is_null(c)) return fail("NULL in hourly_productivity row");
    out.push_back({st->column_text(0), static_cast<uint32_t>(st->column_int64(1)), st->column_int64(2),
                   st->column_int64(3), st->column_int64(4), st->column_int64(5)});
  }
  return out;
}

}  // namespace app_lib::analytics_db

// Kept to this file: in a unity build the next file of the unit follows.
#undef ORVO_TRY_ASSIGN
