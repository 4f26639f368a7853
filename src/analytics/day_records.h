#pragma once
// Day-analysis records (metrics, blocks, clusters, deep work, heatmap) and the work profile,
// trends and progress records built over several days.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace app_lib::analytics::types {

// One (application, seconds) pair of DailyMetrics::top_apps, written as a two-element array.
struct AppSecondsPairCodec {
  using T = std::pair<std::string, int64_t>;
  static bool read(json::Reader& r, T& out) {
    std::array<json::Value, 2> a;
    if (!json::Codec<std::array<json::Value, 2>>::read(r, a)) return false;
    json::Error e;
    if (!from(a, out, e)) return r.fail(std::move(e));
    return true;
  }
  static bool read(const json::Value& v, T& out, json::Error& e) {
    std::array<json::Value, 2> a;
    return json::Codec<std::array<json::Value, 2>>::read(v, a, e) && from(a, out, e);
  }
  static void write(json::Writer& w, const T& v) {
    w.begin_array();
    w.write_string(v.first);
    w.write_i64(v.second);
    w.end_array();
  }

 private:
  static bool from(const std::array<json::Value, 2>& a, T& out, json::Error& e) {
    return json::Codec<std::string>::read(a[0], out.first, e) && json::Codec<int64_t>::read(a[1], out.second, e);
  }
};
using TopAppsCodec = json::ListCodec<std::pair<std::string, int64_t>, AppSecondsPairCodec>;

// A long stretch of browsing.
struct ResearchLoop {
  std::string start;  // start time of its first block
  double duration_min = 0.0;
  bool operator==(const ResearchLoop&) const = default;
};
constexpr auto json_record(ResearchLoop*) {
  using json::field;
  return json::record<ResearchLoop>("ResearchLoop", field("start", &ResearchLoop::start),
                                    field("duration_min", &ResearchLoop::duration_min));
}

struct DailyMetrics {
  std::string date;
  int64_t total_sec = 0;
  int64_t total_blocks = 0;
  int64_t total_clusters = 0;
  int64_t app_switches = 0;
  double switches_per_hour = 0.0;
  double estimated_lost_min = 0.0;
  int64_t deep_work_count = 0;
  double deep_work_total_min = 0.0;
  double fragmentation_pct = 0.0;
  double avg_block_min = 0.0;
  std::map<std::string, int64_t> cat_time;                // seconds per category
  std::vector<std::pair<std::string, int64_t>> top_apps;  // (application, seconds)
  std::optional<ResearchLoop> research_loop;
  bool operator==(const DailyMetrics&) const = default;
};
constexpr auto json_record(DailyMetrics*) {
  using json::field;
  using M = DailyMetrics;
  return json::record<M>(
      "DailyMetrics", field("date", &M::date), field("total_sec", &M::total_sec),
      field("total_blocks", &M::total_blocks), field("total_clusters", &M::total_clusters),
      field("app_switches", &M::app_switches), field("switches_per_hour", &M::switches_per_hour),
      field("estimated_lost_min", &M::estimated_lost_min), field("deep_work_count", &M::deep_work_count),
      field("deep_work_total_min", &M::deep_work_total_min), field("fragmentation_pct", &M::fragmentation_pct),
      field("avg_block_min", &M::avg_block_min), field("cat_time", &M::cat_time),
      field("top_apps", &M::top_apps).with<TopAppsCodec>(), field("research_loop", &M::research_loop));
}

struct ActivityBlock {
  int64_t id = 0;
  std::string date;
  std::string start_time;
  std::string end_time;
  std::string app;
  std::string app_category;
  int64_t duration_sec = 0;
  std::vector<std::string> keywords;
  std::vector<float> centroid;
  double topic_consistency = 0.0;
  std::optional<int64_t> cluster_id;
  std::optional<std::string> cluster_label;
  double typing_ratio = 0.0;
  std::string browser_class;  // "n/a", "active_browser", "reading_browser", "passive_browser"
  bool operator==(const ActivityBlock&) const = default;
};
constexpr auto json_record(ActivityBlock*) {
  using json::field;
  using B = ActivityBlock;
  return json::record<B>("ActivityBlock", field("id", &B::id), field("date", &B::date),
                         field("start_time", &B::start_time), field("end_time", &B::end_time), field("app", &B::app),
                         field("app_category", &B::app_category), field("duration_sec", &B::duration_sec),
                         field("keywords", &B::keywords), field("centroid", &B::centroid),
                         field("topic_consistency", &B::topic_consistency), field("cluster_id", &B::cluster_id),
                         field("cluster_label", &B::cluster_label), field("typing_ratio", &B::typing_ratio),
                         field("browser_class", &B::browser_class));
}

struct TopicCluster {
  int64_t id = 0;
  std::string date;
  std::string label;
  std::vector<int64_t> block_ids;
  int64_t total_sec = 0;
  std::vector<std::string> apps;
  std::vector<float> centroid;
  bool operator==(const TopicCluster&) const = default;
};
constexpr auto json_record(TopicCluster*) {
  using json::field;
  using C = TopicCluster;
  return json::record<C>("TopicCluster", field("id", &C::id), field("date", &C::date), field("label", &C::label),
                         field("block_ids", &C::block_ids), field("total_sec", &C::total_sec), field("apps", &C::apps),
                         field("centroid", &C::centroid));
}

struct DeepWorkSession {
  int64_t cluster_id = 0;
  std::string label;
  std::string start_time;
  std::string end_time;
  double duration_min = 0.0;
  std::string app;
  double score = 0.0;
  double topic_consistency = 0.0;
  double duration_bonus = 0.0;
  double continuity = 0.0;
  std::vector<std::string> keywords;
  bool operator==(const DeepWorkSession&) const = default;
};
constexpr auto json_record(DeepWorkSession*) {
  using json::field;
  using D = DeepWorkSession;
  return json::record<D>("DeepWorkSession", field("cluster_id", &D::cluster_id), field("label", &D::label),
                         field("start_time", &D::start_time), field("end_time", &D::end_time),
                         field("duration_min", &D::duration_min), field("app", &D::app), field("score", &D::score),
                         field("topic_consistency", &D::topic_consistency), field("duration_bonus", &D::duration_bonus),
                         field("continuity", &D::continuity), field("keywords", &D::keywords));
}

// One hour of one day (a row of hourly_productivity).
struct HeatmapCell {
  std::string date;
  uint32_t hour = 0;
  int64_t total_sec = 0;
  int64_t engaged_sec = 0;
  int64_t deep_sec = 0;
  int64_t block_count = 0;
  bool operator==(const HeatmapCell&) const = default;
};
constexpr auto json_record(HeatmapCell*) {
  using json::field;
  using H = HeatmapCell;
  return json::record<H>("HeatmapCell", field("date", &H::date), field("hour", &H::hour),
                         field("total_sec", &H::total_sec), field("engaged_sec", &H::engaged_sec),
                         field("deep_sec", &H::deep_sec), field("block_count", &H::block_count));
}

struct DailyAnalytics {
  DailyMetrics metrics;
  std::vector<TopicCluster> clusters;
  std::vector<ActivityBlock> blocks;
  std::vector<DeepWorkSession> deep_work;
  bool operator==(const DailyAnalytics&) const = default;
};
constexpr auto json_record(DailyAnalytics*) {
  using json::field;
  using D = DailyAnalytics;
  return json::record<D>("DailyAnalytics", field("metrics", &D::metrics), field("clusters", &D::clusters),
                         field("blocks", &D::blocks), field("deep_work", &D::deep_work));
}

struct MetricsRangeItem {
  std::string date;
  bool is_valid = false;
  double deep_work_total_min = 0.0;
  double switches_per_hour = 0.0;
  double fragmentation_pct = 0.0;
  bool operator==(const MetricsRangeItem&) const = default;
};
constexpr auto json_record(MetricsRangeItem*) {
  using json::field;
  using M = MetricsRangeItem;
  return json::record<M>("MetricsRangeItem", field("date", &M::date), field("is_valid", &M::is_valid),
                         field("deep_work_total_min", &M::deep_work_total_min),
                         field("switches_per_hour", &M::switches_per_hour),
                         field("fragmentation_pct", &M::fragmentation_pct));
}

// A day counts when at least two hours were tracked.
MetricsRangeItem metrics_range_item(const DailyMetrics& m);

struct WorkProfileSummary {
  std::string work_type;  // "universal", "creator", "researcher", "communicator"
  int32_t days_count = 0;
  double avg_engaged_pct = 0.0;
  std::vector<uint32_t> peak_hours;
  double avg_deep_work_sessions = 0.0;
  double avg_deep_work_min = 0.0;
  double avg_switches_per_hour = 0.0;
  std::map<std::string, double> avg_cat_pct;
  bool operator==(const WorkProfileSummary&) const = default;
};
constexpr auto json_record(WorkProfileSummary*) {
  using json::field;
  using W = WorkProfileSummary;
  return json::record<W>(
      "WorkProfileSummary", field("work_type", &W::work_type), field("days_count", &W::days_count),
      field("avg_engaged_pct", &W::avg_engaged_pct), field("peak_hours", &W::peak_hours),
      field("avg_deep_work_sessions", &W::avg_deep_work_sessions), field("avg_deep_work_min", &W::avg_deep_work_min),
      field("avg_switches_per_hour", &W::avg_switches_per_hour), field("avg_cat_pct", &W::avg_cat_pct));
}

struct TrendPoint {
  std::string date;
  double value = 0.0;
  bool operator==(const TrendPoint&) const = default;
};
constexpr auto json_record(TrendPoint*) {
  using json::field;
  return json::record<TrendPoint>("TrendPoint", field("date", &TrendPoint::date), field("value", &TrendPoint::value));
}

struct MetricTrend {
  std::string direction;  // "rising", "falling", "stable"
  double slope_per_day = 0.0;
  std::vector<TrendPoint> points;
  bool operator==(const MetricTrend&) const = default;
};
constexpr auto json_record(MetricTrend*) {
  using json::field;
  return json::record<MetricTrend>("MetricTrend", field("direction", &MetricTrend::direction),
                                   field("slope_per_day", &MetricTrend::slope_per_day),
                                   field("points", &MetricTrend::points));
}

struct MetricDiff {
  std::string label;
  double today_val = 0.0;
  double norm_val = 0.0;
  double diff = 0.0;
  std::string direction;  // "higher_better", "lower_better"
  std::string unit;
  bool operator==(const MetricDiff&) const = default;
};
constexpr auto json_record(MetricDiff*) {
  using json::field;
  using M = MetricDiff;
  return json::record<M>("MetricDiff", field("label", &M::label), field("today_val", &M::today_val),
                         field("norm_val", &M::norm_val), field("diff", &M::diff), field("direction", &M::direction),
                         field("unit", &M::unit));
}

struct ProfileData {
  WorkProfileSummary work_profile;
  std::vector<HeatmapCell> heatmap;
  std::map<std::string, MetricTrend> trends;  // "engaged_pct", "deep_work_min", ...
  std::vector<MetricDiff> baseline;
  std::string target_date;
  uint64_t norm_days = 0;
  std::vector<std::string> analyzed_dates;
  bool operator==(const ProfileData&) const = default;
};
constexpr auto json_record(ProfileData*) {
  using json::field;
  using P = ProfileData;
  return json::record<P>("ProfileData", field("work_profile", &P::work_profile), field("heatmap", &P::heatmap),
                         field("trends", &P::trends), field("baseline", &P::baseline),
                         field("target_date", &P::target_date), field("norm_days", &P::norm_days),
                         field("analyzed_dates", &P::analyzed_dates));
}

struct HistoricalDay {
  std::string date;
  std::optional<DailyMetrics> data;  // none when the day has no metrics row
  bool operator==(const HistoricalDay&) const = default;
};
constexpr auto json_record(HistoricalDay*) {
  using json::field;
  return json::record<HistoricalDay>("HistoricalDay", field("date", &HistoricalDay::date),
                                     field("data", &HistoricalDay::data));
}

// One progress message of an analysis command.
struct AnalyticsProgress {
  uint8_t pct = 0;
  std::string message;
  bool operator==(const AnalyticsProgress&) const = default;
  // The compact object {pct, message} sent on a progress channel.
  std::string write_json() const;
};
constexpr auto json_record(AnalyticsProgress*) {
  using json::field;
  return json::record<AnalyticsProgress>("AnalyticsProgress", field("pct", &AnalyticsProgress::pct),
                                         field("message", &AnalyticsProgress::message));
}

}  // namespace app_lib::analytics::types

namespace app_lib::json {
// The deep_work_json column: a JSON array of sessions.
Res<std::vector<analytics::types::DeepWorkSession>> parse_deep_work_session_list(std::string_view text);
// The research_loop_json column of a range of days.
Res<analytics::types::ResearchLoop> parse_research_loop(std::string_view text);
// The same column for one day: the text null gives none.
Res<std::optional<analytics::types::ResearchLoop>> parse_optional_research_loop(std::string_view text);
}  // namespace app_lib::json
