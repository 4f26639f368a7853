#include "analytics/db/goals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/analytics_db_fixture.h"

namespace goals_test {

using namespace app_lib;
using namespace app_lib::analytics_db;

namespace {

GoalItem goal(std::string id, std::string label = "label") { return GoalItem{std::move(id), std::move(label), {}, {}}; }

std::vector<std::string> ids(const std::vector<GoalItem>& gs) {
  std::vector<std::string> out;
  for (const auto& g : gs) out.push_back(g.id);
  return out;
}

class GoalsStore : public db_test::AnalyticsDbTest {
 protected:
  std::vector<GoalItem> load(const std::string& date) {
    auto r = load_goals(conn_, date);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::vector<GoalItem>{};
  }
};

TEST_F(GoalsStore, SaveReplacesTheDayAndRoundTripsEveryField) {
  GoalAnalysis a{"worked_on", 42.5, "steady", "focused", std::nullopt, "high", {3, 7}};
  GoalItem full{"g1", "Write the report", "worked_on", a};
  GoalItem bare = goal("g2", "Read");
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {goal("old")}));
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {full, bare}));
  EXPECT_EQ(load("2025-03-01"), (std::vector<GoalItem>{full, bare}));
  EXPECT_TRUE(load("2025-02-01").empty());

  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {}));
  EXPECT_TRUE(load("2025-03-01").empty());
}

TEST_F(GoalsStore, AppendContinuesTheDisplayOrder) {
  ASSERT_TRUE(append_goals(conn_, "2025-03-01", {goal("a"), goal("b")}));
  exec("UPDATE goals SET sort_order = 4 WHERE id = 'b'");
  ASSERT_TRUE(append_goals(conn_, "2025-03-01", {goal("c")}));
  ASSERT_TRUE(append_goals(conn_, "2025-03-01", {}));
  EXPECT_EQ(ids(load("2025-03-01")), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(count("SELECT sort_order FROM goals WHERE id = 'a'"), 0);
  EXPECT_EQ(count("SELECT sort_order FROM goals WHERE id = 'c'"), 5);
}

TEST_F(GoalsStore, AFailedInsertLeavesThePreviousGoals) {
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {goal("keep1"), goal("keep2")}));
  // A shared id fails on the second insert; so does an injected failure on any row.
  EXPECT_FALSE(save_goals(conn_, "2025-03-01", {goal("x"), goal("x")}));
  exec("CREATE TRIGGER boom BEFORE INSERT ON goals WHEN NEW.id = 'boom' BEGIN SELECT RAISE(ABORT, 'injected'); END");
  auto r = save_goals(conn_, "2025-03-01", {goal("y"), goal("boom")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("injected"), std::string::npos);
  EXPECT_FALSE(append_goals(conn_, "2025-03-01", {goal("z"), goal("keep1")}));
  EXPECT_EQ(ids(load("2025-03-01")), (std::vector<std::string>{"keep1", "keep2"}));
}

TEST_F(GoalsStore, FailedSaveInsideACallersTransactionKeepsTheCallersWork) {
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {goal("keep")}));
  exec("BEGIN");
  ASSERT_TRUE(save_goals(conn_, "2025-03-02", {goal("other")}));
  EXPECT_FALSE(save_goals(conn_, "2025-03-01", {goal("x"), goal("x")}));
  exec("COMMIT");
  EXPECT_EQ(ids(load("2025-03-01")), std::vector<std::string>{"keep"});
  EXPECT_EQ(ids(load("2025-03-02")), std::vector<std::string>{"other"});
}

TEST_F(GoalsStore, UnreadableAnalysisLoadsAsNone) {
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {goal("g")}));
  exec("UPDATE goals SET analysis = '{\"nope\":1}', status = 'done'");
  auto gs = load("2025-03-01");
  ASSERT_EQ(gs.size(), 1u);
  EXPECT_FALSE(gs[0].analysis);
  EXPECT_EQ(gs[0].status, "done");
}

TEST_F(GoalsStore, UpdateAnalysisOfAMissingGoalSucceedsAndChangesNothing) {
  ASSERT_TRUE(save_goals(conn_, "2025-03-01", {goal("g")}));
  GoalAnalysis a{"no_evidence", {}, "", {}, {}, "low", {}};
  ASSERT_TRUE(update_goal_analysis(conn_, "2025-03-01", "missing", "no_evidence", a));
  EXPECT_EQ(load("2025-03-01"), std::vector<GoalItem>{goal("g")});
  ASSERT_TRUE(update_goal_analysis(conn_, "2025-03-01", "g", "no_evidence", a));
  EXPECT_EQ(load("2025-03-01")[0].analysis, a);
}

TEST_F(GoalsStore, GoalDatesAreListedOnceNewestFirst) {
  for (const char* d : {"2025-01-09", "2025-01-10", "2024-12-31"})
    ASSERT_TRUE(save_goals(conn_, d, {goal("a"), goal("b")}));
  EXPECT_EQ(*list_goal_dates(conn_), (std::vector<std::string>{"2025-01-10", "2025-01-09", "2024-12-31"}));
}

TEST(GoalsImport, OldFilesAreImportedOnceAndLeftInPlace) {
  test_support::TempDir dir;
  db_test::FakeKeys keys(db_test::kKeyA, /*stored=*/true);
  std::filesystem::create_directories(dir / "goals");
  test_support::write_file(dir / "goals" / "2025-03-01.json", R"({"goals":[{"id":"f1","label":"From file"}]})");
  test_support::write_file(dir / "goals" / ".json", R"({"goals":[{"id":"e","label":"Empty day"}]})");
  test_support::write_file(dir / "goals" / "2025-03-02.txt", R"({"goals":[{"id":"t","label":"Text"}]})");
  test_support::write_file(dir / "goals" / "2025-03-03.json", "not json");
  {
    // A day already stored is replaced by its file.
    auto c = analytics_db::open_db_with_key(dir / "analytics.db", db_test::kKeyA);
    ASSERT_TRUE(c);
    ASSERT_TRUE(save_goals(*c, "2025-03-01", {goal("stale")}));
  }
  auto c = analytics_db::open_db(dir.path(), keys);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM schema_migrations WHERE name = 'goals_json_import'"), 1);
  EXPECT_EQ(ids(*load_goals(*c, "2025-03-01")), std::vector<std::string>{"f1"});
  EXPECT_EQ(ids(*load_goals(*c, "")), std::vector<std::string>{"e"});
  EXPECT_TRUE(load_goals(*c, "2025-03-02")->empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "goals" / "2025-03-01.json"));

  // The marker stops a second import: the user's later edits stay.
  ASSERT_TRUE(save_goals(*c, "2025-03-01", {goal("edited")}));
  c = analytics_db::open_db(dir.path(), keys);
  ASSERT_TRUE(c);
  EXPECT_EQ(ids(*load_goals(*c, "2025-03-01")), std::vector<std::string>{"edited"});
}

TEST(GoalsImport, NewFileWithoutGoalsFolderStillGetsTheMarker) {
  test_support::TempDir dir;
  db_test::FakeKeys keys;
  auto c = analytics_db::open_db(dir.path(), keys);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM schema_migrations WHERE name = 'goals_json_import'"), 1);
}

}  // namespace

TEST(GoalsConcurrency, AppendsFromTwoConnectionsAllLand) {
  // Each append reads the day's last position and writes after it; a second writer must wait
  // for the first instead of failing with "database is locked".
  test_support::TempDir dir;
  {
    auto c = open_db_with_key(dir / "analytics.db", db_test::kKeyA);
    ASSERT_TRUE(c) << c.error().to_string();
  }
  // Each writer's whole run stays well within the 5 s busy wait, even under the sanitizers: a
  // writer that commits back to back can keep the other out for its whole run.
  constexpr int kEach = 200;
  std::atomic<int> failed{0};
  std::string first_error;
  std::mutex mu;
  auto appender = [&](const std::string& prefix) {
    auto c = open_db_with_key(dir / "analytics.db", db_test::kKeyA);
    if (!c) {
      failed += kEach;
      return;
    }
    for (int i = 0; i < kEach; ++i) {
      if (auto r = append_goals(*c, "2025-03-01", {goal(prefix + std::to_string(i))}); !r) {
        if (failed++ == 0) {
          std::lock_guard l(mu);
          first_error = r.error().to_string();
        }
      }
    }
  };
  std::thread a(appender, "a"), b(appender, "b");
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0) << first_error;
  auto c = open_db_with_key(dir / "analytics.db", db_test::kKeyA);
  ASSERT_TRUE(c);
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(*) FROM goals"), 2 * kEach);
  EXPECT_EQ(db_test::scalar(*c, "SELECT COUNT(DISTINCT sort_order) FROM goals"), 2 * kEach);
}

}  // namespace goals_test
