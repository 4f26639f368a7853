#include "analytics/profile_stats/profile_stats.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "analytics/db/activity.h"
#include "base/local_time.h"

namespace app_lib::analytics::phase3 {

namespace {

namespace chr = std::chrono;
using types::DailyMetrics;
using types::HeatmapCell;
using types::MetricDiff;
using types::MetricTrend;
using types::TrendPoint;
using types::WorkProfileSummary;

// Summed seconds of one date's hourly rows.
struct HourlySums {
  double total = 0;
  double engaged = 0;
};
using DaySums = std::map<std::string, HourlySums, std::less<>>;

// The newest `days` analysed dates, oldest first.
std::vector<std::string> newest_dates_ascending(sqlite::Connection& conn, uint64_t days) {
  std::vector<std::string> dates = analytics_db::list_analyzed_dates(conn);
  if (dates.size() > days) dates.resize(static_cast<size_t>(days));
  std::sort(dates.begin(), dates.end());
  return dates;
}

Res<DaySums> day_sums(sqlite::Connection& conn, std::string_view from, std::string_view to) {
  auto rows = analytics_db::load_hourly_productivity_range(conn, from, to);
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  DaySums sums;
  for (const HeatmapCell& c : *rows) {
    HourlySums& s = sums[c.date];
    s.total += double(c.total_sec);
    s.engaged += double(c.engaged_sec);
  }
  return sums;
}

// Engaged share of the date's tracked time in percent; none without tracked time.
std::optional<double> engagement(const DaySums& sums, std::string_view date) {
  auto it = sums.find(date);
  if (it == sums.end() || it->second.total < 1) return std::nullopt;
  return it->second.engaged / it->second.total * 100.0;
}

// A date whose metrics cannot be read counts as one without metrics.
std::optional<DailyMetrics> metrics_of(sqlite::Connection& conn, std::string_view date) {
  auto m = analytics_db::load_daily_metrics_only(conn, date);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// Least-squares slope over the point positions (gaps between dates are ignored).
MetricTrend trend_of(std::vector<TrendPoint> points) {
  const double n = double(points.size());
  const double x_mean = (n - 1) * 0.5;
  double y_sum = 0;
  for (const TrendPoint& p : points) y_sum += p.value;
  const double y_mean = y_sum / n;
  double sxy = 0, sxx = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const double dx = double(k) - x_mean;
    sxy += dx * (points[k].value - y_mean);
    sxx += dx * dx;
  }
  const double slope = std::fabs(sxx) > 1e-10 ? sxy / sxx : 0.0;
  std::string direction;
  if (std::fabs(y_mean) <= 1e-10 || std::fabs(slope / y_mean) < 0.06)
    direction = "stable";
  else
    direction = slope > 0 ? "rising" : "falling";
  return MetricTrend{std::move(direction), slope, std::move(points)};
}

double share(const std::map<std::string, double>& pct, const char* category) {
  auto it = pct.find(category);
  return it == pct.end() ? 0.0 : it->second;
}

// The first matching test wins; shares are percentages and comparisons strict.
std::string work_type_of(const std::map<std::string, double>& pct) {
  if (share(pct, "coding") > 35 || share(pct, "writing") > 35 || share(pct, "design") > 35) return "creator";
  if (share(pct, "browser") > 30 || share(pct, "reading") > 30) return "researcher";
  if (share(pct, "communication") > 30) return "communicator";
  return "universal";
}

// Digits only, fixed width.
std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "YYYY-MM-DD" of a real calendar day.
std::optional<chr::sys_days> parse_day(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = digits(s.substr(0, 4)), mo = digits(s.substr(5, 2)), d = digits(s.substr(8, 2));
  if (!y || !mo || !d) return std::nullopt;
  const chr::year_month_day ymd{chr::year{*y}, chr::month{unsigned(*mo)}, chr::day{unsigned(*d)}};
  if (!ymd.ok()) return std::nullopt;
  return chr::sys_days{ymd};
}

// Seconds of a naive "%Y-%m-%dT%H:%M:%S" counted from 1970-01-01T00:00:00 of the same wall clock:
// the hour arithmetic works on the local wall-clock text, whatever the time zone.
std::optional<int64_t> parse_wall_time(std::string_view s) {
  if (s.size() != 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto day = parse_day(s.substr(0, 10));
  const auto h = digits(s.substr(11, 2)), m = digits(s.substr(14, 2)), sec = digits(s.substr(17, 2));
  if (!day || !h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
  return int64_t(day->time_since_epoch().count()) * 86400 + *h * 3600 + *m * 60 + *sec;
}

int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

Res<std::map<std::string, MetricTrend>> compute_trends(sqlite::Connection& conn, uint32_t days) {
  const std::vector<std::string> dates = newest_dates_ascending(conn, days);
  std::map<std::string, MetricTrend> out;
  if (dates.size() < 2) return out;
  auto sums = day_sums(conn, dates.front(), dates.back());
  if (!sums) return Unexpected<Error>{std::move(sums).error()};

  // In the order they are built.
  constexpr std::array<const char*, 4> kNames = {"engaged_pct", "deep_work_min", "switches_per_hour",
                                                 "fragmentation_pct"};
  std::array<std::vector<TrendPoint>, 4> series;
  for (const std::string& date : dates) {
    auto m = metrics_of(conn, date);
    if (!m) continue;
    if (auto e = engagement(*sums, date)) series[0].push_back({date, *e});
    series[1].push_back({date, m->deep_work_total_min});
    series[2].push_back({date, m->switches_per_hour});
    series[3].push_back({date, m->fragmentation_pct});
  }
  for (size_t i = 0; i < kNames.size(); ++i)
    if (series[i].size() >= 2) out.emplace(kNames[i], trend_of(std::move(series[i])));
  return out;
}

Res<std::vector<MetricDiff>> compute_baseline(sqlite::Connection& conn, std::string_view target_date,
                                              uint64_t norm_days) {
  auto target = analytics_db::load_daily_metrics_only(conn, target_date);
  if (!target) return Unexpected<Error>{std::move(target).error()};
  if (!*target) return std::vector<MetricDiff>{};

  std::vector<std::string> norm;  // newest first
  for (std::string& d : analytics_db::list_analyzed_dates(conn)) {
    if (norm.size() >= norm_days) break;
    if (d < target_date) norm.push_back(std::move(d));
  }
  if (norm.empty()) return std::vector<MetricDiff>{};

  auto sums = day_sums(conn, norm.back(), target_date);
  if (!sums) return Unexpected<Error>{std::move(sums).error()};

  size_t n = 0;
  double engaged = 0, deep = 0, switches = 0, fragmentation = 0, lost = 0;
  for (const std::string& date : norm) {
    auto m = metrics_of(conn, date);
    if (!m) continue;
    ++n;
    engaged += engagement(*sums, date).value_or(0.0);
    deep += m->deep_work_total_min;
    switches += m->switches_per_hour;
    fragmentation += m->fragmentation_pct;
    lost += m->estimated_lost_min;
  }
  if (n == 0) return std::vector<MetricDiff>{};

  const DailyMetrics& t = **target;
  auto row = [&](const char* label, double today, double sum, const char* direction, const char* unit) {
    const double norm_val = sum / double(n);
    return MetricDiff{label, today, norm_val, today - norm_val, direction, unit};
  };
  return std::vector<MetricDiff>{
      row("Engagement", engagement(*sums, target_date).value_or(0.0), engaged, "higher_better", "%"),
      row("Deep work", t.deep_work_total_min, deep, "higher_better", "min"),
      row("Switches/hr", t.switches_per_hour, switches, "lower_better", "/hr"),
      row("Fragmentation", t.fragmentation_pct, fragmentation, "lower_better", "%"),
      row("Lost time", t.estimated_lost_min, lost, "lower_better", "min"),
  };
}

Res<WorkProfileSummary> compute_work_profile(sqlite::Connection& conn, uint32_t days) {
  const std::vector<std::string> dates = newest_dates_ascending(conn, days);
  WorkProfileSummary out;
  out.work_type = "universal";
  if (dates.empty()) return out;
  out.days_count = int32_t(std::min<size_t>(dates.size(), std::numeric_limits<int32_t>::max()));

  auto rows = analytics_db::load_hourly_productivity_range(conn, dates.front(), dates.back());
  if (!rows) return Unexpected<Error>{std::move(rows).error()};
  std::array<std::pair<double, int>, 24> by_hour{};  // sum of engaged shares, count
  double total = 0, engaged = 0;
  for (const HeatmapCell& c : *rows) {
    total += double(c.total_sec);
    engaged += double(c.engaged_sec);
    if (c.total_sec >= 1 && c.hour < 24) {
      by_hour[c.hour].first += double(c.engaged_sec) / double(c.total_sec) * 100.0;
      by_hour[c.hour].second += 1;
    }
  }
  for (uint32_t h = 0; h < 24; ++h)
    if (by_hour[h].second > 0 && by_hour[h].first / by_hour[h].second > 60) out.peak_hours.push_back(h);
  out.avg_engaged_pct = total > 0 ? engaged / total * 100.0 : 0.0;

  size_t m = 0;
  double switches = 0, deep_min = 0, sessions = 0, grand = 0;
  std::map<std::string, double> cat;
  for (const std::string& date : dates) {
    auto day = metrics_of(conn, date);
    if (!day) continue;
    ++m;
    switches += day->switches_per_hour;
    deep_min += day->deep_work_total_min;
    sessions += double(day->deep_work_count);
    for (const auto& [name, sec] : day->cat_time) {
      cat[name] += double(sec);
      grand += double(sec);
    }
  }
  if (m > 0) {
    out.avg_switches_per_hour = switches / double(m);
    out.avg_deep_work_min = deep_min / double(m);
    out.avg_deep_work_sessions = sessions / double(m);
  }
  if (grand >= 1) {
    for (const auto& [name, sec] : cat) out.avg_cat_pct[name] = sec / grand * 100.0;
    out.work_type = work_type_of(out.avg_cat_pct);
  }
  return out;
}

Res<types::ProfileData> compute_profile_data(sqlite::Connection& conn, uint32_t days, const Clock& clock) {
  types::ProfileData out;
  out.analyzed_dates = analytics_db::list_analyzed_dates(conn);
  if (!out.analyzed_dates.empty()) {
    out.target_date = out.analyzed_dates.front();
    out.norm_days = std::min<uint64_t>(days, out.analyzed_dates.size() - 1);
  }

  auto profile = compute_work_profile(conn, days);
  if (!profile) return Unexpected<Error>{std::move(profile).error()};
  out.work_profile = std::move(*profile);

  // The heat map covers the `days` local calendar days ending today; a range reaching before the
  // first year of the calendar starts there.
  const std::string today = local_time::day(clock.unix_seconds());
  if (days > 0) {
    auto last = parse_day(today);
    if (!last) return fail("local date unavailable");
    const chr::sys_days first_day{chr::year{1} / 1 / 1};
    const int64_t span = (*last - first_day).count();
    const chr::sys_days from = int64_t(days) - 1 > span ? first_day : *last - chr::days(days - 1);
    auto cells = analytics_db::load_hourly_productivity_range(conn, local_time::format_day(chr::year_month_day{from}),
                                                              today);
    if (!cells) return Unexpected<Error>{std::move(cells).error()};
    out.heatmap = std::move(*cells);
  }

  auto trends = compute_trends(conn, days);
  if (!trends) return Unexpected<Error>{std::move(trends).error()};
  out.trends = std::move(*trends);

  auto baseline = compute_baseline(conn, out.target_date, out.norm_days);
  if (!baseline) return Unexpected<Error>{std::move(baseline).error()};
  out.baseline = std::move(*baseline);
  return out;
}

std::vector<HeatmapCell> compute_hourly_from_blocks(const std::vector<types::ActivityBlock>& blocks,
                                                    const std::set<int64_t>& deep_cluster_ids, std::string_view date,
                                                    const std::vector<std::string>& non_work_categories) {
  std::map<uint32_t, HeatmapCell> cells;
  for (const types::ActivityBlock& b : blocks) {
    const auto start = parse_wall_time(b.start_time);
    const auto end = parse_wall_time(b.end_time);
    if (!start || !end || *end <= *start) continue;
    const bool non_work = std::find(non_work_categories.begin(), non_work_categories.end(), b.app_category) !=
                          non_work_categories.end();
    const bool engaged = !non_work && b.browser_class != "passive_browser" &&
                         !(b.typing_ratio < 0.05 && b.app_category == "other");
    const bool deep = b.cluster_id && deep_cluster_ids.count(*b.cluster_id) > 0;
    for (int64_t cursor = *start; cursor < *end;) {
      const int64_t next = cursor - floor_mod(cursor, 3600) + 3600;
      const int64_t seconds = std::max<int64_t>(0, std::min(*end, next) - cursor);
      const auto h = uint32_t(floor_mod(cursor, 86400) / 3600);
      HeatmapCell& c = cells[h];
      c.date = std::string(date);
      c.hour = h;
      c.total_sec += seconds;
      if (engaged) c.engaged_sec += seconds;
      if (deep) c.deep_sec += seconds;
      c.block_count += 1;
      cursor = next;
    }
  }
  std::vector<HeatmapCell> out;
  out.reserve(cells.size());
  for (auto& [hour, cell] : cells) out.push_back(std::move(cell));
  return out;
}

}  // namespace app_lib::analytics::phase3
