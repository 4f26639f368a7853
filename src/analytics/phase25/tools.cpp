#include "analytics/phase25/tools.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/text_util.h"

namespace app_lib::analytics::phase25::tools {

namespace {

using json::Array;
using json::Object;
using json::Value;
using sqlite::Connection;
using sqlite::Statement;

constexpr int kInteger = 1, kFloat = 2, kText = 3;

Value error_object(std::string text) { return Value(Object{{"error", Value(std::move(text))}}); }

// Storage-class conversions: an integer only from INTEGER, a real from INTEGER or REAL, a text
// only from TEXT; anything else (NULL included) does not convert.
std::optional<int64_t> col_int(const Statement& st, int c) {
  if (st.column_type(c) != kInteger) return std::nullopt;
  return st.column_int64(c);
}
std::optional<double> col_real(const Statement& st, int c) {
  const int t = st.column_type(c);
  if (t == kInteger) return static_cast<double>(st.column_int64(c));
  if (t == kFloat) return st.column_double(c);
  return std::nullopt;
}
std::optional<std::string> col_text(const Statement& st, int c) {
  if (st.column_type(c) != kText) return std::nullopt;
  return st.column_text(c);
}

const char* storage_class(int t) {
  switch (t) {
    case kInteger: return "INTEGER";
    case kFloat: return "REAL";
    case kText: return "TEXT";
    case 4: return "BLOB";
    default: return "NULL";
  }
}
std::string conversion_message(const Statement& st, int c) {
  return fmt::format("column {} holds {}", c, storage_class(st.column_type(c)));
}

// A stored JSON column as its value, or an empty array when it does not parse.
Value parsed_or_empty(const std::string& text) {
  auto v = json::parse_value(text);
  return v ? std::move(*v) : Value(Array{});
}

Value real(double v) { return Value(v); }
int64_t whole_minutes(int64_t seconds) { return seconds / 60; }

// Integer argument: a JSON integer within the signed 64-bit range; anything else is absent.
std::optional<int64_t> int_arg(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  if (!v) return std::nullopt;
  if (v->is_i64()) return v->get_i64();
  if (v->is_u64() && v->get_u64() <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(v->get_u64());
  return std::nullopt;
}
std::optional<std::string> text_arg(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_string();
}

// Prepares and binds; nullopt with `prepare_error` set when preparing fails, an unbound
// (empty-handed) statement when binding fails.
struct Prepared {
  std::optional<Statement> st;
  bool bound = false;
  std::string prepare_error;
};
template <class... Args>
Prepared prepare(Connection& conn, std::string_view sql, const Args&... args) {
  Prepared p;
  auto st = conn.prepare(sql);
  if (!st) {
    p.prepare_error = st.error().message;
    return p;
  }
  p.bound = static_cast<bool>(st->bind_all(args...));
  p.st.emplace(std::move(*st));
  return p;
}

// Steps every row, calling `row` for each; an engine error ends the list as it stands.
template <class F>
void each_row(Prepared& p, F row) {
  if (!p.bound) return;
  for (;;) {
    auto r = p.st->step();
    if (!r || !*r) return;
    row(*p.st);
  }
}

Value day_summary(Connection& conn, std::string_view date) {
  auto fail = [&](const std::string& why) {
    return error_object(fmt::format("No Phase 1 data for {}: {}", date, why));
  };
  auto st = conn.prepare(
      "SELECT total_sec, total_blocks, app_switches, switches_per_hour, deep_work_count, deep_work_total_min, "
      "fragmentation_pct, avg_block_min, estimated_lost_min, top_apps_json FROM daily_metrics WHERE date = ?1");
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(date); !b) return fail(b.error().message);
  auto row = st->step();
  if (!row) return fail(row.error().message);
  if (!*row) return fail("Query returned no rows");
  const auto total_sec = col_int(*st, 0), total_blocks = col_int(*st, 1), switches = col_int(*st, 2);
  const auto sph = col_real(*st, 3);
  const auto deep_count = col_int(*st, 4);
  const auto deep_min = col_real(*st, 5), frag = col_real(*st, 6), avg_block = col_real(*st, 7),
             lost = col_real(*st, 8);
  const auto top_apps = col_text(*st, 9);
  const bool ok[] = {bool(total_sec), bool(total_blocks), bool(switches),  bool(sph),  bool(deep_count),
                     bool(deep_min),  bool(frag),         bool(avg_block), bool(lost), bool(top_apps)};
  for (int i = 0; i < 10; ++i)
    if (!ok[i]) return fail(conversion_message(*st, i));
  return Value(Object{{"app_switches", Value(*switches)},
                      {"avg_block_min", real(*avg_block)},
                      {"deep_work_sessions", Value(*deep_count)},
                      {"deep_work_total_min", real(*deep_min)},
                      {"estimated_lost_min", real(*lost)},
                      {"fragmentation_pct", real(*frag)},
                      {"switches_per_hour", real(*sph)},
                      {"top_apps", parsed_or_empty(*top_apps)},
                      {"total_blocks", Value(*total_blocks)},
                      {"total_min", Value(whole_minutes(*total_sec))}});
}

Value deep_work_analysis(Connection& conn, std::string_view date) {
  Value sessions(Array{});
  auto p = prepare(conn, "SELECT deep_work_json FROM daily_metrics WHERE date = ?1", date);
  if (p.st && p.bound) {
    auto row = p.st->step();
    if (row && *row)
      if (auto text = col_text(*p.st, 0)) sessions = parsed_or_empty(*text);
  }
  const int64_t count = sessions.is_array() ? int64_t(sessions.get_array().size()) : 0;
  return Value(Object{{"count", Value(count)}, {"sessions", std::move(sessions)}});
}

Value distraction_timeline(Connection& conn, std::string_view date) {
  auto p = prepare(conn,
                   "SELECT strftime('%H', start_time) AS hour, COUNT(*) AS switches FROM activity_blocks "
                   "WHERE date = ?1 AND cluster_id IS NOT NULL GROUP BY hour ORDER BY hour",
                   date);
  if (!p.st) return error_object(p.prepare_error);
  Array timeline;
  int64_t total = 0, peak_count = 0;
  Value peak;
  each_row(p, [&](const Statement& st) {
    auto hour = col_text(st, 0);
    auto n = col_int(st, 1);
    if (!hour || !n) return;
    total += *n;
    if (timeline.empty() || *n >= peak_count) peak_count = *n, peak = Value(*hour);  // ties: the later hour
    timeline.push_back(Value(Object{{"hour", Value(*hour)}, {"switches", Value(*n)}}));
  });
  return Value(Object{{"peak_hour", std::move(peak)},
                      {"timeline", Value(std::move(timeline))},
                      {"total_switches", Value(total)}});
}

Value productivity_by_hour(Connection& conn, std::string_view date) {
  auto p = prepare(
      conn, "SELECT hour, total_sec, engaged_sec, deep_sec FROM hourly_productivity WHERE date = ?1 ORDER BY hour",
      date);
  if (!p.st) return error_object(p.prepare_error);
  Array by_hour;
  int64_t best_pct = 0;
  Value best;
  each_row(p, [&](const Statement& st) {
    auto hour = col_int(st, 0), total = col_int(st, 1), engaged = col_int(st, 2), deep = col_int(st, 3);
    if (!hour || !total || !engaged || !deep) return;
    const int64_t pct = *total < 1 ? 0 : *engaged * 100 / *total;
    const std::string label = fmt::format("{:02}", *hour);
    if (by_hour.empty() || pct >= best_pct) best_pct = pct, best = Value(label);  // ties: the later hour
    by_hour.push_back(Value(Object{{"deep_min", Value(whole_minutes(*deep))},
                                   {"engaged_min", Value(whole_minutes(*engaged))},
                                   {"engaged_pct", Value(pct)},
                                   {"hour", Value(label)},
                                   {"total_min", Value(whole_minutes(*total))}}));
  });
  return Value(Object{{"best_hour", std::move(best)}, {"by_hour", Value(std::move(by_hour))}});
}

Value cluster_detail(Connection& conn, std::string_view date, const Value& args) {
  const int64_t id = int_arg(args, "cluster_id").value_or(0);
  const Value not_found = error_object(fmt::format("Cluster {} not found for {}", id, date));
  std::string label;
  int64_t total_sec = 0;
  {
    auto p = prepare(conn, "SELECT label, total_sec FROM topic_clusters WHERE date = ?1 AND id = ?2", date, id);
    if (!p.st || !p.bound) return not_found;
    auto row = p.st->step();
    if (!row || !*row) return not_found;
    auto l = col_text(*p.st, 0);
    auto t = col_int(*p.st, 1);
    if (!l || !t) return not_found;
    label = std::move(*l);
    total_sec = *t;
  }
  auto p = prepare(conn,
                   "SELECT start_time, end_time, app, duration_sec, keywords, typing_ratio, browser_class "
                   "FROM activity_blocks WHERE date = ?1 AND cluster_id = ?2 ORDER BY start_time",
                   date, id);
  if (!p.st) return error_object(p.prepare_error);
  Array blocks;
  each_row(p, [&](const Statement& st) {
    auto start = col_text(st, 0), end = col_text(st, 1), app = col_text(st, 2);
    auto duration = col_int(st, 3);
    auto keywords = col_text(st, 4);
    auto typing = col_real(st, 5);
    auto browser = col_text(st, 6);
    if (!start || !end || !app || !duration || !keywords || !typing || !browser) return;
    blocks.push_back(Value(Object{{"app", Value(*app)},
                                  {"browser_class", Value(*browser)},
                                  {"duration_sec", Value(*duration)},
                                  {"end", Value(*end)},
                                  {"keywords", parsed_or_empty(*keywords)},
                                  {"start", Value(*start)},
                                  {"typing_ratio", real(*typing)}}));
  });
  return Value(Object{{"blocks", Value(std::move(blocks))},
                      {"cluster_id", Value(id)},
                      {"phase1_label", Value(label)},
                      {"total_min", Value(whole_minutes(total_sec))}});
}

Value hour_anchors(Connection& conn, std::string_view date, const Value& args) {
  const auto hour = int_arg(args, "hour");
  if (!hour || *hour < 0 || *hour > 23) return error_object("hour must be 0..23");
  std::string status = "missing";
  int64_t n_records = 0;
  double active_min = 0.0;
  {
    auto p = prepare(conn, "SELECT status, n_records, active_min FROM hourly_slots WHERE date = ?1 AND hour = ?2", date,
                     *hour);
    if (p.st && p.bound) {
      auto row = p.st->step();
      if (row && *row) {
        auto s = col_text(*p.st, 0);
        auto n = col_int(*p.st, 1);
        auto a = col_real(*p.st, 2);
        if (s && n && a) status = *s, n_records = *n, active_min = *a;
      }
    }
  }
  auto p = prepare(
      conn,
      "SELECT rank, activity_label, activity_summary, duration_min, top_app, top_app_category, "
      "top_apps_json, source_cluster_ids_json FROM hourly_anchors WHERE date = ?1 AND hour = ?2 ORDER BY rank",
      date, *hour);
  if (!p.st) return error_object(p.prepare_error);
  Array anchors;
  each_row(p, [&](const Statement& st) {
    auto rank = col_int(st, 0);
    auto label = col_text(st, 1), summary = col_text(st, 2);
    auto minutes = col_real(st, 3);
    auto app = col_text(st, 4), category = col_text(st, 5), apps = col_text(st, 6), sources = col_text(st, 7);
    if (!rank || !label || !summary || !minutes || !app || !category || !apps || !sources) return;
    anchors.push_back(Value(Object{{"activity_label", Value(*label)},
                                   {"activity_summary", Value(*summary)},
                                   {"duration_min", real(*minutes)},
                                   {"rank", Value(*rank)},
                                   {"source_cluster_ids", parsed_or_empty(*sources)},
                                   {"top_app", Value(*app)},
                                   {"top_app_category", Value(*category)},
                                   {"top_apps", parsed_or_empty(*apps)}}));
  });
  return Value(Object{{"active_min", real(active_min)},
                      {"anchors", Value(std::move(anchors))},
                      {"date", Value(std::string(date))},
                      {"hour", Value(*hour)},
                      {"n_records", Value(n_records)},
                      {"status", Value(status)}});
}

bool shares_term(const std::vector<std::string>& a, const std::set<std::string>& b) {
  for (const auto& t : a)
    if (b.count(t)) return true;
  return false;
}

Value goal_progress(Connection& conn, std::string_view date, const Value& args) {
  const std::string goal_id = text_arg(args, "goal_id").value_or("");
  const std::string goal_label = text_arg(args, "goal_label").value_or("");
  const std::vector<std::string> terms_list = extract_terms(goal_label);
  if (terms_list.empty()) return error_object("The goal title is too short \u2014 cannot run a search");
  const std::set<std::string> terms(terms_list.begin(), terms_list.end());

  struct Cluster {
    int64_t id;
    std::string label;
    int64_t total_sec;
  };
  std::vector<Cluster> clusters;
  {
    auto p = prepare(conn, "SELECT id, label, total_sec FROM topic_clusters WHERE date = ?1", date);
    if (!p.st) return error_object(p.prepare_error);
    each_row(p, [&](const Statement& st) {
      auto id = col_int(st, 0);
      auto label = col_text(st, 1);
      auto total = col_int(st, 2);
      if (id && label && total) clusters.push_back({*id, std::move(*label), *total});
    });
  }
  if (clusters.empty())
    return Value(Object{{"goal_id", Value(goal_id)},
                        {"goal_label", Value(goal_label)},
                        {"message", Value("No Phase 1 data for this date.")},
                        {"status", Value("no_phase1_data")}});

  std::map<int64_t, std::set<std::string>> keyword_terms;
  {
    auto p = prepare(
        conn, "SELECT cluster_id, keywords FROM activity_blocks WHERE date = ?1 AND cluster_id IS NOT NULL", date);
    if (p.st)
      each_row(p, [&](const Statement& st) {
        auto id = col_int(st, 0);
        auto text = col_text(st, 1);
        if (!id || !text) return;
        auto words = json::from_text<std::vector<std::string>>(*text);
        if (!words) return;
        auto& set = keyword_terms[*id];
        for (const auto& w : *words)
          for (auto& t : extract_terms(w)) set.insert(std::move(t));
      });
  }

  Array matched_clusters;
  int64_t matched_sec = 0;
  for (const auto& c : clusters) {
    const char* source = nullptr;
    if (shares_term(extract_terms(c.label), terms))
      source = "cluster_label";
    else if (auto it = keyword_terms.find(c.id); it != keyword_terms.end() && shares_term(terms_list, it->second))
      source = "block_keywords";
    if (!source) continue;
    matched_clusters.push_back(Value(Object{{"cluster_id", Value(c.id)},
                                            {"label", Value(c.label)},
                                            {"match_source", Value(source)},
                                            {"total_min", Value(whole_minutes(c.total_sec))}}));
    matched_sec += c.total_sec;
  }

  Array matched_anchors;
  {
    auto p = prepare(conn,
                     "SELECT hour, rank, activity_label, activity_summary, duration_min FROM hourly_anchors "
                     "WHERE date = ?1 ORDER BY hour, rank",
                     date);
    if (p.st)
      each_row(p, [&](const Statement& st) {
        auto hour = col_int(st, 0), rank = col_int(st, 1);
        auto label = col_text(st, 2), summary = col_text(st, 3);
        auto minutes = col_real(st, 4);
        if (!hour || !rank || !label || !summary || !minutes) return;
        const std::string text = text_util::to_lower_unicode(*label + " " + *summary);
        bool hit = false;
        for (const auto& t : terms_list)
          if (text.find(t) != std::string::npos) hit = true;
        if (!hit) return;
        matched_anchors.push_back(Value(Object{{"duration_min", real(*minutes)},
                                               {"hour", Value(*hour)},
                                               {"label", Value(*label)},
                                               {"rank", Value(*rank)}}));
      });
  }

  std::string status = "no_evidence";
  if (matched_sec != 0 || !matched_anchors.empty()) status = matched_sec >= 600 ? "worked_on" : "briefly_touched";
  return Value(Object{{"goal_id", Value(goal_id)},
                      {"goal_label", Value(goal_label)},
                      {"matched_anchors", Value(std::move(matched_anchors))},
                      {"matched_clusters", Value(std::move(matched_clusters))},
                      {"status", Value(status)},
                      {"total_matched_min", Value(whole_minutes(matched_sec))}});
}

Value compare_to_baseline(Connection& conn, std::string_view date, const Value& args) {
  const std::string metric = text_arg(args, "metric").value_or("switches_per_hour");
  const int64_t days = int_arg(args, "days").value_or(7);
  // Only these column names ever enter the SQL text; the model's text is compared, never spliced.
  static const std::map<std::string, std::string, std::less<>> kColumns = {{"switches_per_hour", "switches_per_hour"},
                                                                           {"deep_work_min", "deep_work_total_min"},
                                                                           {"fragmentation", "fragmentation_pct"},
                                                                           {"avg_block_min", "avg_block_min"}};
  const auto col = kColumns.find(metric);
  if (col == kColumns.end())
    return error_object(fmt::format(
        "Unknown metric '{}'. Allowed: switches_per_hour, deep_work_min, fragmentation, avg_block_min", metric));

  struct Point {
    std::string date;
    double value;
  };
  std::vector<Point> history;
  {
    auto p = prepare(
        conn,
        fmt::format("SELECT date, {} FROM daily_metrics WHERE date < ?1 ORDER BY date DESC LIMIT ?2", col->second),
        date, days);
    if (!p.st) return error_object(p.prepare_error);
    each_row(p, [&](const Statement& st) {
      auto d = col_text(st, 0);
      auto v = col_real(st, 1);
      if (d && v) history.push_back({std::move(*d), *v});
    });
  }
  const int64_t required = std::max<int64_t>(days / 2, 2);
  const int64_t available = int64_t(history.size());
  if (available < required)
    return Value(Object{{"available_days", Value(available)},
                        {"message", Value(fmt::format("At least {} days of history are required, only {} available",
                                                      required, available))},
                        {"metric", Value(metric)},
                        {"required_days", Value(required)},
                        {"status", Value("not enough data")}});

  std::optional<double> current;
  {
    auto p = prepare(conn, fmt::format("SELECT {} FROM daily_metrics WHERE date = ?1", col->second), date);
    if (p.st && p.bound) {
      auto row = p.st->step();
      if (row && *row) current = col_real(*p.st, 0);
    }
  }
  double sum = 0, lo = history[0].value, hi = history[0].value;
  Array points;
  for (const auto& h : history) {
    sum += h.value;
    lo = std::min(lo, h.value);
    hi = std::max(hi, h.value);
    points.push_back(Value(Object{{"date", Value(h.date)}, {"value", real(h.value)}}));
  }
  const double avg = sum / double(history.size());
  Object out{{"baseline_avg", real(avg)},
             {"baseline_days", Value(available)},
             {"baseline_max", real(hi)},
             {"baseline_min", real(lo)},
             {"current", current ? real(*current) : Value()},
             {"history", Value(std::move(points))},
             {"metric", Value(metric)}};
  if (current) {
    const double pct = std::fabs(avg) > std::numeric_limits<double>::epsilon() ? (*current - avg) / avg * 100.0 : 0.0;
    out.insert_or_assign("vs_baseline_pct", real(pct));
    out.insert_or_assign("vs_baseline_direction", Value(pct > 5    ? "above"
                                                        : pct < -5 ? "below"
                                                                   : "within normal range"));
  }
  return Value(std::move(out));
}

}  // namespace

std::vector<std::string> extract_terms(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const std::u32string chars = text_util::to_u32(text);
  std::size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && text_util::is_white_space(chars[i])) ++i;
    const std::size_t start = i;
    while (i < chars.size() && !text_util::is_white_space(chars[i])) ++i;
    if (i - start < 3) continue;
    std::string term = text_util::to_lower_unicode(
        text_util::from_u32(std::u32string_view(chars).substr(start, i - start)));
    if (seen.insert(term).second) out.push_back(std::move(term));
  }
  return out;
}

json::Value dispatch_tool(sqlite::Connection& conn, std::string_view date, std::string_view tool_name,
                          const json::Value& args) {
  if (tool_name == "get_day_summary") return day_summary(conn, date);
  if (tool_name == "get_deep_work_analysis") return deep_work_analysis(conn, date);
  if (tool_name == "get_distraction_timeline") return distraction_timeline(conn, date);
  if (tool_name == "get_productivity_by_hour") return productivity_by_hour(conn, date);
  if (tool_name == "get_cluster_detail") return cluster_detail(conn, date, args);
  if (tool_name == "get_hour_anchors") return hour_anchors(conn, date, args);
  if (tool_name == "get_goal_progress") return goal_progress(conn, date, args);
  if (tool_name == "compare_to_baseline") return compare_to_baseline(conn, date, args);
  return error_object(fmt::format("Unknown tool: {}", tool_name));
}

}  // namespace app_lib::analytics::phase25::tools
