// The period insight: its user texts, and generate() against the fake model endpoint on a
// temporary encrypted analytics.db.
#include "analytics/period_insight/period_insight.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/config.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace {

using namespace app_lib;
namespace pi = analytics::period_insight;
using analytics::types::DailyMetrics;
using analytics::types::HeatmapCell;
using test_support::Answer;
namespace cfg = analytics::llm::config;

DailyMetrics day(std::string date, int64_t total, double deep, double switches, double frag,
                 std::map<std::string, int64_t> cats = {}) {
  DailyMetrics m;
  m.date = std::move(date);
  m.total_sec = total;
  m.deep_work_total_min = deep;
  m.switches_per_hour = switches;
  m.fragmentation_pct = frag;
  m.cat_time = std::move(cats);
  return m;
}

TEST(PeriodInsightText, WorkedExampleIsExact) {
  const auto text = pi::metrics_user_text(
      "2025-03-03", "2025-03-09", {day("2025-03-05", 28800, 120.04, 8.25, 30, {{"coding", 25200}, {"idle", 3600}})},
      {"idle", "system"});
  EXPECT_EQ(
      text,
      "Period: 2025-03-03 \u2014 2025-03-09\nValid days: 1\n\nData (per-day):\n[\n  {\n    \"date\": \"2025-03-05\",\n"
      "    \"deep_work_min\": 120.0,\n    \"engagement_pct\": 87.5,\n    \"focus_score\": 53,\n"
      "    \"fragmentation_pct\": 30.0,\n    \"switches_per_hour\": 8.3\n  }\n]");
}

TEST(PeriodInsightText, ClampsRoundingAndSkippedRows) {
  EXPECT_EQ(pi::focus_score(day("d", 1, 300, 0, 0)), 100);
  EXPECT_EQ(pi::focus_score(day("d", 1, 0, 25, 0)), 20);
  EXPECT_EQ(pi::focus_score(day("d", 1, 0, 0, 75)), 30);
  EXPECT_EQ(pi::focus_score(day("d", 1, 300, 25, 75)), 50);
  EXPECT_EQ(pi::round1(0.25), 0.3);
  EXPECT_EQ(pi::round1(-0.25), -0.3);
  EXPECT_EQ(pi::metrics_user_text("a", "b", {day("2025-03-05", 0, 1, 1, 1)}, {}), "");
  const auto all_idle = pi::metrics_user_text("a", "b", {day("2025-03-05", 100, 0, 0, 0, {{"idle", 100}})},
                                              {"idle", "away"});
  EXPECT_NE(all_idle.find("\"engagement_pct\": 0.0"), std::string::npos) << all_idle;

  const auto cells = pi::heatmap_user_text(
      "2025-02-24", "2025-03-02",
      {{"2025-02-30", 9, 119, 60, 30, 1}, {"2025-03-02", 10, 59, 59, 0, 1}, {"2025-03-02", 11, 0, 0, 0, 0}});
  EXPECT_EQ(
      cells,
      "Period: 2025-02-24 \u2014 2025-03-02\nCells with activity: 2\n\nData (hour \u00d7 day):\n[\n"
      "  {\n    \"date\": \"2025-02-30\",\n    \"deep_pct\": 25.2,\n    \"engaged_pct\": 50.4,\n    \"hour\": 9,\n"
      "    \"total_min\": 1,\n    \"weekday\": \"?\"\n  },\n"
      "  {\n    \"date\": \"2025-03-02\",\n    \"deep_pct\": 0.0,\n    \"engaged_pct\": 100.0,\n    \"hour\": 10,\n"
      "    \"total_min\": 0,\n    \"weekday\": \"Sun\"\n  }\n]");
}

class PeriodInsightRun : public ::testing::Test {
 protected:
  PeriodInsightRun() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    llm.wire(deps.llm);
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      std::lock_guard l(mu);
      auto body = *json::parse_value(r.body);
      const auto& msgs = body.find("messages")->get_array();
      systems.push_back(msgs[0].find("content")->get_string());
      users.push_back(msgs[1].find("content")->get_string());
      std::string reply = replies.empty() ? "## What stood out\n- x" : replies.front();
      if (!replies.empty()) replies.pop_front();
      return Answer::json(200, test_support::replies::chat_completion(reply));
    });
  }
  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  pi::Deps deps;
  std::mutex mu;
  std::deque<std::string> replies;
  std::vector<std::string> systems, users;
};

TEST_F(PeriodInsightRun, ScopesFailuresAndOneStoredRow) {
  auto bad = pi::generate(deps, "Metrics", "2025-03-03", "2025-03-09");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "unknown insight scope: Metrics");
  auto none = pi::generate(deps, "metrics", "2025-03-03", "2025-03-09");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No data for the period 2025-03-03 \u2014 2025-03-09");
  auto no_hours = pi::generate(deps, "heatmap", "2025-03-03", "2025-03-09");
  ASSERT_FALSE(no_hours);
  EXPECT_EQ(no_hours.error().to_string(), "No hourly data for the period 2025-03-03 \u2014 2025-03-09");
  EXPECT_TRUE(users.empty());

  {
    auto c = db();
    db_test::exec_or_throw(c, "INSERT INTO hourly_productivity (date, hour, total_sec) VALUES ('2025-03-04', 9, 0)");
  }
  replies = {"first", "second"};
  auto first = pi::generate(deps, "heatmap", "2025-03-03", "2025-03-09");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, "first");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], "Period: 2025-03-03 \u2014 2025-03-09\nCells with activity: 0\n\nData (hour \u00d7 day):\n[]");
  EXPECT_EQ(systems[0], pi::kHeatmapPrompt);
  ASSERT_TRUE(pi::generate(deps, "heatmap", "2025-03-03", "2025-03-09"));
  auto c = db();
  EXPECT_EQ(db_test::scalar(c, "SELECT COUNT(*) FROM period_insights"), 1);
  EXPECT_EQ(analytics_db::load_period_insight(c, "heatmap", "2025-03-03", "2025-03-09").value(), "second");
}

TEST_F(PeriodInsightRun, MetricsScopeAsksWithTheDaysOfThePeriod) {
  {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_daily_metrics(c, "2025-03-05",
                                                 day("2025-03-05", 28800, 120.04, 8.25, 30, {{"idle", 3600}}), {}, 1));
  }
  auto r = pi::generate(deps, "metrics", "2025-03-03", "2025-03-09");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(systems.at(0), pi::kMetricsPrompt);
  EXPECT_EQ(users.at(0).rfind("Period: 2025-03-03 \u2014 2025-03-09\nValid days: 1\n", 0), 0u);
  EXPECT_NE(users[0].find("\"focus_score\": 53"), std::string::npos);
}

}  // namespace
