#include "analytics/phase1/metrics.h"

#include <gtest/gtest.h>

#include "base/local_time.h"
#include "support/db_test_support.h"

namespace metrics_test {

namespace mt = app_lib::analytics::phase1::metrics;
using app_lib::analytics::types::ActivityBlock;
using app_lib::analytics::types::TopicCluster;

namespace {

// 2026-03-08 00:00 EST (New York skips 02:00-02:59 that day).
constexpr int64_t kMidnight = 1772946000;

struct B {
  std::string app;
  std::string category;
  int64_t from, to;  // seconds after midnight
  int64_t cluster = 1;
};

ActivityBlock make(const B& b) {
  ActivityBlock a;
  a.app = b.app;
  a.app_category = b.category;
  a.start_time = app_lib::local_time::format(kMidnight + b.from, "%Y-%m-%dT%H:%M:%S");
  a.end_time = app_lib::local_time::format(kMidnight + b.to, "%Y-%m-%dT%H:%M:%S");
  a.duration_sec = b.to - b.from;
  a.centroid = {1.0f, 0.0f};
  a.topic_consistency = 1.0;
  a.cluster_id = b.cluster;
  a.browser_class = b.category == "browser" ? "passive_browser" : "n/a";
  return a;
}

std::vector<ActivityBlock> make_all(const std::vector<B>& bs) {
  std::vector<ActivityBlock> out;
  for (const auto& b : bs) out.push_back(make(b));
  return out;
}

TopicCluster cluster_of(const std::vector<ActivityBlock>& blocks, int64_t id) {
  TopicCluster c;
  c.id = id;
  c.label = "label " + std::to_string(id);
  for (const auto& b : blocks)
    if (b.cluster_id == id) c.total_sec += b.duration_sec;
  return c;
}

// `switches` alternations between two apps over `total` seconds, in blocks of equal length.
std::vector<ActivityBlock> switching(int switches, int64_t total) {
  std::vector<B> bs;
  const int n = switches + 1;
  int64_t at = 36000;
  for (int i = 0; i < n; ++i) {
    const int64_t len = total / n + (i == n - 1 ? total % n : 0);
    bs.push_back({i % 2 ? "gedit" : "code", i % 2 ? "writing" : "coding", at, at + len, i + 1});
    at += len;
  }
  return make_all(bs);
}

class Metrics : public ::testing::Test {
 protected:
  db_test::TzScope tz{"America/New_York"};
};

TEST_F(Metrics, SwitchesCostTwoAndAHalfMinutesBeyondTwentyAnHour) {
  struct Case {
    int switches;
    int64_t total;
    double per_hour, lost;
  };
  const Case cases[] = {{30, 3600, 30.0, 25.0}, {10, 3600, 10.0, 0.0}, {45, 5400, 30.0, 37.5}, {0, 0, 0.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    const auto blocks = c.total ? switching(c.switches, c.total) : std::vector<ActivityBlock>{};
    const auto m = mt::compute_daily_metrics(blocks, {}, "2026-03-08").metrics;
    EXPECT_EQ(m.app_switches, c.switches);
    EXPECT_EQ(m.total_sec, c.total);
    EXPECT_DOUBLE_EQ(m.switches_per_hour, c.per_hour);
    EXPECT_DOUBLE_EQ(m.estimated_lost_min, c.lost);
  }
}

TEST_F(Metrics, TimesPerCategoryAndAppAndFragmentation) {
  const auto blocks = make_all({{"code", "coding", 0, 1200},
                                {"gedit", "writing", 1200, 1260},
                                {"code", "coding", 1260, 1500},
                                {"a1", "other", 1500, 1510},
                                {"a2", "other", 1510, 1520},
                                {"a3", "other", 1520, 1530},
                                {"a4", "other", 1530, 1540},
                                {"a5", "other", 1540, 1541}});
  const auto m = mt::compute_daily_metrics(blocks, {}, "2026-03-08").metrics;
  EXPECT_EQ(m.date, "2026-03-08");
  EXPECT_EQ(m.total_sec, 1541);
  EXPECT_EQ(m.total_blocks, 8);
  EXPECT_EQ(m.total_clusters, 0);
  EXPECT_DOUBLE_EQ(m.fragmentation_pct, 7.0 / 8.0 * 100.0);
  EXPECT_DOUBLE_EQ(m.avg_block_min, 1541.0 / 8.0 / 60.0);
  EXPECT_EQ(m.cat_time, (std::map<std::string, int64_t>{{"coding", 1440}, {"writing", 60}, {"other", 41}}));
  ASSERT_EQ(m.top_apps.size(), 6u);
  EXPECT_EQ(m.top_apps[0], (std::pair<std::string, int64_t>{"code", 1440}));
  EXPECT_EQ(m.top_apps[1], (std::pair<std::string, int64_t>{"gedit", 60}));
}

TEST_F(Metrics, ResearchLoopIsTheBrowsingStreakOpenAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<B> blocks;
    std::optional<std::pair<std::string, double>> loop;
  };
  const Case cases[] = {
      {"35 minutes after the last coding block",
       {{"code", "coding", 36000, 37800},
        {"ff", "browser", 37800, 39000},
        {"mail", "communication", 39000, 39300},
        {"ff", "browser", 39300, 40200}},
       std::pair<std::string, double>{"2026-03-08T11:30:00", 35.0}},
      {"a writing block at the very end removes it",
       {{"code", "coding", 36000, 37800},
        {"ff", "browser", 37800, 39000},
        {"ff", "browser", 39300, 40200},
        {"gedit", "writing", 40200, 40260}},
       std::nullopt},
      {"29 minutes are not a loop", {{"ff", "browser", 36000, 37740}}, std::nullopt},
      // Ordered by start time, not by list order.
      {"list order does not matter",
       {{"ff", "browser", 37800, 39600}, {"code", "coding", 36000, 37800}},
       std::pair<std::string, double>{"2026-03-08T11:30:00", 30.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = mt::compute_daily_metrics(make_all(c.blocks), {}, "2026-03-08").metrics;
    ASSERT_EQ(m.research_loop.has_value(), c.loop.has_value());
    if (!c.loop) continue;
    EXPECT_EQ(m.research_loop->start, c.loop->first);
    EXPECT_DOUBLE_EQ(m.research_loop->duration_min, c.loop->second);
  }
}

TEST_F(Metrics, DeepWorkScoreAtTwentyMinutes) {
  for (int64_t first : {600, 599}) {
    SCOPED_TRACE(first);
    auto blocks = make_all({{"code", "coding", 36000, 36600}, {"code", "coding", 36600, 37200}});
    blocks[0].duration_sec = first;
    blocks[0].keywords = {"zeta", "alpha"};
    blocks[1].keywords = {"alpha", "beta"};
    const TopicCluster c = cluster_of(blocks, 1);
    EXPECT_TRUE(mt::is_classifiable_cluster(c, blocks));
    const auto s = mt::cluster_deep_work_score(c, blocks);
    EXPECT_NEAR(s.topic_consistency, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(s.duration_bonus, first == 600 ? 1.0 : 1199.0 / 1200.0);
    const auto d = mt::compute_daily_metrics(blocks, {c}, "2026-03-08");
    if (first == 600) {
      EXPECT_NEAR(s.score, 1.0, 1e-6);
      EXPECT_DOUBLE_EQ(s.continuity, 1.0);
      EXPECT_TRUE(s.is_deep);
      ASSERT_EQ(d.deep_work.size(), 1u);
      EXPECT_EQ(d.deep_work[0].start_time, "2026-03-08T11:00:00");  // ten hours after midnight EST
      EXPECT_EQ(d.deep_work[0].end_time, "2026-03-08T11:20:00");
      EXPECT_EQ(d.deep_work[0].label, "label 1");
      EXPECT_DOUBLE_EQ(d.deep_work[0].duration_min, 20.0);
      EXPECT_EQ(d.deep_work[0].keywords, (std::vector<std::string>{"alpha", "beta", "zeta"}));
      EXPECT_EQ(d.metrics.deep_work_count, 1);
      EXPECT_DOUBLE_EQ(d.metrics.deep_work_total_min, 20.0);
    } else {
      EXPECT_GE(s.score, 0.65);
      EXPECT_FALSE(s.is_deep);
      EXPECT_TRUE(d.deep_work.empty());
      EXPECT_EQ(d.metrics.deep_work_count, 0);
    }
  }
}

TEST_F(Metrics, ContinuityCountsRealSecondsAcrossTheSkippedHour) {
  // 01:40 EST to 03:20 EDT is 40 minutes, though the texts are 100 minutes apart.
  auto blocks = make_all({{"code", "coding", 6000, 7200}, {"code", "coding", 7200, 8400}});
  const auto s = mt::cluster_deep_work_score(cluster_of(blocks, 1), blocks);
  EXPECT_DOUBLE_EQ(s.continuity, 1.0);
  EXPECT_TRUE(s.is_deep);
}

TEST_F(Metrics, ClassifiableClusters) {
  auto browsing = make_all({{"ff", "browser", 36000, 36600}, {"ff", "browser", 36600, 37200}});
  browsing[0].browser_class = "active_browser";
  EXPECT_FALSE(mt::is_classifiable_cluster(cluster_of(browsing, 1), browsing));  // active share exactly half
  browsing[1].browser_class = "active_browser";
  EXPECT_TRUE(mt::is_classifiable_cluster(cluster_of(browsing, 1), browsing));

  const auto single = make_all({{"code", "coding", 36000, 39600}});
  EXPECT_FALSE(mt::is_classifiable_cluster(cluster_of(single, 1), single));
  const auto other = make_all({{"x", "other", 36000, 37000}, {"y", "other", 37000, 38000}});
  EXPECT_FALSE(mt::is_classifiable_cluster(cluster_of(other, 1), other));
  const auto tiny = make_all({{"code", "coding", 36000, 36020}, {"code", "coding", 36020, 36050}});
  EXPECT_FALSE(mt::is_classifiable_cluster(cluster_of(tiny, 1), tiny));
  EXPECT_FALSE(mt::is_classifiable_cluster(cluster_of(tiny, 2), tiny));  // no members

  // Browsing members scale the score by their typing: none → × 0.7.
  const auto s = mt::cluster_deep_work_score(cluster_of(browsing, 1), browsing);
  EXPECT_NEAR(s.score, 0.7, 1e-6);
  EXPECT_TRUE(s.is_deep);
}

}  // namespace
}  // namespace metrics_test
