// The profile page command over a seeded analytics.db: the stored work profile of a period is
// reused while the newest analysed day is the one it was computed for, and recomputed and stored
// otherwise.
#include <gtest/gtest.h>

#include "analytics/day_records.h"
#include "commands/analytics_commands.h"
#include "analytics/db/activity.h"
#include "analytics/db/narrative.h"
#include "support/analytics_db_fixture.h"

using namespace app_lib;
using namespace app_lib::analytics::commands;
using analytics::types::HeatmapCell;
using analytics::types::ProfileData;

namespace {

class ProfileCommand : public db_test::AnalyticsDbTest {
 protected:
  ProfileCommand() {
    // Today is 2025-03-02 on the fixture's clock.
    day("2025-02-25", 30, {{"coding", 100}});
    day("2025-02-26", 60, {{"coding", 100}});
    day("2025-02-27", 90, {{"chat", 100}});
    hours("2025-02-24", 8);  // before the oldest analysed day
    hours("2025-02-25", 9);
    hours("2025-02-26", 10);
    hours("2025-02-27", 11);
    hours("2025-03-01", 12);  // after the newest analysed day
  }
  OpenDb opener() {
    return [this]() -> Res<sqlite::Connection> {
      return analytics_db::open_db_with_key(dir_ / "analytics.db", db_test::kKeyA);
    };
  }
  void day(const std::string& date, double deep_min, std::map<std::string, int64_t> cat) {
    analytics::types::DailyMetrics m;
    m.date = date;
    m.deep_work_total_min = deep_min;
    m.cat_time = std::move(cat);
    if (!analytics_db::save_daily_metrics(conn_, date, m, {}, clock_.unix_seconds())) throw std::runtime_error("seed");
  }
  void hours(const std::string& date, uint32_t hour) {
    if (!analytics_db::save_hourly_productivity(conn_, date, {{date, hour, 3600, 1800, 0, 1}}))
      throw std::runtime_error("seed");
  }
  ProfileData call(uint32_t days) {
    auto r = get_profile_data(opener(), days, clock_);
    if (!r) ADD_FAILURE() << r.error().message();
    auto p = json::from_text<ProfileData>(r ? *r : "null");
    if (!p) ADD_FAILURE() << p.error().text();
    return p ? *p : ProfileData{};
  }
  std::optional<analytics_db::StoredWorkProfile> stored(int32_t days_count) {
    auto s = analytics_db::load_work_profile(conn_, days_count);
    return s ? *s : std::nullopt;
  }
  static std::vector<std::string> heat_dates(const ProfileData& p) {
    std::vector<std::string> out;
    for (const HeatmapCell& c : p.heatmap) out.push_back(c.date);
    return out;
  }
};

TEST_F(ProfileCommand, WithNoAnalysedDayTheEmptyPageIsComputedAndStored) {
  exec("DELETE FROM daily_metrics");
  auto r = get_profile_data(opener(), 30, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"work_profile":{"work_type":"universal","days_count":0,"avg_engaged_pct":0.0,"peak_hours":[],)"
                R"("avg_deep_work_sessions":0.0,"avg_deep_work_min":0.0,"avg_switches_per_hour":0.0,)"
                R"("avg_cat_pct":{}},"heatmap":[{"date":"2025-02-24","hour":8,"total_sec":3600,"engaged_sec":1800,)"
                R"("deep_sec":0,"block_count":1},{"date":"2025-02-25","hour":9,"total_sec":3600,"engaged_sec":1800,)"
                R"("deep_sec":0,"block_count":1},{"date":"2025-02-26","hour":10,"total_sec":3600,"engaged_sec":1800,)"
                R"("deep_sec":0,"block_count":1},{"date":"2025-02-27","hour":11,"total_sec":3600,"engaged_sec":1800,)"
                R"("deep_sec":0,"block_count":1},{"date":"2025-03-01","hour":12,"total_sec":3600,"engaged_sec":1800,)"
                R"("deep_sec":0,"block_count":1}],"trends":{},"baseline":[],"target_date":"","norm_days":0,)"
                R"("analyzed_dates":[]})");
  auto s = stored(0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->latest_date, "");
  EXPECT_EQ(s->days_count, 0);
}

TEST_F(ProfileCommand, TheStoredProfileOfAPeriodServesThatPeriodUntilANewerDayIsAnalysed) {
  const ProfileData month = call(30);
  EXPECT_EQ(month.work_profile.days_count, 3);
  EXPECT_EQ(heat_dates(month),
            (std::vector<std::string>{"2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27", "2025-03-01"}));
  auto s = stored(3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->latest_date, "2025-02-27");
  EXPECT_EQ(s->profile_json, json::to_text(month.work_profile));

  // Another period (the Week view after the Month view): its own profile, not the month's.
  const ProfileData one = call(1);
  EXPECT_EQ(one.work_profile.days_count, 1);
  EXPECT_NE(one.work_profile, month.work_profile);
  EXPECT_EQ(one.target_date, "2025-02-27");
  EXPECT_EQ(one.analyzed_dates, (std::vector<std::string>{"2025-02-27", "2025-02-26", "2025-02-25"}));
  ASSERT_TRUE(stored(1));
  ASSERT_TRUE(stored(3)) << "the month's profile stays beside it";

  // The same period again: what is stored is what is served, whatever produced it; every period
  // that covers all three analysed days is that one.
  exec(
      "UPDATE work_profile SET profile_json = replace(profile_json, '\"creator\"', '\"communicator\"') "
      "WHERE days_count = 3");
  EXPECT_EQ(call(30).work_profile.work_type, "communicator");
  EXPECT_EQ(call(7).work_profile.work_type, "communicator");
  EXPECT_NE(call(1).work_profile.work_type, "communicator");

  // A newer analysed day: computed afresh over the days asked for, and stored.
  day("2025-03-01", 120, {{"chat", 100}});
  const ProfileData fresh = call(1);
  EXPECT_EQ(fresh.work_profile.days_count, 1);
  EXPECT_EQ(fresh.work_profile.work_type, "universal");  // chat is no rule's category
  EXPECT_EQ(fresh.target_date, "2025-03-01");
  s = stored(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->latest_date, "2025-03-01");
  EXPECT_FALSE(stored(3)) << "a profile of an older newest day is dropped";
}

TEST_F(ProfileCommand, TheReusedProfilesHeatMapSpansTheAnalysedDaysAsked) {
  struct Case {
    uint32_t days;
    std::vector<std::string> heat;
    uint64_t norm_days;
  };
  const Case cases[] = {
      {2, {"2025-02-26", "2025-02-27"}, 2},
      {3, {"2025-02-25", "2025-02-26", "2025-02-27"}, 2},
      {99, {"2025-02-25", "2025-02-26", "2025-02-27"}, 2},
  };
  for (const Case& c : cases) {
    call(c.days);  // stores the period's profile
    const ProfileData p = call(c.days);
    EXPECT_EQ(p.work_profile.days_count, int32_t(std::min<uint32_t>(c.days, 3))) << c.days;
    EXPECT_EQ(heat_dates(p), c.heat) << c.days;
    EXPECT_EQ(p.norm_days, c.norm_days) << c.days;
  }
  // With 0 days the cached path's heat map takes every stored hour up to the newest day.
  call(0);
  const ProfileData all = call(0);
  EXPECT_EQ(heat_dates(all), (std::vector<std::string>{"2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27"}));
}

}  // namespace
