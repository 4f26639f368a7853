// Work profile, trends and progress records.
#include <gtest/gtest.h>

#include <cmath>

#include "analytics/day_records.h"
#include "support/record_test_util.h"

namespace {

using namespace app_lib;
using namespace app_lib::analytics::types;
using record_test::via_text;

// A stored profile text with the given members.
std::string profile(std::string_view days_count, std::string_view peak_hours, std::string_view cat_pct) {
  std::string p = R"({"work_type":"creator","days_count":)" + std::string(days_count) +
                  R"(,"avg_engaged_pct":61.5,"peak_hours":)" + std::string(peak_hours) +
                  R"(,"avg_deep_work_sessions":2.0,"avg_deep_work_min":95.0,"avg_switches_per_hour":7.25)";
  if (!cat_pct.empty()) p += R"(,"avg_cat_pct":)" + std::string(cat_pct);
  return p + "}";
}

TEST(ProfileRecords, WorkProfileReadsBackWhatItWrites) {
  const std::string p = profile("5", "[9,14]", R"({"dev":70.0,"chat":12.5})");
  struct Row {
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {p,
       R"({"work_type":"creator","days_count":5,"avg_engaged_pct":61.5,"peak_hours":[9,14],"avg_deep_work_sessions":2.0,)"
       R"("avg_deep_work_min":95.0,"avg_switches_per_hour":7.25,"avg_cat_pct":{"chat":12.5,"dev":70.0}})"},
      {profile("5", "[9,14]", ""), "ERR missing field `avg_cat_pct`"},
      {profile("3000000000", "[]", "{}"), "ERR invalid value: integer `3000000000`, expected i32"},
      {profile("5", "[-1]", "{}"), "ERR invalid value: integer `-1`, expected u32"},
      {profile("5", "[9,14]", R"({"coding":1,"coding":2})"),
       R"({"work_type":"creator","days_count":5,"avg_engaged_pct":61.5,"peak_hours":[9,14],"avg_deep_work_sessions":2.0,)"
       R"("avg_deep_work_min":95.0,"avg_switches_per_hour":7.25,"avg_cat_pct":{"coding":2.0}})"},
      {R"(["universal",1,0,[],0,0,0])", "ERR invalid length 7, expected struct WorkProfileSummary with 8 elements"},
      {R"(["universal",1,0,[],0,0,0,{}])",
       R"({"work_type":"universal","days_count":1,"avg_engaged_pct":0.0,"peak_hours":[],"avg_deep_work_sessions":0.0,)"
       R"("avg_deep_work_min":0.0,"avg_switches_per_hour":0.0,"avg_cat_pct":{}})"},
      {"null", "ERR invalid type: null, expected struct WorkProfileSummary"},
  };
  for (const Row& r : rows) EXPECT_EQ(via_text<WorkProfileSummary>(r.input), r.expected) << r.input;
}

TEST(ProfileRecords, WrittenForms) {
  ProfileData data;
  data.work_profile.work_type = "universal";
  data.heatmap = {{"d", 9, 60, 30, 0, 1}};
  data.trends["engaged_pct"] = {"stable", std::nan(""), {}};
  data.baseline = {{"Switches/hr", 4, 6, -2, "lower_better", "/hr"}};
  data.target_date = "d";
  data.norm_days = 7;
  data.analyzed_dates = {"c", "d"};
  struct Row {
    std::string got;
    std::string_view expected;
  };
  const Row rows[] = {
      {json::to_text(data),
       R"({"work_profile":{"work_type":"universal","days_count":0,"avg_engaged_pct":0.0,"peak_hours":[],"avg_deep_work_sessions":0.0,)"
       R"("avg_deep_work_min":0.0,"avg_switches_per_hour":0.0,"avg_cat_pct":{}},)"
       R"("heatmap":[{"date":"d","hour":9,"total_sec":60,"engaged_sec":30,"deep_sec":0,"block_count":1}],)"
       R"("trends":{"engaged_pct":{"direction":"stable","slope_per_day":null,"points":[]}},)"
       R"("baseline":[{"label":"Switches/hr","today_val":4.0,"norm_val":6.0,"diff":-2.0,"direction":"lower_better","unit":"/hr"}],)"
       R"("target_date":"d","norm_days":7,"analyzed_dates":["c","d"]})"},
      {json::to_text(MetricTrend{"rising", 0.5, {{"a", 1}, {"b", 1.5}}}),
       R"({"direction":"rising","slope_per_day":0.5,"points":[{"date":"a","value":1.0},{"date":"b","value":1.5}]})"},
      {json::to_text(std::vector<HistoricalDay>{{"d", std::nullopt}}), R"([{"date":"d","data":null}])"},
      {AnalyticsProgress{255, "done"}.write_json(), R"({"pct":255,"message":"done"})"},
      {AnalyticsProgress{0, ""}.write_json(), R"({"pct":0,"message":""})"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected);
}

}  // namespace
