// The hour recomputation: its checks at 14:20, the permit that serialises it, and its follow-ups.
#include "analytics/scheduler/hour_recompute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "base/logging.h"
#include "support/db_test_support.h"
#include "support/fake_embedder.h"
#include "support/test_support.h"

namespace {

using namespace app_lib;
namespace an = app_lib::analytics;
using analytics::hourly::SlotStatus;

constexpr int64_t k1420 = 1'740'925'200;  // 2025-03-02T14:20:00Z

class HourRecompute : public ::testing::Test {
 protected:
  HourRecompute() {
    deps.pipeline.data_dir = home.path() / "data";
    deps.pipeline.keys = &key_source;
    deps.pipeline.embedder = test_support::FakeEmbedder::factory(embedder);
    deps.pipeline.clock = &clock;
    deps.guard = &guard;
    deps.follow_ups.expand_hour = [this](const std::filesystem::path&, std::string_view, uint32_t h,
                                         const analytics::hourly::pipeline::HourResult& r) -> Res<void> {
      EXPECT_EQ(r.slot.hour, h);
      const int now = ++inside;
      max_inside = std::max(max_inside.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(expand_ms));
      --inside;
      ++expanded;
      if (expand_fails) return fail("expander down");
      return {};
    };
    deps.follow_ups.compile_hour = [this](const std::filesystem::path&, std::string_view,
                                          uint32_t) -> Res<analytics::entity_wiki::HourCompileReport> {
      ++compiled;
      if (compile_throws) throw 42;  // not even an exception class
      return analytics::entity_wiki::HourCompileReport{};
    };
  }
  void slot(const std::string& date, uint32_t hour, SlotStatus status, std::optional<std::string> summary = {}) {
    auto c = analytics_db::open_db(deps.pipeline.data_dir, key_source);
    ASSERT_TRUE(c);
    analytics::hourly::HourlySlot s;
    s.date = date;
    s.hour = hour;
    s.status = status;
    if (summary) {
      analytics::hourly::HourlyAnchor a;
      a.date = date;
      a.hour = hour;
      a.rank = 1;
      a.activity_label = "Label";
      a.activity_summary = *summary;
      s.anchors.push_back(a);
    }
    ASSERT_TRUE(analytics_db::save_hourly_slot(*c, s, clock));
  }
  std::string recompute(const std::string& date, uint32_t hour) {
    auto r = an::hourly_recompute(deps, date, hour);
    return r ? "null" : r.error();
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  VirtualClock clock{VirtualClock::Options{k1420 * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  runtime::Guard guard;
  an::RecomputeDeps deps;
  std::atomic<int> inside{0}, max_inside{0}, expanded{0}, compiled{0};
  int expand_ms = 0;
  bool expand_fails = false, compile_throws = false;
};

TEST_F(HourRecompute, ChecksAtTwentyPastTwo) {
  struct Case {
    const char* date;
    uint32_t hour;
    const char* answer;
  };
  const Case cases[] = {
      {"2025-03-02", 13, "null"},
      {"2025-03-02", 14, "This hour is not finished yet"},
      {"2025-03-02", 15, "This hour is not finished yet"},
      {"2025-03-03", 0, "Cannot recompute a future date"},
      {"2025-03-03", 23, "Cannot recompute a future date"},
      {"2025-03-01", 23, "null"},
      {"2025-03-01", 24, "Invalid hour"},
      {"2025-02-30", 3, "Invalid date"},
      {"2025-3-02", 3, "Invalid date"},
      {"9999-99-99", 3, "Invalid date"},
      {"2025-03-02", 99, "Invalid hour"},
  };
  for (const auto& c : cases) EXPECT_EQ(recompute(c.date, c.hour), c.answer) << c.date << " " << c.hour;
}

TEST_F(HourRecompute, OnlyHoursNotAnalysedAreRecomputed) {
  struct Case {
    SlotStatus status;
    std::optional<std::string> anchor_summary;
    const char* answer;
  };
  const Case cases[] = {{SlotStatus::error, {}, "null"},
                        {SlotStatus::no_llm, {}, "null"},
                        {SlotStatus::empty, {}, "null"},
                        // "ok" without a usable anchor: nothing was analysed
                        {SlotStatus::ok, {}, "null"},
                        {SlotStatus::ok, std::string(analytics::hourly::kUndescribedSummary), "null"},
                        {SlotStatus::ok, "Wrote the report", "This hour is already analyzed"},
                        {SlotStatus::sparse, {}, "This hour is already analyzed"}};
  uint32_t hour = 1;
  for (const auto& c : cases) {
    slot("2025-03-02", hour, c.status, c.anchor_summary);
    EXPECT_EQ(recompute("2025-03-02", hour), c.answer) << hour;
    ++hour;
  }
}

TEST_F(HourRecompute, AnEmptyHourStillRunsBothFollowUps) {
  EXPECT_EQ(recompute("2025-03-02", 9), "null");
  auto c = analytics_db::open_db(deps.pipeline.data_dir, key_source);
  EXPECT_EQ((*analytics_db::load_hourly_slot(*c, "2025-03-02", 9))->status, SlotStatus::empty);
  EXPECT_EQ(expanded, 1);
  EXPECT_EQ(compiled, 1);
}

TEST_F(HourRecompute, FailingFollowUpsAreLoggedAndDoNotChangeTheAnswer) {
  expand_fails = true;
  compile_throws = true;
  log::Capture logs;
  EXPECT_EQ(recompute("2025-03-02", 9), "null");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[episode_expander] recompute 2025-03-02 h=09 error: expander down"));
  EXPECT_TRUE(logs.contains(log::Level::error, "[entity_wiki] 2025-03-02 h=09 PANICKED: non-string panic payload"));
  EXPECT_EQ(compiled, 1);
}

TEST_F(HourRecompute, TwoRecomputationsRunOneAfterTheOther) {
  expand_ms = 100;
  std::string a, b;
  std::thread t1([&] { a = recompute("2025-03-02", 8); });
  std::thread t2([&] { b = recompute("2025-03-02", 9); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "null");
  EXPECT_EQ(b, "null");
  EXPECT_EQ(expanded, 2);
  EXPECT_EQ(max_inside, 1);
}

TEST_F(HourRecompute, AnHourAnalysedWhileWaitingIsNotRunAgain) {
  std::optional<runtime::Guard::Permit> held = guard.try_acquire();
  ASSERT_TRUE(held);
  std::string answer;
  std::thread t([&] { answer = recompute("2025-03-02", 10); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past its first check, waiting
  slot("2025-03-02", 10, SlotStatus::sparse);
  held.reset();
  t.join();
  EXPECT_EQ(answer, "This hour is already analyzed");
  EXPECT_EQ(expanded, 0);
  auto c = analytics_db::open_db(deps.pipeline.data_dir, key_source);
  EXPECT_EQ((*analytics_db::load_hourly_slot(*c, "2025-03-02", 10))->status, SlotStatus::sparse);
}

TEST_F(HourRecompute, QuittingEndsTheWaitForThePermit) {
  auto held = guard.try_acquire();
  CancellationToken token;
  deps.pipeline.cancel = token;
  token.cancel();
  EXPECT_THROW((void)an::hourly_recompute(deps, "2025-03-02", 11), TaskCancelled);
}

}  // namespace
