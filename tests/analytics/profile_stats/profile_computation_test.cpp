// Trends, baseline, work profile and the profile page over a seeded analytics database, and the
// per-hour split of a day's blocks.
#include "analytics/profile_stats/profile_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "analytics/db/activity.h"
#include "support/analytics_db_fixture.h"

namespace profile_computation_test {

using namespace app_lib;
using namespace app_lib::analytics::phase3;
using analytics::types::ActivityBlock;
using analytics::types::DailyMetrics;
using analytics::types::HeatmapCell;
using analytics::types::MetricDiff;
using analytics::types::TrendPoint;

namespace {

struct Metrics {
  double deep_min = 0;
  double switches = 0;
  double fragmentation = 0;
  double lost = 0;
  int64_t sessions = 0;
  std::map<std::string, int64_t> cat_time{};
};

// (hour, total_sec, engaged_sec)
struct Hour {
  uint32_t hour;
  int64_t total;
  int64_t engaged;
};

class ProfileComputation : public db_test::AnalyticsDbTest {
 protected:
  void day(const std::string& date, const Metrics& v) {
    DailyMetrics m;
    m.date = date;
    m.deep_work_total_min = v.deep_min;
    m.switches_per_hour = v.switches;
    m.fragmentation_pct = v.fragmentation;
    m.estimated_lost_min = v.lost;
    m.deep_work_count = v.sessions;
    m.cat_time = v.cat_time;
    ASSERT_TRUE(analytics_db::save_daily_metrics(conn_, date, m, {}, clock_.unix_seconds()));
  }
  void hours(const std::string& date, std::vector<Hour> rows) {
    std::vector<HeatmapCell> cells;
    for (const Hour& h : rows) cells.push_back({date, h.hour, h.total, h.engaged, 0, 1});
    ASSERT_TRUE(analytics_db::save_hourly_productivity(conn_, date, cells));
  }
  // A metrics row that exists but cannot be read.
  void unreadable(const std::string& date) {
    day(date, {});
    exec("UPDATE daily_metrics SET total_sec = NULL WHERE date = '" + date + "'");
  }
  static std::vector<double> values(const std::vector<TrendPoint>& points) {
    std::vector<double> out;
    for (const TrendPoint& p : points) out.push_back(p.value);
    return out;
  }
  static std::vector<std::string> dates(const std::vector<TrendPoint>& points) {
    std::vector<std::string> out;
    for (const TrendPoint& p : points) out.push_back(p.date);
    return out;
  }
};

TEST_F(ProfileComputation, TrendDirectionFollowsTheSlopeRelativeToTheMean) {
  struct Case {
    std::vector<double> values;
    const char* direction;
    double slope;
  };
  const Case cases[] = {
      {{10, 10, 10}, "stable", 0},    {{10, 20, 30}, "rising", 10},
      {{30, 20, 10}, "falling", -10}, {{-10, 10}, "stable", 20},  // mean 0: stable whatever the slope
      {{97, 103}, "rising", 6},                                   // |slope / mean| exactly 0.06 is not stable
      {{98, 103.8}, "stable", 5.8},                               // 0.0575
  };
  for (const Case& c : cases) {
    exec("DELETE FROM daily_metrics");
    for (size_t i = 0; i < c.values.size(); ++i) day("2025-02-0" + std::to_string(i + 1), {.deep_min = c.values[i]});
    auto t = compute_trends(conn_, 30);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_TRUE(t->count("deep_work_min"));
    const auto& trend = t->at("deep_work_min");
    EXPECT_EQ(trend.direction, c.direction) << c.values[0];
    EXPECT_NEAR(trend.slope_per_day, c.slope, 1e-9) << c.values[0];
    EXPECT_EQ(values(trend.points), c.values);
  }
}

TEST_F(ProfileComputation, TrendsTakeTheNewestDaysAndSkipDaysWithoutTheirValue) {
  day("2025-02-01", {.deep_min = 1});  // outside the three newest
  day("2025-02-03", {.deep_min = 10, .switches = 4, .fragmentation = 30});
  hours("2025-02-03", {{9, 3600, 1800}, {10, 0, 0}});
  day("2025-02-05", {.deep_min = 20, .switches = 4, .fragmentation = 30});  // no hourly rows
  unreadable("2025-02-06");
  day("2025-02-08", {.deep_min = 30, .switches = 4, .fragmentation = 30});
  hours("2025-02-08", {{14, 1000, 900}});
  hours("2025-02-07", {{14, 1000, 0}});  // hourly rows of a day without metrics add no point

  auto t = compute_trends(conn_, 4);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->size(), 4u);
  EXPECT_EQ(dates(t->at("deep_work_min").points), (std::vector<std::string>{"2025-02-03", "2025-02-05", "2025-02-08"}));
  EXPECT_EQ(values(t->at("deep_work_min").points), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(dates(t->at("engaged_pct").points), (std::vector<std::string>{"2025-02-03", "2025-02-08"}));
  EXPECT_EQ(values(t->at("engaged_pct").points), (std::vector<double>{50, 90}));
  // Positions, not dates: two points one step apart.
  EXPECT_DOUBLE_EQ(t->at("engaged_pct").slope_per_day, 40);
  EXPECT_EQ(t->at("switches_per_hour").direction, "stable");

  // One usable date (or none) gives no trend at all.
  for (uint32_t days : {0u, 1u}) {
    auto one = compute_trends(conn_, days);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->empty()) << days;
  }
}

TEST_F(ProfileComputation, BaselineComparesTheTargetWithTheMeanOfTheNewestEarlierDays) {
  day("2025-02-01", {.deep_min = 500, .switches = 50, .fragmentation = 50, .lost = 50});  // beyond the window
  day("2025-02-02", {.deep_min = 60, .switches = 10, .fragmentation = 20, .lost = 30});
  hours("2025-02-02", {{9, 1000, 800}});
  day("2025-02-03", {.deep_min = 120, .switches = 6, .fragmentation = 40, .lost = 10});  // no hourly rows: 0 %
  unreadable("2025-02-04");                                                              // inside the window, skipped
  day("2025-02-05", {.deep_min = 100, .switches = 4, .fragmentation = 25, .lost = 5});
  hours("2025-02-05", {{9, 3000, 1500}, {10, 1000, 500}});
  day("2025-02-06", {.deep_min = 999});  // after the target

  auto b = compute_baseline(conn_, "2025-02-05", 3);
  ASSERT_TRUE(b) << b.error().message();
  const std::vector<MetricDiff> expected{
      {"Engagement", 50, 40, 10, "higher_better", "%"}, {"Deep work", 100, 90, 10, "higher_better", "min"},
      {"Switches/hr", 4, 8, -4, "lower_better", "/hr"}, {"Fragmentation", 25, 30, -5, "lower_better", "%"},
      {"Lost time", 5, 20, -15, "lower_better", "min"},
  };
  EXPECT_EQ(*b, expected);

  struct Empty {
    const char* target;
    uint64_t norm_days;
  };
  for (const Empty& e : {Empty{"2025-02-01", 7},  // nothing before the first day
                         Empty{"2025-02-05", 0}}) {
    auto r = compute_baseline(conn_, e.target, e.norm_days);
    ASSERT_TRUE(r) << e.target;
    EXPECT_TRUE(r->empty()) << e.target;
  }
  // A target without a metrics row gives nothing even with earlier days.
  auto missing = compute_baseline(conn_, "2025-02-07", 7);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Only unreadable earlier days: nothing to compare with.
  exec("DELETE FROM daily_metrics WHERE date IN ('2025-02-01', '2025-02-02', '2025-02-03')");
  auto none = compute_baseline(conn_, "2025-02-05", 7);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The target's own metrics are required reading.
  EXPECT_FALSE(compute_baseline(conn_, "2025-02-04", 7));
}

TEST_F(ProfileComputation, WorkTypeIsTheFirstCategoryRuleThatHolds) {
  struct Case {
    std::map<std::string, int64_t> cat_time;  // seconds out of 1000
    const char* work_type;
  };
  const Case cases[] = {
      {{{"coding", 350}, {"other", 650}}, "universal"},  // exactly 35 % is not enough
      {{{"coding", 351}, {"other", 649}}, "creator"},
      {{{"browser", 305}, {"coding", 340}, {"other", 355}}, "researcher"},
      {{{"reading", 301}, {"other", 699}}, "researcher"},
      {{{"communication", 400}, {"design", 360}, {"other", 240}}, "creator"},  // first match wins
      {{{"communication", 310}, {"other", 690}}, "communicator"},
      {{{"communication", 300}, {"browser", 300}, {"writing", 350}, {"other", 50}}, "universal"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM daily_metrics");
    day("2025-02-01", {.cat_time = c.cat_time});
    auto p = compute_work_profile(conn_, 7);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->work_type, c.work_type) << c.cat_time.begin()->first;
    double sum = 0;
    for (const auto& [name, pct] : p->avg_cat_pct) sum += pct;
    EXPECT_NEAR(sum, 100, 1e-9);
  }
}

TEST_F(ProfileComputation, WorkProfileAveragesTheDaysWithMetricsAndFindsPeakHours) {
  day("2025-01-31", {.deep_min = 999, .cat_time = {{"chat", 100000}}});  // older than the window
  day("2025-02-01", {.deep_min = 60, .switches = 10, .sessions = 1, .cat_time = {{"coding", 300}, {"chat", 100}}});
  hours("2025-02-01", {{9, 1000, 700}, {10, 1000, 600}, {11, 0, 0}, {14, 1000, 500}});
  unreadable("2025-02-02");  // counted in days_count, not in the averages
  day("2025-02-03", {.deep_min = 120, .switches = 6, .sessions = 3, .cat_time = {{"coding", 500}, {"chat", 100}}});
  hours("2025-02-03", {{9, 2000, 1000}, {10, 1000, 600}, {14, 1000, 900}});

  auto p = compute_work_profile(conn_, 3);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->days_count, 3);
  // Hour 9: (70 + 50) / 2 = 60, exactly 60 is not a peak; 10: 60; 14: (50 + 90) / 2 = 70.
  EXPECT_EQ(p->peak_hours, (std::vector<uint32_t>{14}));
  EXPECT_DOUBLE_EQ(p->avg_engaged_pct, 4300.0 / 7000.0 * 100.0);
  EXPECT_DOUBLE_EQ(p->avg_deep_work_min, 90);
  EXPECT_DOUBLE_EQ(p->avg_switches_per_hour, 8);
  EXPECT_DOUBLE_EQ(p->avg_deep_work_sessions, 2);
  EXPECT_EQ(p->avg_cat_pct, (std::map<std::string, double>{{"chat", 20}, {"coding", 80}}));
  EXPECT_EQ(p->work_type, "creator");

  // No category time at all: universal with no shares.
  exec("DELETE FROM daily_metrics WHERE date != '2025-02-02'");
  auto bare = compute_work_profile(conn_, 3);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->work_type, "universal");
  EXPECT_TRUE(bare->avg_cat_pct.empty());
  EXPECT_EQ(bare->days_count, 1);
  EXPECT_EQ(bare->avg_deep_work_min, 0);
}

TEST_F(ProfileComputation, AnEmptyDatabaseGivesAnEmptyPage) {
  auto p = compute_profile_data(conn_, 30, clock_);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(json::to_text(*p),
            R"({"work_profile":{"work_type":"universal","days_count":0,"avg_engaged_pct":0.0,"peak_hours":[],)"
            R"("avg_deep_work_sessions":0.0,"avg_deep_work_min":0.0,"avg_switches_per_hour":0.0,"avg_cat_pct":{}},)"
            R"("heatmap":[],"trends":{},"baseline":[],"target_date":"","norm_days":0,"analyzed_dates":[]})");
}

TEST_F(ProfileComputation, ProfilePageCoversCalendarDaysForTheHeatMapAndAnalysedDaysForTheRest) {
  // Today is 2025-03-02 on the fixture's clock.
  day("2025-02-20", {.deep_min = 30});
  hours("2025-02-20", {{9, 100, 50}});
  day("2025-02-27", {.deep_min = 60});
  hours("2025-02-27", {{9, 100, 100}});
  hours("2025-03-01", {{8, 60, 60}});  // hours without a metrics row still show on the heat map
  hours("2025-03-02", {{7, 60, 0}});

  struct Case {
    uint32_t days;
    std::vector<std::string> heat_dates;
    uint64_t norm_days;
    size_t trend_count;
    size_t baseline_rows;
    int32_t profile_days;
  };
  const Case cases[] = {
      {0, {}, 0, 0, 0, 0},
      {1, {"2025-03-02"}, 1, 0, 5, 1},  // the newest analysed day against the one before it
      {4, {"2025-02-27", "2025-03-01", "2025-03-02"}, 1, 4, 5, 2},
      {30, {"2025-02-20", "2025-02-27", "2025-03-01", "2025-03-02"}, 1, 4, 5, 2},
      {4294967295u, {"2025-02-20", "2025-02-27", "2025-03-01", "2025-03-02"}, 1, 4, 5, 2},
  };
  for (const Case& c : cases) {
    auto p = compute_profile_data(conn_, c.days, clock_);
    ASSERT_TRUE(p) << c.days << ": " << p.error().message();
    std::vector<std::string> heat;
    for (const HeatmapCell& h : p->heatmap) heat.push_back(h.date);
    EXPECT_EQ(heat, c.heat_dates) << c.days;
    EXPECT_EQ(p->target_date, "2025-02-27");
    EXPECT_EQ(p->norm_days, c.norm_days) << c.days;
    EXPECT_EQ(p->trends.size(), c.trend_count) << c.days;
    EXPECT_EQ(p->baseline.size(), c.baseline_rows) << c.days;
    EXPECT_EQ(p->work_profile.days_count, c.profile_days) << c.days;
    EXPECT_EQ(p->analyzed_dates, (std::vector<std::string>{"2025-02-27", "2025-02-20"}));
  }
}

TEST_F(ProfileComputation, AFailingHourlyReadFailsEveryComputationThatNeedsIt) {
  day("2025-02-01", {.deep_min = 1});
  day("2025-02-02", {.deep_min = 2});
  exec("DROP TABLE hourly_productivity");
  auto trends = compute_trends(conn_, 7);
  auto baseline = compute_baseline(conn_, "2025-02-02", 1);
  auto profile = compute_work_profile(conn_, 7);
  auto page = compute_profile_data(conn_, 7, clock_);
  for (const Error* e : {trends ? nullptr : &trends.error(), baseline ? nullptr : &baseline.error(),
                         profile ? nullptr : &profile.error(), page ? nullptr : &page.error()}) {
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->message().find("hourly_productivity"), std::string::npos) << e->message();
  }
}

// ---- the per-hour split of a day's blocks ----

ActivityBlock block(const char* start, const char* end, const char* category = "coding", double typing = 0.5,
                    const char* browser = "n/a", std::optional<int64_t> cluster = std::nullopt) {
  ActivityBlock b;
  b.start_time = start;
  b.end_time = end;
  b.app_category = category;
  b.typing_ratio = typing;
  b.browser_class = browser;
  b.cluster_id = cluster;
  return b;
}

TEST(HourlyFromBlocks, EachBlockIsSplitAtHourBoundariesAndClassified) {
  const std::set<int64_t> deep{7};
  const std::vector<std::string> non_work{"entertainment"};
  struct Case {
    const char* name;
    ActivityBlock block;
    std::vector<HeatmapCell> cells;
  };
  const std::string d = "2025-02-01";
  const Case cases[] = {
      {"engaged across three hours",
       block("2025-02-01T09:50:00", "2025-02-01T11:10:00"),
       {{d, 9, 600, 600, 0, 1}, {d, 10, 3600, 3600, 0, 1}, {d, 11, 600, 600, 0, 1}}},
      {"deep cluster",
       block("2025-02-01T09:00:00", "2025-02-01T09:30:00", "coding", 0.5, "n/a", 7),
       {{d, 9, 1800, 1800, 1800, 1}}},
      {"other cluster",
       block("2025-02-01T09:00:00", "2025-02-01T09:30:00", "coding", 0.5, "n/a", 8),
       {{d, 9, 1800, 1800, 0, 1}}},
      {"other, little typing",
       block("2025-02-01T09:00:00", "2025-02-01T09:01:00", "other", 0.04),
       {{d, 9, 60, 0, 0, 1}}},
      {"other, enough typing",
       block("2025-02-01T09:00:00", "2025-02-01T09:01:00", "other", 0.05),
       {{d, 9, 60, 60, 0, 1}}},
      {"passive browsing",
       block("2025-02-01T09:00:00", "2025-02-01T09:01:00", "browser", 0.9, "passive_browser"),
       {{d, 9, 60, 0, 0, 1}}},
      {"non-work category",
       block("2025-02-01T09:00:00", "2025-02-01T09:01:00", "entertainment", 0.9),
       {{d, 9, 60, 0, 0, 1}}},
      {"crossing midnight lands in the early hours of the same date",
       block("2025-02-01T23:30:00", "2025-02-02T00:15:00"),
       {{d, 0, 900, 900, 0, 1}, {d, 23, 1800, 1800, 0, 1}}},
      {"ends on the hour", block("2025-02-01T09:00:00", "2025-02-01T10:00:00"), {{d, 9, 3600, 3600, 0, 1}}},
      {"empty", block("2025-02-01T09:00:00", "2025-02-01T09:00:00"), {}},
      {"reversed", block("2025-02-01T10:00:00", "2025-02-01T09:00:00"), {}},
      {"unparsable start", block("2025-02-01 09:00:00", "2025-02-01T10:00:00"), {}},
      {"impossible time", block("2025-02-01T09:00:00", "2025-02-01T24:00:00"), {}},
      {"impossible day", block("2025-02-30T09:00:00", "2025-02-30T10:00:00"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_hourly_from_blocks({c.block}, deep, d, non_work), c.cells) << c.name;
}

TEST(HourlyFromBlocks, BlocksOfOneHourAddUpAndCellsComeByHour) {
  const std::vector<ActivityBlock> blocks{
      block("2025-02-01T14:10:00", "2025-02-01T14:20:00", "coding", 0.5, "n/a", 3),
      block("2025-02-01T09:00:00", "2025-02-01T09:10:00"),
      block("2025-02-01T14:40:00", "2025-02-01T14:45:00", "other", 0.0),
  };
  const std::string d = "2025-02-01";
  EXPECT_EQ(compute_hourly_from_blocks(blocks, {3}, d, {}),
            (std::vector<HeatmapCell>{{d, 9, 600, 600, 0, 1}, {d, 14, 900, 600, 600, 2}}));
}

}  // namespace
}  // namespace profile_computation_test
