// The background day analysis on a virtual clock: which days a tick runs, and the 1800 s grid.
#include "analytics/phase1/auto_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/fake_embedder.h"
#include "support/test_support.h"

namespace auto_loop_test {
namespace {

using namespace app_lib;

constexpr int64_t kMidnight = 1793505600;  // 2026-11-01 00:00 EDT
constexpr const char* kDay = "2026-11-01";

class Phase1Loop : public ::testing::Test {
 protected:
  Phase1Loop() {
    deps.data_dir = [this] { return home.path() / "data"; };
    deps.keys = &key_source;
    deps.clock = &clock;
    deps.embedder = test_support::FakeEmbedder::factory(embedder);
  }
  void set_time(int64_t offset) { clock.advance(std::chrono::seconds(kMidnight + offset - clock.unix_seconds())); }
  void keyframe(int64_t offset, const std::string& title) {
    auto conn = records_db::open_db(home.path() / "data", key_source);
    ASSERT_TRUE(conn);
    OcrRecord r;
    r.timestamp = kMidnight + offset;
    r.datetime = local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
    r.app = "code";
    r.window_title = title;
    r.ocr_text = title;
    r.screen_hash = static_cast<uint64_t>(offset);
    ASSERT_TRUE(records_db::insert_keyframe(*conn, r));
  }
  std::optional<analytics::types::DailyAnalytics> stored(const std::string& date) {
    auto c = analytics_db::open_db(home.path() / "data", key_source);
    return *analytics_db::load_daily_analytics(*c, date);
  }
  bool tick_ran() {
    log::Capture logs;
    analytics::phase1_tick(deps, CancellationToken::none());
    return logs.contains(log::Level::info, "Phase 1 auto-run: new data detected");
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"America/New_York"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  VirtualClock clock{VirtualClock::Options{(kMidnight + 12 * 3600) * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  analytics::Phase1LoopDeps deps;
};

TEST_F(Phase1Loop, RunsOnlyForNewKeyframes) {
  {
    auto conn = records_db::open_db(home.path() / "data", key_source);
    ASSERT_TRUE(records_db::insert_heartbeat(*conn, kMidnight + 3600, "2026-11-01T01:00:00", "code", "x", 1));
  }
  EXPECT_FALSE(tick_ran());  // heartbeats alone start nothing
  EXPECT_FALSE(stored(kDay));

  keyframe(9 * 3600, "parser.cpp");
  keyframe(9 * 3600 + 10, "parser.cpp");
  log::Capture logs;
  EXPECT_TRUE(tick_ran());
  ASSERT_TRUE(stored(kDay));
  EXPECT_FALSE(tick_ran());  // nothing new: silent
  keyframe(9 * 3600 + 20, "lexer.cpp");
  EXPECT_TRUE(tick_ran());
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 1 auto-run: completed for 2026-11-01"));
}

TEST_F(Phase1Loop, TheLastHalfHourBeforeMidnightReachesYesterdaysResult) {
  // The day has 25 hours: 23:00 EST is 24 hours after midnight EDT.
  set_time(24 * 3600 + 40 * 60);
  for (int64_t t = 24 * 3600; t <= 24 * 3600 + 30 * 60; t += 60) keyframe(t, "parser.cpp");
  EXPECT_TRUE(tick_ran());
  keyframe(24 * 3600 + 50 * 60, "parser.cpp");
  set_time(25 * 3600 + 5 * 60);  // 00:05 the next day, nothing captured yet today
  EXPECT_TRUE(tick_ran());
  auto day = stored(kDay);
  ASSERT_TRUE(day);
  ASSERT_FALSE(day->blocks.empty());
  EXPECT_EQ(day->blocks.back().end_time, "2026-11-01T23:50:00");
  EXPECT_FALSE(tick_ran());
  EXPECT_FALSE(stored("2026-11-02"));
}

// A recent day with records and no result gets its numbers at the next tick; older days are left.
TEST_F(Phase1Loop, RecentDaysWithoutAResultAreAnalysed) {
  keyframe(-3 * 86400 + 10 * 3600, "parser.cpp");  // three days before
  keyframe(-9 * 86400 + 10 * 3600, "parser.cpp");  // beyond the week
  EXPECT_TRUE(tick_ran());
  EXPECT_TRUE(stored("2026-10-29"));
  EXPECT_FALSE(stored("2026-10-23"));
  EXPECT_FALSE(tick_ran());
}

// What a view asks for: a day without a result is analysed at once; today's stale result is the
// loop's to refresh unless asked; a day without keyframes has none.
TEST_F(Phase1Loop, AViewGetsTheDaysNumbersOnRequest) {
  runtime::Guard lock;
  deps.lock = &lock;
  auto ensure = [&](bool refresh_stale) {
    auto r = analytics::ensure_day_analysis(deps, kDay, refresh_stale, CancellationToken::none());
    EXPECT_TRUE(r) << r.error().to_string();
    return r && *r;
  };
  EXPECT_FALSE(ensure(false));
  keyframe(9 * 3600, "parser.cpp");
  EXPECT_TRUE(ensure(false));
  const auto first = stored(kDay);
  ASSERT_TRUE(first);
  keyframe(10 * 3600, "lexer.cpp");
  EXPECT_TRUE(ensure(false));
  EXPECT_EQ(stored(kDay)->blocks, first->blocks);
  EXPECT_TRUE(ensure(true));
  EXPECT_NE(stored(kDay)->blocks, first->blocks);
}

TEST_F(Phase1Loop, MissedTicksAreSkippedOnTheGrid) {
  keyframe(9 * 3600, "parser.cpp");
  // The first run takes 45 minutes of virtual time.
  auto inner = deps.embedder;
  deps.embedder = [this, inner](const CancellationToken& c) {
    if (embedder->opened == 0) clock.advance(std::chrono::minutes(45));
    return inner(c);
  };
  CancellationToken token;
  std::thread loop([&] { analytics::run_phase1_auto_loop(deps, token); });
  const auto start = clock.elapsed();
  auto elapsed_s = [&] { return std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed() - start).count(); };
  // Moves to the loop's next wait once it sleeps again (a waiter already due does not count).
  auto next_wake = [&] {
    for (int i = 0; i < 2000; ++i) {
      clock.wait_for_sleepers(1);
      const auto before = clock.elapsed();
      if (clock.advance_to_next() && clock.elapsed() != before) return elapsed_s();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return int64_t{-1};
  };
  EXPECT_EQ(next_wake(), 60);         // the first wait; the first tick fires at once
  EXPECT_EQ(next_wake(), 60 + 3600);  // the 30-minute point passed during the 45-minute run
  EXPECT_EQ(embedder->opened, 1);
  EXPECT_EQ(next_wake(), 60 + 5400);
  clock.wait_for_sleepers(1);
  token.cancel();
  loop.join();
}

}  // namespace
}  // namespace auto_loop_test
