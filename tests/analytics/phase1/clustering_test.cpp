#include "analytics/phase1/clustering.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analytics/embedding/engine.h"
#include "analytics/phase1/timestamp.h"
#include "base/local_time.h"
#include "support/db_test_support.h"

namespace clustering_test {

namespace cl = app_lib::analytics::phase1::clustering;
using app_lib::analytics::phase1::parse_timestamp;
using app_lib::analytics::types::ActivityBlock;

namespace {

// 2026-11-01 00:00 EDT: in New York 01:00-01:59 happens twice that night.
constexpr int64_t kMidnight = 1793505600;

std::vector<float> dir(float x, float y) {
  const float n = std::sqrt(x * x + y * y);
  return {x / n, y / n};
}

ActivityBlock blk(std::string app, int64_t from, int64_t to, std::vector<float> centroid = dir(1, 0),
                  std::vector<std::string> keywords = {}) {
  ActivityBlock b;
  b.app = std::move(app);
  b.start_time = app_lib::local_time::format(kMidnight + from, "%Y-%m-%dT%H:%M:%S");
  b.end_time = app_lib::local_time::format(kMidnight + to, "%Y-%m-%dT%H:%M:%S");
  b.duration_sec = to - from;
  b.centroid = std::move(centroid);
  b.keywords = std::move(keywords);
  return b;
}

std::vector<int64_t> ids(const std::vector<ActivityBlock>& blocks) {
  std::vector<int64_t> out;
  for (const auto& b : blocks) out.push_back(b.cluster_id.value_or(-1));
  return out;
}

class Clustering : public ::testing::Test {
 protected:
  db_test::TzScope tz{"America/New_York"};
};

TEST_F(Clustering, ParseTimestampReadsLocalTimeThroughGapsAndFolds) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"2026-11-01T00:30:00", kMidnight + 1800},
      {"2026-11-01T01:30:00", 1793511000},  // the fold: its first, daylight-time instant
      {"2026-11-01T02:00:00", kMidnight + 3 * 3600},
      {"2026-03-08T02:30:00", 1772955000},  // the gap: moved forward to 03:30 EDT
      {"2026-03-08T01:30:00", 1772951400},
      {"2026-11-01 00:30:00", 0},
      {"2026-11-01T00:30", 0},
      {"2026-11-01T00:30:00Z", 0},
      {"2026-02-30T00:30:00", 0},
      {"2026-11-01T24:00:00", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.expected) << c.text;
}

TEST_F(Clustering, OneBlockIsOneLabelledCluster) {
  std::vector<ActivityBlock> blocks{blk("code", 0, 600, dir(1, 0), {"parser", "tokens"})};
  blocks[0].id = 17;
  const auto clusters = cl::cluster_blocks(blocks, 7200, "2026-11-01", 0.8f);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].id, 1);
  EXPECT_EQ(clusters[0].block_ids, (std::vector<int64_t>{17}));
  EXPECT_EQ(clusters[0].label, "code: parser, tokens");
  EXPECT_EQ(clusters[0].total_sec, 600);
  EXPECT_EQ(clusters[0].apps, (std::vector<std::string>{"code"}));
  EXPECT_EQ(clusters[0].date, "2026-11-01");
  EXPECT_EQ(blocks[0].cluster_id, 1);
  EXPECT_EQ(blocks[0].cluster_label, "code: parser, tokens");
}

TEST_F(Clustering, TimeWindowAndSimilarityDecideMembership) {
  struct Case {
    const char* name;
    std::vector<ActivityBlock> blocks;
    int64_t span;
    float threshold;
    std::vector<int64_t> cluster_ids;
  };
  // From 09:00 EST on (clear of the repeated hour) except the last case.
  const Case cases[] = {
      {"7300 s after the end is too late", {blk("code", 36000, 36600), blk("code", 43900, 44500)}, 7200, 0.8f, {1, 2}},
      {"7200 s after the end still joins", {blk("code", 36000, 36600), blk("code", 43800, 44400)}, 7200, 0.8f, {1, 1}},
      {"a dissimilar block between does not break the chain",
       {blk("code", 36000, 36600), blk("gedit", 36600, 36900, dir(0, 1)), blk("code", 36900, 37500)},
       7200,
       0.8f,
       {1, 2, 1}},
      // cos 0.6 and 0.7 against the default threshold 0.65.
      {"threshold 0 means 0.65: 0.6 stays out",
       {blk("code", 36000, 36600), blk("code", 36600, 36900, dir(0.6f, 0.8f))},
       7200,
       0.0f,
       {1, 2}},
      {"threshold 0 means 0.65: 0.7 joins",
       {blk("code", 36000, 36600), blk("code", 36600, 36900, dir(0.7f, 0.71414f))},
       7200,
       -1.0f,
       {1, 1}},
      {"span 0 means 1800: 1900 s apart", {blk("code", 36000, 36600), blk("code", 38500, 38600)}, 0, 0.8f, {1, 2}},
      {"span 0 means 1800: 1700 s apart", {blk("code", 36000, 36600), blk("code", 38300, 38600)}, -5, 0.8f, {1, 1}},
      // Both passes through 01:00-01:59 (read as the first) and the hour after chain on.
      {"the repeated hour chains",
       {blk("code", 1800, 3300), blk("code", 3600, 6900), blk("code", 7200, 10500), blk("code", 10800, 12600)},
       7200,
       0.8f,
       {1, 1, 1, 1}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto clusters = cl::cluster_blocks(c.blocks, c.span, "2026-11-01", c.threshold);
    EXPECT_EQ(ids(c.blocks), c.cluster_ids);
    int64_t total = 0;
    for (const auto& cluster : clusters) total += cluster.total_sec;
    int64_t blocks_total = 0;
    for (const auto& b : c.blocks) blocks_total += b.duration_sec;
    EXPECT_EQ(total, blocks_total);
  }
}

// The cluster's vector is the centroid of all its members, however many joined: each join is
// judged against it.
TEST_F(Clustering, CentroidIsThatOfAllMembersAsTheyJoin) {
  std::vector<ActivityBlock> blocks;
  for (int k = 0; k < 6; ++k)
    blocks.push_back(blk("code", 36000 + 600 * k, 36600 + 600 * k, dir(1.0f, 0.05f * float(k * k % 5))));
  // Far enough from the first alone, close to the running mean of the others.
  blocks.push_back(blk("code", 39600, 40200, dir(1.0f, 0.42f)));
  const auto clusters = cl::cluster_blocks(blocks, 7200, "2026-11-01", 0.97f);
  std::vector<std::vector<float>> members;
  for (const auto& b : blocks)
    if (b.cluster_id == 1) members.push_back(b.centroid);
  ASSERT_FALSE(clusters.empty());
  EXPECT_GT(members.size(), 3u);
  EXPECT_EQ(clusters[0].centroid, app_lib::analytics::phase1::embeddings::EmbeddingEngine::centroid(members));
}

TEST_F(Clustering, LabelFromTopAppsAndTheirKeywords) {
  struct Case {
    const char* name;
    std::vector<ActivityBlock> members;
    std::string label;
  };
  const Case cases[] = {
      {"two apps, keywords of the top app only",
       {blk("A", 0, 600, dir(1, 0), {"budget", "plan"}), blk("A", 600, 1200, dir(1, 0), {"budget"}),
        blk("B", 1200, 1800, dir(1, 0), {"invoice", "invoice2"})},
       "A/B: budget, plan"},
      {"no usable keywords in A's blocks",
       {blk("A", 0, 600, dir(1, 0), {"to", "the", "a", "2025", "HTTPS"}), blk("A", 600, 1200),
        blk("B", 1200, 1800, dir(1, 0), {"invoice"})},
       "A/B"},
      {"one app without keywords", {blk("A", 0, 600)}, "A"},
      {"app names in any case never label",
       {blk("Mail", 0, 600, dir(1, 0), {"MAIL", "mail", "Thunder", "inbox"}), blk("Thunder", 600, 700)},
       "Mail/Thunder: inbox"},
      {"no members", {}, "Task"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const ActivityBlock*> ptrs;
    for (const auto& b : c.members) ptrs.push_back(&b);
    EXPECT_EQ(cl::infer_cluster_label(ptrs), c.label);
  }
}

TEST_F(Clustering, ClusterThresholdIsThe65thPercentileOfAllPairs) {
  EXPECT_EQ(cl::cluster_threshold({blk("A", 0, 10)}), 0.8f);
  EXPECT_EQ(cl::cluster_threshold({}), 0.8f);
  // Pairs: (0,1)=0, (0,2)=1, (1,2)=0 → sorted 0,0,1; index min(2, 3*65/100=1) → 0.
  EXPECT_EQ(cl::cluster_threshold({blk("A", 0, 10, dir(1, 0)), blk("A", 0, 10, dir(0, 1)), blk("A", 0, 10, dir(1, 0))}),
            0.0f);
  // Two blocks: one pair, index min(0, 0).
  EXPECT_NEAR(cl::cluster_threshold({blk("A", 0, 10, dir(1, 0)), blk("A", 0, 10, dir(0.6f, 0.8f))}), 0.6f, 1e-6);
}

}  // namespace
}  // namespace clustering_test
