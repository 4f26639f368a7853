// The goal-agent run over a real data folder and a scripted model endpoint.
#include "analytics/goal_agent/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/db/activity.h"
#include "analytics/db/goals.h"
#include "goal_fixture.h"
#include "support/db_test_support.h"

namespace app_lib::analytics::goal_agent {
namespace {

using goal_test::Answer;
using json::Value;

constexpr const char* kDate = "2025-06-10";

struct Event {
  std::string goal_id, phase;
  std::optional<std::string> status;
};

class GoalAgentRun : public goal_test::GoalFixture {
 protected:
  GoalAgentRun() {
    deps.data_dir = data_dir;
    deps.keys = &key_source;
    deps.llm = ctx;
    deps.app = [this](std::string_view event, const std::string& payload) {
      auto v = *json::parse_value(payload);
      std::lock_guard l(mu);
      EXPECT_EQ(event, "goal-agent-progress");
      const Value* st = v.find("status");
      events.push_back({v.find("goal_id")->get_string(), v.find("phase")->get_string(),
                        st->is_string() ? std::optional<std::string>(st->get_string()) : std::nullopt});
    };
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received&) {
      const int now = ++in_flight;
      for (int seen = max_in_flight.load(); now > seen && !max_in_flight.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --in_flight;
      return calls(
          {{"f", "final_response",
            R"({"status":"worked_on","total_min":30,"how_it_was_approached":"Did it.","confidence":"high"})"}});
    });
  }
  void goals(std::vector<GoalItem> items) {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_goals(c, kDate, items));
  }
  void day_analysis() {
    auto c = db();
    analytics::types::DailyMetrics m;
    m.date = kDate;
    ASSERT_TRUE(analytics_db::save_daily_metrics(c, kDate, m, {}, 0));
  }
  std::vector<GoalItem> stored() {
    auto c = db();
    return *analytics_db::load_goals(c, kDate);
  }

  RunDeps deps;
  std::mutex mu;
  std::vector<Event> events;
  std::atomic<int> in_flight{0}, max_in_flight{0};
};

const GoalAnalysis kOld{"briefly_touched", 2.0, "old", std::nullopt, std::nullopt, "low", {1}};

TEST_F(GoalAgentRun, OpenGoalsAreJudgedTwoAtATimeAndTheAnswerIsWhatIsStored) {
  goals({{"g1", "One", std::nullopt, std::nullopt},
         {"g2", "Two", "briefly_touched", kOld},
         {"done", "Done", "manually_closed", std::nullopt},
         {"g3", "Three", "something else", std::nullopt}});
  day_analysis();
  auto r = run_goal_agent(deps, kDate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, stored());
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[2], (GoalItem{"done", "Done", "manually_closed", std::nullopt}));
  for (int i : {0, 1, 3}) {
    EXPECT_EQ((*r)[i].status, "worked_on");
    EXPECT_EQ((*r)[i].analysis->how_it_was_approached, "Did it.");
  }
  EXPECT_LE(max_in_flight.load(), 2);
  ASSERT_EQ(events.size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i].phase, "queued");
  EXPECT_EQ(events[0].goal_id, "g1");
  EXPECT_EQ(events[1].goal_id, "g2");
  EXPECT_EQ(events[2].goal_id, "g3");
  int running = 0, most = 0;
  for (const auto& e : events) {
    if (e.phase == "started") most = std::max(most, ++running);
    if (e.phase == "finished") {
      --running;
      EXPECT_EQ(e.status, "worked_on");
    }
  }
  EXPECT_EQ(most, 2);
}

TEST_F(GoalAgentRun, AThrowingAgentAndAFailedSave) {
  goals({{"g1", "One", std::nullopt, std::nullopt},
         {"g2", "Two", std::nullopt, std::nullopt},
         {"g3", "Three", "briefly_touched", kOld}});
  day_analysis();
  {
    auto c = db();
    db_test::exec_or_throw(c,
                           "CREATE TRIGGER fail_g3 BEFORE UPDATE ON goals WHEN NEW.id = 'g3' "
                           "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  }
  deps.run_agent = [](const agent::GoalAgent& a, FairPermits& p, const EventSink& app) -> agent::Verdict {
    if (a.goal_id() == "g2") throw std::runtime_error("boom");
    return a.run(p, app);
  };
  auto r = run_goal_agent(deps, kDate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, stored());
  EXPECT_EQ((*r)[0].status, "worked_on");
  // The failed agent's bare verdict: only the three required members are stored.
  EXPECT_EQ((*r)[1].status, "no_evidence");
  auto c = db();
  auto st = c.prepare("SELECT analysis FROM goals WHERE id = 'g2'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0),
            R"({"status":"no_evidence","how_it_was_approached":"Agent error: boom","confidence":"low"})");
  // The unsaved verdict is not shown.
  EXPECT_EQ((*r)[2], (GoalItem{"g3", "Three", "briefly_touched", kOld}));
  for (const auto& e : events) EXPECT_FALSE(e.goal_id == "g2" && e.phase == "finished");
}

TEST_F(GoalAgentRun, NothingToDoAndMissingInputs) {
  auto none = run_goal_agent(deps, kDate);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No goals for 2025-06-10. Add goals in the Goals tab.");

  goals({{"a", "A", "worked_on", kOld}, {"b", "B", "manually_closed", std::nullopt}});
  auto done = run_goal_agent(deps, kDate);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, stored());
  EXPECT_TRUE(events.empty());

  goals({{"a", "A", std::nullopt, std::nullopt}});
  auto no_day = run_goal_agent(deps, kDate);
  ASSERT_FALSE(no_day);
  EXPECT_EQ(no_day.error().message(),
            "No Phase 1 data for 2025-06-10. Wait for the automatic analysis or run it manually first.");
  EXPECT_EQ(llm.backend.count("/chat/completions"), 0u);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent
