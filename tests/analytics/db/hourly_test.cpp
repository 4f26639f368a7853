#include "analytics/db/hourly.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/analytics_db_fixture.h"

namespace hourly_test {

using namespace app_lib;
using namespace app_lib::analytics_db;
using analytics::hourly::SlotStatus;

namespace {

class HourlyStore : public db_test::AnalyticsDbTest {};

HourlyAnchor anchor(uint32_t hour, int32_t rank, int64_t first_seen, std::string label = "work") {
  HourlyAnchor a;
  a.date = "2025-03-01";
  a.hour = hour;
  a.rank = rank;
  a.activity_label = std::move(label);
  a.activity_summary = "summary";
  a.duration_min = 12.5;
  a.first_seen_ts = first_seen;
  a.last_seen_ts = first_seen + 60;
  a.top_app = "Editor";
  a.top_app_category = "coding";
  a.top_apps = {"Editor", "Term"};
  a.source_cluster_ids = {0, 2};
  return a;
}

HourlySlot slot(uint32_t hour, SlotStatus status, std::vector<HourlyAnchor> anchors = {}) {
  HourlySlot s;
  s.date = "2025-03-01";
  s.hour = hour;
  s.status = status;
  s.n_records = 40;
  s.k = 3;
  s.silhouette = 0.4;
  s.active_min = 41.0;
  s.anchors = std::move(anchors);
  return s;
}

TEST_F(HourlyStore, SavesReplaceAnchors) {
  ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::ok, {anchor(9, 1, 100), anchor(9, 0, 200)}), clock_));
  EXPECT_EQ(hour_attempt_count(conn_, "2025-03-01", 9), 0);
  const int64_t old_max_id = count("SELECT MAX(id) FROM hourly_anchors");

  auto loaded = load_hourly_slot(conn_, "2025-03-01", 9);
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().to_string());
  EXPECT_EQ((*loaded)->anchors.size(), 2u);
  EXPECT_EQ((*loaded)->anchors[0].rank, 0);
  EXPECT_EQ((*loaded)->anchors[0].source_cluster_ids, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ((*loaded)->gap_cap_sec, std::nullopt);
  EXPECT_EQ((*loaded)->k, 3);

  advance(100);
  ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::ok, {anchor(9, 0, 300)}), clock_));
  EXPECT_GT(count("SELECT MIN(id) FROM hourly_anchors"), old_max_id);
  advance(100);
  ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::sparse), clock_));
  EXPECT_EQ(count("SELECT created_at FROM hourly_slots"), now());
  EXPECT_EQ(count("SELECT COUNT(*) FROM hourly_anchors"), 0);
}

TEST_F(HourlyStore, AFailedAnchorInsertLeavesTheHourAsItWas) {
  ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::ok, {anchor(9, 0, 100, "kept")}), clock_));
  exec(
      "CREATE TRIGGER boom BEFORE INSERT ON hourly_anchors WHEN NEW.rank = 2 "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  auto r = save_hourly_slot(conn_, slot(9, SlotStatus::error, {anchor(9, 0, 1), anchor(9, 1, 2), anchor(9, 2, 3)}),
                            clock_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("injected"), std::string::npos);
  EXPECT_EQ(hour_attempt_count(conn_, "2025-03-01", 9), 0);
  EXPECT_TRUE(is_hour_analyzed(conn_, "2025-03-01", 9));
  auto anchors = load_anchors(conn_, "2025-03-01", 9u);
  ASSERT_TRUE(anchors);
  ASSERT_EQ(anchors->size(), 1u);
  EXPECT_EQ((*anchors)[0].activity_label, "kept");
  // The connection is usable afterwards (no transaction left open).
  ASSERT_TRUE(save_hourly_slot(conn_, slot(10, SlotStatus::empty), clock_));
}

TEST_F(HourlyStore, ConcurrentSavesOnTwoConnectionsCountEveryAttempt) {
  auto other = analytics_db::open_db_with_key(dir_ / "analytics.db", db_test::kKeyA);
  ASSERT_TRUE(other);
  constexpr int kEach = 20;
  std::thread t([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(save_hourly_slot(*other, slot(9, SlotStatus::error), clock_));
  });
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::error), clock_));
  t.join();
  EXPECT_EQ(hour_attempt_count(conn_, "2025-03-01", 9), 2 * kEach);
}

TEST_F(HourlyStore, StatusTextsAndAnalysedHours) {
  struct Case {
    const char* text;
    SlotStatus status;
    bool analysed;
  } cases[] = {{"ok", SlotStatus::ok, false},       {"sparse", SlotStatus::sparse, true},
               {"empty", SlotStatus::empty, false}, {"no_llm", SlotStatus::no_llm, false},
               {"error", SlotStatus::error, false}, {"weird", SlotStatus::error, false}};
  uint32_t hour = 0;
  for (const auto& c : cases) {
    exec("INSERT INTO hourly_slots (date, hour, status, n_records, created_at) VALUES ('2025-03-01', " +
         std::to_string(hour) + ", '" + c.text + "', 1, 0)");
    auto s = load_hourly_slot(conn_, "2025-03-01", hour);
    ASSERT_TRUE(s && *s) << c.text;
    EXPECT_EQ((*s)->status, c.status) << c.text;
    EXPECT_EQ(is_hour_analyzed(conn_, "2025-03-01", hour), c.analysed) << c.text;
    ++hour;
  }
  EXPECT_FALSE(is_hour_analyzed(conn_, "2025-03-01", 23));
  EXPECT_EQ(hour_attempt_count(conn_, "2025-03-01", 23), 0);
  EXPECT_FALSE(*load_hourly_slot(conn_, "2025-03-01", 23));
  auto states = load_day_slot_states(conn_, "2025-03-01");
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 6u);
  EXPECT_EQ((*states)[5], (HourSlotState{5, "weird", 0, false, ""}));
}

// Only failures count, a missing service not at all, and a result clears the count; an "ok" hour
// needs one described anchor to count as analysed, and a failure never replaces it.
TEST_F(HourlyStore, FailuresAreCountedAndNeverReplaceAResult) {
  using E = AttemptEffect;
  struct Step {
    SlotStatus status;
    E effect;
    int64_t attempts;
  } steps[] = {{SlotStatus::error, E::by_status, 1},    {SlotStatus::error, E::not_counted, 1},
               {SlotStatus::no_llm, E::not_counted, 1}, {SlotStatus::error, E::failed, 2},
               {SlotStatus::empty, E::by_status, 0},    {SlotStatus::no_llm, E::by_status, 1},
               {SlotStatus::sparse, E::by_status, 0}};
  for (const auto& s : steps) {
    ASSERT_TRUE(save_hourly_slot(conn_, slot(9, s.status), clock_, s.effect, "why"));  // kept only with a failure
    EXPECT_EQ(hour_attempt_count(conn_, "2025-03-01", 9), s.attempts) << static_cast<int>(s.status);
  }

  auto undescribed = [](uint32_t hour) {
    HourlyAnchor a = anchor(hour, 1, 100, "Cluster 0");
    a.activity_summary = std::string(analytics::hourly::kUndescribedSummary);
    return a;
  };
  ASSERT_TRUE(save_hourly_slot(conn_, slot(10, SlotStatus::ok, {undescribed(10)}), clock_));
  ASSERT_TRUE(save_hourly_slot(conn_, slot(11, SlotStatus::ok), clock_));
  ASSERT_TRUE(save_hourly_slot(conn_, slot(12, SlotStatus::ok, {undescribed(12), anchor(12, 2, 200)}), clock_));
  EXPECT_FALSE(is_hour_analyzed(conn_, "2025-03-01", 10));
  EXPECT_FALSE(is_hour_analyzed(conn_, "2025-03-01", 11));
  EXPECT_TRUE(is_hour_analyzed(conn_, "2025-03-01", 12));

  auto kept = save_failed_slot(conn_, slot(12, SlotStatus::error), clock_, E::failed,
                               "the endpoint refused the API key");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(*kept);
  EXPECT_EQ((*load_hourly_slot(conn_, "2025-03-01", 12))->anchors.size(), 2u);
  auto replaced = save_failed_slot(conn_, slot(10, SlotStatus::error), clock_, E::failed,
                                   "the endpoint refused the API key");
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(*replaced);
  auto states = load_day_slot_states(conn_, "2025-03-01");
  ASSERT_TRUE(states);
  std::vector<HourSlotState> want = {{9, "sparse", 0, true, ""},
                                     {10, "error", 1, false, "the endpoint refused the API key"},
                                     {11, "ok", 0, false, ""},
                                     {12, "ok", 0, true, ""}};
  EXPECT_EQ(*states, want);
}

TEST_F(HourlyStore, AnchorOrdersListsAndMalformedJson) {
  ASSERT_TRUE(save_hourly_slot(conn_, slot(10, SlotStatus::ok, {anchor(10, 0, 50), anchor(10, 1, 40)}), clock_));
  ASSERT_TRUE(save_hourly_slot(conn_, slot(9, SlotStatus::ok, {anchor(9, 0, 40)}), clock_));
  auto day = load_anchors(conn_, "2025-03-01", std::nullopt);
  ASSERT_TRUE(day);
  std::vector<std::pair<uint32_t, int32_t>> order;
  for (const auto& a : *day) order.emplace_back(a.hour, a.rank);
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, int32_t>>{{9, 0}, {10, 1}, {10, 0}}));

  auto summary = load_anchors_for_date(conn_, "2025-03-01");
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->size(), 3u);
  EXPECT_EQ((*summary)[1].hour, 10u);
  EXPECT_EQ((*summary)[1].rank, 0);

  exec("UPDATE hourly_anchors SET top_apps_json = '[1,2]', source_cluster_ids_json = '[3,1]' WHERE hour = 9");
  auto nine = load_anchors(conn_, "2025-03-01", 9u);
  ASSERT_TRUE(nine);
  EXPECT_TRUE((*nine)[0].top_apps.empty());
  EXPECT_EQ((*nine)[0].source_cluster_ids, (std::vector<int64_t>{3, 1}));

  EXPECT_EQ(*count_anchor_hours(conn_, "2025-03-01"), 2);
  EXPECT_EQ(*count_anchor_hours(conn_, "2025-03-02"), 0);
  auto next = slot(8, SlotStatus::ok, {anchor(8, 0, 1)});
  next.date = next.anchors[0].date = "2025-03-02";
  ASSERT_TRUE(save_hourly_slot(conn_, next, clock_));
  EXPECT_EQ(*list_anchor_dates(conn_), (std::vector<std::string>{"2025-03-02", "2025-03-01"}));
}

}  // namespace
}  // namespace hourly_test
