#include "analytics/db/narrative.h"

#include <gtest/gtest.h>

#include "support/analytics_db_fixture.h"

using namespace app_lib;
using namespace app_lib::analytics_db;

namespace {

class NarrativeStore : public db_test::AnalyticsDbTest {};

TEST_F(NarrativeStore, SummaryAndCoachingNeverOverwriteEachOther) {
  const int64_t t0 = now();
  ASSERT_TRUE(save_coaching_output(conn_, "2025-03-01", "coach 1", clock_));
  EXPECT_EQ(db_test::scalar(conn_,
                            "SELECT archetype_json IS NULL AND bullets_json = '[]' AND summary_hours_count = 0 "
                            "FROM daily_narrative"),
            1);
  EXPECT_FALSE(*load_daily_summary(conn_, "2025-03-01"));
  EXPECT_EQ(*load_coaching_output(conn_, "2025-03-01"), "coach 1");

  advance(10);
  ASSERT_TRUE(save_daily_summary(conn_, "2025-03-01", R"(["a"])", R"({"k":1})", 5, "insight", std::nullopt, clock_));
  EXPECT_EQ(*load_coaching_output(conn_, "2025-03-01"), "coach 1");

  advance(10);
  ASSERT_TRUE(save_coaching_output(conn_, "2025-03-01", "coach 2", clock_));
  auto s = load_daily_summary(conn_, "2025-03-01");
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(**s, (StoredDailySummary{R"(["a"])", R"({"k":1})", 5, t0 + 10, "insight", std::nullopt}));
  EXPECT_EQ(*load_coaching_output(conn_, "2025-03-01"), "coach 2");
  EXPECT_FALSE(*load_coaching_output(conn_, "2025-03-09"));
}

TEST_F(NarrativeStore, WhatCountsAsASummary) {
  struct Case {
    const char* date;
    const char* bullets;
    const char* archetype;
    bool has_summary;
  } cases[] = {
      {"2025-03-01", "[]", "", false},
      {"2025-03-02", "[]", R"({"k":1})", true},
      {"2025-03-03", R"(["x"])", "", true},
      {"2025-03-04", "", "", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_daily_summary(conn_, c.date, c.bullets, c.archetype, 1, std::nullopt, std::nullopt, clock_));
    auto s = load_daily_summary(conn_, c.date);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->has_value(), c.has_summary) << c.date;
  }
  EXPECT_EQ(*list_recent_summary_dates(conn_, -1), (std::vector<std::string>{"2025-03-03", "2025-03-02"}));
}

TEST_F(NarrativeStore, RecentSummaryDatesAreLimitedNewestFirst) {
  for (int d = 1; d <= 5; ++d)
    ASSERT_TRUE(save_daily_summary(conn_, "2025-03-0" + std::to_string(d), R"(["x"])", "", 1, {}, {}, clock_));
  EXPECT_EQ(*list_recent_summary_dates(conn_, 3), (std::vector<std::string>{"2025-03-05", "2025-03-04", "2025-03-03"}));
}

TEST_F(NarrativeStore, WorkProfileIsOneRowPerPeriodOfTheNewestDay) {
  EXPECT_FALSE(*load_work_profile(conn_, 10));
  ASSERT_TRUE(save_work_profile(conn_, "2025-03-01", 10, "{\"a\":1}", clock_));
  ASSERT_TRUE(save_work_profile(conn_, "2025-03-02", 11, "{\"a\":2}", clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_profile"), 1) << "an older newest day is dropped";
  EXPECT_EQ(**load_work_profile(conn_, 11), (StoredWorkProfile{"2025-03-02", 11, "{\"a\":2}"}));
  EXPECT_FALSE(*load_work_profile(conn_, 10));
  // Another period of the same day sits beside it; the same period replaces it.
  ASSERT_TRUE(save_work_profile(conn_, "2025-03-02", 7, "{\"a\":7}", clock_));
  ASSERT_TRUE(save_work_profile(conn_, "2025-03-02", 11, "{\"a\":3}", clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM work_profile"), 2);
  EXPECT_EQ((*load_work_profile(conn_, 7))->profile_json, "{\"a\":7}");
  EXPECT_EQ((*load_work_profile(conn_, 11))->profile_json, "{\"a\":3}");

  // A failed insert keeps the previous profile instead of leaving the table empty.
  exec("CREATE TRIGGER boom BEFORE INSERT ON work_profile BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_FALSE(save_work_profile(conn_, "2025-03-03", 11, "{}", clock_));
  EXPECT_EQ((*load_work_profile(conn_, 11))->latest_date, "2025-03-02");
}

TEST_F(NarrativeStore, PeriodInsightIsKeyedByScopeAndBothDates) {
  ASSERT_TRUE(save_period_insight(conn_, "week", "2025-02-24", "2025-03-02", "first", clock_));
  advance(60);
  ASSERT_TRUE(save_period_insight(conn_, "week", "2025-02-24", "2025-03-02", "second", clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM period_insights"), 1);
  EXPECT_EQ(count("SELECT computed_at FROM period_insights"), now());
  EXPECT_EQ(*load_period_insight(conn_, "week", "2025-02-24", "2025-03-02"), "second");
  EXPECT_FALSE(*load_period_insight(conn_, "week", "2025-02-24", "2025-03-01"));
}

}  // namespace
