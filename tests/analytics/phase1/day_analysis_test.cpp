// The day analysis end to end: records in a temporary encrypted records.db, the fake embedder,
// the day result read back from analytics.db.
#include "analytics/phase1/day_analysis.h"

#include <gtest/gtest.h>

#include <regex>

#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/embedding/engine.h"
#include "analytics/profile_stats/profile_stats.h"
#include "apps/app_categories.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/fake_embedder.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace day_analysis_test {
namespace {

using namespace app_lib;
namespace p1 = analytics::phase1;
using analytics::types::AnalyticsProgress;
using analytics::types::DailyAnalytics;

constexpr const char* kDate = "2026-11-01";
constexpr int64_t kMidnight = 1793505600;  // 2026-11-01 00:00 EDT; 01:00-01:59 comes twice

class DayAnalysis : public ::testing::Test {
 protected:
  DayAnalysis() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    deps.embedder = test_support::FakeEmbedder::factory(embedder);
    deps.clock = &clock;
  }

  sqlite::Connection records() {
    auto c = records_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  // A keyframe `offset` seconds after midnight.
  void add(int64_t offset, const std::string& app, const std::string& title, const std::string& text = "") {
    auto conn = records();
    add(conn, offset, app, title, text);
  }
  void add(sqlite::Connection& conn, int64_t offset, const std::string& app, const std::string& title,
           const std::string& text = "") {
    OcrRecord r;
    r.timestamp = kMidnight + offset;
    r.datetime = local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
    r.app = app;
    r.window_title = title;
    r.ocr_text = text.empty() ? title : text;
    r.screen_hash = static_cast<uint64_t>(offset);
    ASSERT_TRUE(records_db::insert_keyframe(conn, r));
  }
  // `n` records every 10 s from 09:00 with distinct titles over three apps (one connection: each
  // last close checkpoints and syncs the database).
  void add_day(int n, int64_t from = 9 * 3600) {
    const char* apps[] = {"code", "gedit", "firefox-esr"};
    const char* topics[] = {"parser tokens grammar", "quarterly budget report", "release notes search"};
    auto conn = records();
    for (int i = 0; i < n; ++i) {
      const int t = (i / 20) % 3;
      add(conn, from + i * 10, apps[t], std::string(topics[t]) + " page " + std::to_string(from + i * 10));
    }
  }

  Res<DailyAnalytics> run(std::vector<int>* pcts = nullptr, std::vector<std::string>* texts = nullptr) {
    auto [tx, rx] = runtime::make_channel<AnalyticsProgress>(64);
    auto r = p1::run_phase1(deps, kDate, categories, tx);
    steps.clear();
    while (auto s = rx.try_recv()) {
      steps.push_back(s->pct);
      if (texts) texts->push_back(s->message);
    }
    if (pcts) *pcts = steps;
    return r;
  }

  sqlite::Connection analytics() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  std::optional<DailyAnalytics> stored() {
    auto c = analytics();
    return *analytics_db::load_daily_analytics(c, kDate);
  }
  int64_t count(const std::string& sql) {
    auto c = analytics();
    return db_test::scalar(c, sql);
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"America/New_York"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  VirtualClock clock{VirtualClock::Options{(kMidnight + 36 * 3600) * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  AppCategoriesConfig categories = app_categories::builtin_config();
  p1::Deps deps;
  std::vector<int> steps;
};

TEST_F(DayAnalysis, ColdRunEmbedsInBatchesAndStoresTheDay) {
  add_day(130);
  std::vector<std::string> texts;
  std::vector<int> pcts;
  auto r = run(&pcts, &texts);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 10, 11, 23, 36, 50, 52, 65, 75, 100}));
  EXPECT_EQ(texts[2], "Vectorizing 130 records\u2026");
  EXPECT_EQ(texts[4], "Vectorizing: batch 1/3\u2026");
  EXPECT_EQ(texts.back(), "Done");
  EXPECT_EQ(embedder->opened, 1);
  EXPECT_EQ(embedder->texts, 130);

  // What is returned is what is stored, ids included.
  auto day = stored();
  ASSERT_TRUE(day);
  EXPECT_EQ(*day, *r);
  EXPECT_GT(r->blocks.size(), 1u);
  for (const auto& c : r->clusters)
    for (int64_t id : c.block_ids) EXPECT_GT(id, 0);
  EXPECT_EQ(r->metrics.total_blocks, static_cast<int64_t>(r->blocks.size()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 130);
  // computed_at is the newest record read, not the clock.
  EXPECT_EQ(count("SELECT computed_at FROM daily_metrics WHERE date = '2026-11-01'"), kMidnight + 9 * 3600 + 1290);

  // A second run reads the stored result back.
  auto again = run(&pcts);
  ASSERT_TRUE(again);
  EXPECT_EQ(pcts, (std::vector<int>{2, 100}));
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(embedder->opened, 1);
}

TEST_F(DayAnalysis, EachDistinctTextGoesToTheModelOnceInCallsOfSixtyFour) {
  // 300 records over 100 titles, each title seen three times far apart (records 0-99, 100-199,
  // 200-299): five progress steps of 64 records, two model calls (64 and 36 distinct texts).
  {
    auto conn = records();
    for (int i = 0; i < 300; ++i) add(conn, 9 * 3600 + i * 10, "code", "parser notes " + std::to_string(i % 100));
  }
  std::vector<std::string> texts;
  std::vector<int> pcts;
  auto r = run(&pcts, &texts);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 10, 11, 18, 26, 34, 42, 50, 52, 65, 75, 100}));
  EXPECT_EQ(texts[4], "Vectorizing: batch 1/5\u2026");
  EXPECT_EQ(embedder->calls, 2);
  EXPECT_EQ(embedder->texts, 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 100);
  EXPECT_EQ(*stored(), *r);
}

TEST_F(DayAnalysis, StoredHoursAreTheHoursOfTheStoredBlocks) {
  // One engaged coding block from 09:50 to 11:10 EST (ten hours after midnight EDT that day).
  {
    auto conn = records();
    for (int64_t t = 10 * 3600 + 50 * 60; t <= 12 * 3600 + 10 * 60; t += 60) add(conn, t, "code", "parser.cpp");
  }
  ASSERT_TRUE(run());
  auto conn = analytics();
  auto loaded = analytics_db::load_daily_analytics(conn, kDate);
  ASSERT_TRUE(loaded && loaded->has_value());
  const DailyAnalytics& day = loaded->value();
  ASSERT_EQ(day.blocks.size(), 1u);
  auto rows = *analytics_db::load_hourly_productivity_range(conn, kDate, kDate);
  std::set<int64_t> deep;
  for (const auto& d : day.deep_work) deep.insert(d.cluster_id);
  EXPECT_EQ(rows,
            analytics::phase3::compute_hourly_from_blocks(day.blocks, deep, kDate, categories.non_work_categories));
  std::vector<std::pair<uint32_t, int64_t>> engaged;
  for (const auto& h : rows) engaged.emplace_back(h.hour, h.engaged_sec);
  EXPECT_EQ(engaged, (std::vector<std::pair<uint32_t, int64_t>>{{9, 600}, {10, 3600}, {11, 600}}));
  // Two records with one title share one cache row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 1);
  EXPECT_EQ(embedder->texts, 1);
}

TEST_F(DayAnalysis, CachedVectorsButNoStoredResultEmbedNothing) {
  add_day(100);
  ASSERT_TRUE(run());
  {
    auto c = analytics();
    db_test::exec_or_throw(c, "DELETE FROM daily_metrics");
  }
  std::vector<int> pcts;
  ASSERT_TRUE(run(&pcts));
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 52, 65, 75, 100}));
  EXPECT_EQ(embedder->opened, 1);
}

TEST_F(DayAnalysis, ARecordCapturedAfterTheNewestReadStartsTheNextRun) {
  add_day(40);
  ASSERT_TRUE(run());
  // Captured while the run was saving: older than the clock, newer than the newest record read.
  add(9 * 3600 + 400 + 5, "code", "late record");
  std::vector<int> pcts;
  auto r = run(&pcts);
  ASSERT_TRUE(r);
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 10, 11, 50, 52, 65, 75, 100}));
  EXPECT_EQ(embedder->texts, 41);
}

TEST_F(DayAnalysis, TheThresholdLinesHaveThreeDecimals) {
  for (int i = 0; i < 3; ++i) add(9 * 3600 + i * 10, "code", "parser tokens grammar");  // one block
  log::Capture logs;
  ASSERT_TRUE(run());
  EXPECT_TRUE(logs.contains(log::Level::info, "[phase1] adaptive cluster_threshold = 0.800"));
  const auto sim = logs.find(log::Level::info, "[phase1] adaptive sim_threshold = ");
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_TRUE(std::regex_search(sim[0].message, std::regex("= -?[0-9]+\\.[0-9]{3}$"))) << sim[0].message;
}

TEST_F(DayAnalysis, NoRecords) {
  log::Capture logs;
  std::vector<int> pcts;
  auto r = run(&pcts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No records for 2026-11-01");
  EXPECT_EQ(pcts, (std::vector<int>{2}));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[phase1] No records for 2026-11-01"));
}

TEST_F(DayAnalysis, MissingModelEndsAfterLoadingStep) {
  add_day(10);
  deps.embedder = {};  // the model engine, on a data folder without a model
  std::vector<int> pcts;
  auto r = run(&pcts);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("model.onnx"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 10, 11}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM daily_metrics"), 0);
}

TEST_F(DayAnalysis, RealEngineOnAGeneratedModel) {
  // A small random-weight encoder with the real model's inputs and output, and a tokenizer
  // trained here, in the data folder's model cache.
  const auto folder = analytics::phase1::embeddings::model_cache_dir(deps.data_dir) /
                      std::string(analytics::phase1::embeddings::kModelFolder);
  test_support::make_unigram_tokenizer(folder);
  test_support::make_encoder_model(folder, {"--vocab", "198", "--token-types"});
  deps.embedder = {};
  add_day(130);
  std::vector<int> pcts;
  auto r = run(&pcts);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(pcts, (std::vector<int>{2, 5, 10, 11, 23, 36, 50, 52, 65, 75, 100}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 130);
  ASSERT_FALSE(r->blocks.empty());
  EXPECT_FALSE(r->blocks[0].centroid.empty());
  EXPECT_EQ(stored(), *r);
  EXPECT_FALSE(analytics::phase1::embeddings::engine_permit().is_held());  // the engine went with the run
}

TEST_F(DayAnalysis, AFailedSaveLeavesThePreviousResultWhole) {
  add_day(60);
  auto first = run();
  ASSERT_TRUE(first);
  add_day(60, 14 * 3600);
  {
    auto c = analytics();
    db_test::exec_or_throw(c,
                           "CREATE TRIGGER fail_hours BEFORE INSERT ON hourly_productivity "
                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }
  auto second = run();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().to_string().find("injected failure"), std::string::npos);
  EXPECT_EQ(stored(), *first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hourly_productivity"), 1);
  // The new batch's vectors stay cached.
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 120);
}

TEST_F(DayAnalysis, CancelledRunStoresNoDayResult) {
  add_day(130);
  CancellationToken token;
  deps.cancel = token;
  auto inner = deps.embedder;
  deps.embedder = [inner, token](const CancellationToken& c) mutable {
    token.cancel();
    return inner(c);
  };
  EXPECT_THROW((void)run(), TaskCancelled);
  EXPECT_EQ(count("SELECT COUNT(*) FROM daily_metrics"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_blocks"), 0);
}

}  // namespace
}  // namespace day_analysis_test
