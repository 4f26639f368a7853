#include "analytics/db/activity.h"

#include <gtest/gtest.h>

#include "support/analytics_db_fixture.h"

namespace activity_test {

using namespace app_lib;
using namespace app_lib::analytics_db;

namespace {

class ActivityStore : public db_test::AnalyticsDbTest {};

ActivityBlock block(std::string start, std::vector<float> centroid = {}) {
  ActivityBlock b;
  b.start_time = std::move(start);
  b.end_time = "99:99";
  b.app = "Editor";
  b.app_category = "coding";
  b.duration_sec = 60;
  b.keywords = {"alpha", "beta"};
  b.centroid = std::move(centroid);
  b.topic_consistency = 0.5;
  b.typing_ratio = 0.25;
  b.browser_class = "n/a";
  return b;
}

DailyMetrics metrics(int64_t total_sec) {
  DailyMetrics m;
  m.total_sec = total_sec;
  m.total_blocks = 3;
  m.switches_per_hour = 1.5;
  m.cat_time = {{"coding", 100}, {"mail", 20}};
  m.top_apps = {{"Editor", 100}, {"Mail", 20}};
  return m;
}

TEST(FloatBlob, LittleEndianFloatsWithTrailingBytesIgnored) {
  const std::vector<float> v(384, 1.0f);
  EXPECT_EQ(encode_f32_blob(v).size(), 1536u);
  EXPECT_EQ(encode_f32_blob(std::vector<float>{1.0f}), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f}));
  const std::vector<uint8_t> seven{0x00, 0x00, 0x80, 0x3f, 1, 2, 3};
  EXPECT_EQ(decode_f32_blob(seven), std::vector<float>{1.0f});
  EXPECT_TRUE(decode_f32_blob(std::vector<uint8_t>{1, 2, 3}).empty());
  const std::vector<float> mixed{-0.5f, 3.25f, 1e-20f};
  EXPECT_EQ(decode_f32_blob(encode_f32_blob(mixed)), mixed);
}

TEST_F(ActivityStore, DayResultRoundTripsWithNewIdentifiersOnEverySave) {
  std::vector<ActivityBlock> blocks{block("10:00", {0.5f, -1.0f}), block("09:00"), block("11:00")};
  blocks[0].cluster_id = 7;
  blocks[0].cluster_label = "Docs";
  ASSERT_TRUE(save_blocks(conn_, "2025-03-01", blocks));
  EXPECT_LT(blocks[0].id, blocks[1].id);
  EXPECT_LT(blocks[1].id, blocks[2].id);
  const int64_t first_id = blocks[0].id;
  ASSERT_TRUE(save_blocks(conn_, "2025-03-01", blocks));
  EXPECT_GT(blocks[0].id, first_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks WHERE centroid IS NULL"), 2);

  std::vector<TopicCluster> clusters{{0, "", "Docs", {blocks[0].id, blocks[2].id}, 120, {"Editor"}, {}}};
  ASSERT_TRUE(save_clusters(conn_, "2025-03-01", clusters));
  std::vector<DeepWorkSession> deep{{1, "Docs", "09:00", "10:00", 60, "Editor", 0.9, 0.8, 0.1, 1.0, {"x"}}};
  ASSERT_TRUE(save_daily_metrics(conn_, "2025-03-01", metrics(3600), deep, clock_.unix_seconds()));

  auto day = load_daily_analytics(conn_, "2025-03-01");
  ASSERT_TRUE(day) << day.error().to_string();
  ASSERT_TRUE(*day);
  DailyMetrics expected = metrics(3600);
  expected.date = "2025-03-01";
  EXPECT_EQ((*day)->metrics, expected);
  EXPECT_EQ((*day)->deep_work, deep);
  ASSERT_EQ((*day)->clusters.size(), 1u);
  EXPECT_EQ((*day)->clusters[0].block_ids, clusters[0].block_ids);
  EXPECT_EQ((*day)->clusters[0].id, clusters[0].id);
  ASSERT_EQ((*day)->blocks.size(), 3u);
  EXPECT_EQ((*day)->blocks[0].start_time, "09:00");  // text order
  auto b10 = blocks[0];
  b10.date = "2025-03-01";
  EXPECT_EQ((*day)->blocks[1], b10);

  std::vector<ActivityBlock> none;
  ASSERT_TRUE(save_blocks(conn_, "2025-03-01", none));
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks"), 0);
}

TEST_F(ActivityStore, AFailedReplaceKeepsThePreviousDay) {
  std::vector<ActivityBlock> blocks{block("09:00"), block("10:00")};
  ASSERT_TRUE(save_blocks(conn_, "2025-03-01", blocks));
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON activity_blocks WHEN NEW.start_time = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  std::vector<ActivityBlock> bad{block("08:00"), block("boom")};
  EXPECT_FALSE(save_blocks(conn_, "2025-03-01", bad));
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks WHERE date = '2025-03-01' AND start_time <> '08:00'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks"), 2);

  ASSERT_TRUE(save_hourly_productivity(conn_, "2025-03-01", {{"", 9, 10, 5, 1, 2}}));
  exec(
      "CREATE TRIGGER boom2 BEFORE INSERT ON hourly_productivity WHEN NEW.hour = 13 "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_FALSE(save_hourly_productivity(conn_, "2025-03-01", {{"", 12, 1, 1, 1, 1}, {"", 13, 1, 1, 1, 1}}));
  auto cells = load_hourly_productivity_range(conn_, "2025-03-01", "2025-03-01");
  ASSERT_TRUE(cells);
  EXPECT_EQ(*cells, (std::vector<HeatmapCell>{{"2025-03-01", 9, 10, 5, 1, 2}}));
}

TEST_F(ActivityStore, MetricsColumnsAndCacheValidity) {
  ASSERT_TRUE(save_daily_metrics(conn_, "2025-03-01", metrics(3599), {}, clock_.unix_seconds()));
  EXPECT_EQ(db_test::scalar(conn_, "SELECT research_loop_json = 'null' AND deep_work_json = '[]' FROM daily_metrics"),
            1);
  EXPECT_EQ(get_today_total_min(conn_, "2025-03-01"), 59);
  EXPECT_EQ(get_today_total_min(conn_, "2025-03-02"), std::nullopt);
  EXPECT_TRUE(is_cache_valid(conn_, "2025-03-01", now()));
  EXPECT_FALSE(is_cache_valid(conn_, "2025-03-01", now() + 1));
  EXPECT_FALSE(is_cache_valid(conn_, "2025-03-02", 0));

  exec("UPDATE daily_metrics SET deep_work_json = NULL");
  auto day = load_daily_analytics(conn_, "2025-03-01");
  ASSERT_TRUE(day && *day);
  EXPECT_TRUE((*day)->deep_work.empty());
}

TEST_F(ActivityStore, MissingMetricsRowMeansNoDayEvenWithBlocks) {
  std::vector<ActivityBlock> blocks{block("09:00")};
  ASSERT_TRUE(save_blocks(conn_, "2025-03-01", blocks));
  auto day = load_daily_analytics(conn_, "2025-03-01");
  ASSERT_TRUE(day);
  EXPECT_FALSE(*day);
  EXPECT_FALSE(*load_daily_metrics_only(conn_, "2025-03-01"));
}

TEST_F(ActivityStore, NullNumbersFailTheDayButReadAsZeroInARange) {
  for (const char* d : {"2025-03-01", "2025-03-02", "2025-03-03"})
    ASSERT_TRUE(save_daily_metrics(conn_, d, metrics(100), {}, clock_.unix_seconds()));
  exec("UPDATE daily_metrics SET total_sec = NULL, top_apps_json = 'garbage' WHERE date = '2025-03-02'");
  EXPECT_FALSE(load_daily_metrics_only(conn_, "2025-03-02"));

  auto range = load_daily_metrics_range(conn_, "2025-03-02", "2025-03-03");
  ASSERT_TRUE(range) << range.error().to_string();
  ASSERT_EQ(range->size(), 2u);
  EXPECT_EQ((*range)[0].date, "2025-03-02");
  EXPECT_EQ((*range)[0].total_sec, 0);
  EXPECT_TRUE((*range)[0].top_apps.empty());
  EXPECT_EQ((*range)[0].cat_time.size(), 2u);
  EXPECT_EQ(load_daily_metrics_range(conn_, "2025-03-01", "2025-03-01")->size(), 1u);
  EXPECT_TRUE(load_daily_metrics_range(conn_, "2025-03-03", "2025-03-01")->empty());
  EXPECT_EQ(list_analyzed_dates(conn_), (std::vector<std::string>{"2025-03-03", "2025-03-02", "2025-03-01"}));
}

TEST_F(ActivityStore, EmbeddingsCacheMovesDaysAndExpiresAfterSixtyDays) {
  ASSERT_TRUE(save_embeddings(conn_, "2024-12-31", {{"h1", {1.0f, 2.0f}}, {"h2", {}}}, clock_));
  ASSERT_TRUE(save_embeddings(conn_, "2025-01-01", {{"h3", {3.0f}}}, clock_));
  auto cached = get_cached_embeddings(conn_, "2024-12-31");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->at("h1"), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(cached->at("h2").empty());

  ASSERT_TRUE(save_embeddings(conn_, "2025-01-01", {{"h2", {5.0f}}}, clock_));
  EXPECT_EQ(get_cached_embeddings(conn_, "2025-01-01")->size(), 2u);

  // Today is 2025-03-02: the cutoff is 2025-01-01, which stays.
  ASSERT_TRUE(cleanup_old_embeddings(conn_, clock_));
  EXPECT_TRUE(get_cached_embeddings(conn_, "2024-12-31")->empty());
  EXPECT_EQ(get_cached_embeddings(conn_, "2025-01-01")->size(), 2u);
}

TEST_F(ActivityStore, KeyboardWindowsInTimeOrder) {
  exec(
      "INSERT INTO keyboard_windows (date, timestamp_ms, keystrokes, interval_sec) VALUES "
      "('2025-03-01', 2000, 5, 10), ('2025-03-01', 1000, 3, 2.5), ('2025-03-02', 10, 1, 1)");
  auto kw = get_keyboard_windows(conn_, "2025-03-01");
  ASSERT_TRUE(kw);
  EXPECT_EQ(*kw, (std::vector<KeyboardWindow>{{1000, 3, 2.5}, {2000, 5, 10.0}}));
}

TEST_F(ActivityStore, StoredKeyboardWindowsReadBack) {
  ASSERT_TRUE(insert_keyboard_window(conn_, "2025-03-01", {1500, 7, 5.0}));
  ASSERT_TRUE(insert_keyboard_window(conn_, "2025-03-01", {500, 0, 2.5}));
  EXPECT_EQ(*get_keyboard_windows(conn_, "2025-03-01"), (std::vector<KeyboardWindow>{{500, 0, 2.5}, {1500, 7, 5.0}}));
  EXPECT_TRUE(get_keyboard_windows(conn_, "2025-03-02")->empty());
}

}  // namespace
}  // namespace activity_test
