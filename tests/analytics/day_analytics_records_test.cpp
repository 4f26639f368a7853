// Day-analysis records: metrics with maps and pairs, blocks and clusters with float32 centroids,
// deep-work sessions and research loops read back from their columns.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analytics/day_records.h"
#include "support/record_test_util.h"

namespace day_analytics_records_test {
namespace {

using namespace app_lib;
using namespace app_lib::analytics::types;
using record_test::via_text;

DailyMetrics metrics(int64_t total_sec) {
  DailyMetrics m;
  m.date = "2026-03-01";
  m.total_sec = total_sec;
  m.deep_work_total_min = 50;
  m.switches_per_hour = 3.5;
  m.fragmentation_pct = 10;
  return m;
}

TEST(DayAnalyticsRecords, WrittenForms) {
  DailyMetrics empty = metrics(0);
  DailyMetrics full = metrics(9000);
  full.cat_time = {{"dev", 3600}, {"chat", -5}};
  full.top_apps = {{"Code", 3000}, {"Slack", -1}};
  full.research_loop = ResearchLoop{"2026-03-01 10:00", 25};
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  ActivityBlock block{1,    "d",          "d 09:00",    "d 09:30", "Code", "dev", 1800, {"cpp"}, {0.1f, nanf, -2.5f},
                      0.75, std::nullopt, std::nullopt, 0.3,       "n/a"};
  TopicCluster cluster{2, "d", "Refactor", {1, 4}, 2400, {"Code"}, {}};
  DeepWorkSession session{2, "Refactor", "09:00", "09:40", 40, "Code", 0.9, 0.8, 0.1, 1, {"cpp"}};
  const std::string full_text = json::to_text(full);
  const std::string analytics = json::to_text(DailyAnalytics{empty, {}, {}, {session}});

  struct Row {
    std::string got;
    std::string_view expected;
  };
  const Row rows[] = {
      {json::to_text(empty),
       R"({"date":"2026-03-01","total_sec":0,"total_blocks":0,"total_clusters":0,"app_switches":0,"switches_per_hour":3.5,)"
       R"("estimated_lost_min":0.0,"deep_work_count":0,"deep_work_total_min":50.0,"fragmentation_pct":10.0,"avg_block_min":0.0,)"
       R"("cat_time":{},"top_apps":[],"research_loop":null})"},
      {full_text.substr(full_text.find("\"cat_time\"")),
       R"("cat_time":{"chat":-5,"dev":3600},"top_apps":[["Code",3000],["Slack",-1]],"research_loop":{"start":"2026-03-01 10:00","duration_min":25.0}})"},
      {json::to_text(block),
       R"({"id":1,"date":"d","start_time":"d 09:00","end_time":"d 09:30","app":"Code","app_category":"dev","duration_sec":1800,)"
       R"("keywords":["cpp"],"centroid":[0.1,null,-2.5],"topic_consistency":0.75,"cluster_id":null,"cluster_label":null,)"
       R"("typing_ratio":0.3,"browser_class":"n/a"})"},
      {json::to_text(cluster),
       R"({"id":2,"date":"d","label":"Refactor","block_ids":[1,4],"total_sec":2400,"apps":["Code"],"centroid":[]})"},
      {json::to_text(HeatmapCell{"d", 23, 3600, 3000, 1200, 4}),
       R"({"date":"d","hour":23,"total_sec":3600,"engaged_sec":3000,"deep_sec":1200,"block_count":4})"},
      {analytics.substr(analytics.find("\"clusters\"")),
       R"("clusters":[],"blocks":[],"deep_work":[{"cluster_id":2,"label":"Refactor","start_time":"09:00","end_time":"09:40",)"
       R"("duration_min":40.0,"app":"Code","score":0.9,"topic_consistency":0.8,"duration_bonus":0.1,"continuity":1.0,"keywords":["cpp"]}]})"},
      {json::to_text(metrics_range_item(metrics(7199))),
       R"({"date":"2026-03-01","is_valid":false,"deep_work_total_min":50.0,"switches_per_hour":3.5,"fragmentation_pct":10.0})"},
      {json::to_text(metrics_range_item(metrics(7200))),
       R"({"date":"2026-03-01","is_valid":true,"deep_work_total_min":50.0,"switches_per_hour":3.5,"fragmentation_pct":10.0})"},
      {json::to_text(std::optional<DailyAnalytics>{}), "null"},  // a day never analysed
      {json::to_text(empty.research_loop), "null"},              // the research_loop_json column
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);

  // The pretty form lays out the nested map, pairs and loop the same way.
  const std::string pretty = json::to_text_pretty(full);
  EXPECT_NE(pretty.find("  \"cat_time\": {\n    \"chat\": -5,\n    \"dev\": 3600\n  },\n"), std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("  \"top_apps\": [\n    [\n      \"Code\",\n      3000\n    ],\n"), std::string::npos)
      << pretty;
  EXPECT_NE(
      pretty.find("  \"research_loop\": {\n    \"start\": \"2026-03-01 10:00\",\n    \"duration_min\": 25.0\n  }\n}"),
      std::string::npos)
      << pretty;
}

TEST(DayAnalyticsRecords, ReadersOfStoredColumns) {
  constexpr std::string_view kSession =
      R"({"cluster_id":2,"label":"L","start_time":"s","end_time":"e","duration_min":40,"app":"A","score":1,)"
      R"("topic_consistency":0.5,"duration_bonus":0,"continuity":1,"keywords":[]})";
  const std::string s(kSession);
  const std::string without_keywords = s.substr(0, s.find(",\"keywords\"")) + "}";
  const std::string with_note = s.substr(0, s.size() - 1) + R"(,"note":"x"})";
  const std::string float_id = R"({"cluster_id":3.5)" + s.substr(s.find(",\"label\""));
  struct Row {
    std::string (*read)(std::string_view);
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {via_text<DeepWorkSession>, s,
       R"({"cluster_id":2,"label":"L","start_time":"s","end_time":"e","duration_min":40.0,"app":"A","score":1.0,)"
       R"("topic_consistency":0.5,"duration_bonus":0.0,"continuity":1.0,"keywords":[]})"},
      {via_text<DeepWorkSession>, without_keywords, "ERR missing field `keywords`"},
      {via_text<DeepWorkSession>, with_note, via_text<DeepWorkSession>(s)},
      {via_text<DeepWorkSession>, float_id, "ERR invalid type: floating point `3.5`, expected i64"},
      {via_text<DeepWorkSession>, R"([2,"L"])",
       "ERR invalid length 2, expected struct DeepWorkSession with 11 elements"},
      {via_text<DeepWorkSession>, "true", "ERR invalid type: boolean `true`, expected struct DeepWorkSession"},
      {via_text<ResearchLoop>, R"({"start":"10:00","duration_min":25})", R"({"start":"10:00","duration_min":25.0})"},
      {via_text<ResearchLoop>, R"({"start":"10:00"})", "ERR missing field `duration_min`"},
      {via_text<ResearchLoop>, R"(["10:00"])", "ERR invalid length 1, expected struct ResearchLoop with 2 elements"},
      {via_text<ResearchLoop>, R"("10:00")", R"(ERR invalid type: string "10:00", expected struct ResearchLoop)"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(r.input), r.expected) << r.input;

  auto list = json::parse_deep_work_session_list("[" + s + "," + s + "]");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->size(), 2u);
  EXPECT_FALSE(json::parse_deep_work_session_list("[" + without_keywords + "]"));

  auto none = json::parse_optional_research_loop("  null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = json::parse_optional_research_loop(R"({"start":"a","duration_min":1.5})");
  ASSERT_TRUE(some);
  EXPECT_EQ(**some, (ResearchLoop{"a", 1.5}));
  EXPECT_FALSE(json::parse_research_loop("null"));
  EXPECT_FALSE(json::parse_optional_research_loop("nul"));
}

}  // namespace
}  // namespace day_analytics_records_test
