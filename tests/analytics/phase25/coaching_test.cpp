// The coaching agent against the fake model endpoint, each call answered by its system prompt
// from a per-step script, on a temporary encrypted analytics.db.
#include "analytics/phase25/coaching.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "json/json.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace coaching_test {
namespace {

using namespace app_lib;
namespace p25 = analytics::phase25;
using test_support::Answer;
namespace cfg = analytics::llm::config;

constexpr const char* kDate = "2025-03-05";

class CoachingRun : public ::testing::Test {
 protected:
  CoachingRun() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    llm.wire(deps.llm);
    deps.clock = &clock;
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      std::lock_guard l(mu);
      auto body = *json::parse_value(r.body);
      const auto& msgs = body.find("messages")->get_array();
      const std::string system = msgs[0].find("content")->get_string();
      const std::string user = msgs[1].find("content")->get_string();
      std::deque<std::string>* queue = nullptr;
      std::string fallback;
      if (system == p25::kReasoningPrompt) {
        reasoning_users.push_back(user);
        queue = &reasoning, fallback = "{}";
      } else if (system == p25::kActionPrompt) {
        action_users.push_back(user);
        queue = &actions, fallback = R"({"tool_name":null,"args":{},"ready_for_final":true})";
      } else {
        final_users.push_back(user);
        queue = &finals, fallback = "## Day recap\nYou switched 30 times.";
      }
      std::string reply = fallback;
      if (!queue->empty()) reply = queue->front(), queue->pop_front();
      if (reply == "FAIL") return Answer::json(400, R"({"error":"bad request"})");
      return Answer::json(200, test_support::replies::chat_completion(reply));
    });
  }

  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  void seed_day() {
    auto c = db();
    analytics::types::DailyMetrics m;
    m.date = kDate;
    m.total_sec = 3600;
    m.app_switches = 30;
    m.switches_per_hour = 30;
    ASSERT_TRUE(analytics_db::save_daily_metrics(c, kDate, m, {}, 1));
    metrics_text = json::to_text_pretty(*analytics_db::load_daily_metrics_only(c, kDate).value());
    db_test::exec_or_throw(c, R"SQL(
INSERT INTO topic_clusters (id, date, label, block_ids, total_sec, apps) VALUES (1, '2025-03-05', 'Report', '[]', 600, '[]');
INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, top_app, top_app_category,
  top_apps_json, source_cluster_ids_json, first_seen_ts, last_seen_ts)
 VALUES ('2025-03-05', 9, 1, 'Report', 'Wrote it', 30, 'Quillpad', 'writing', '[]', '[1]', 100, 200);)SQL");
  }
  std::string tool_names(const std::string& final_context) {
    auto start = final_context.find("ANALYSIS DATA (tool results):\n") + 30;
    auto end = final_context.find("\n\nASSESSMENT STRUCTURE:");
    auto log = json::parse_value(final_context.substr(start, end - start));
    std::string out;
    for (const auto& e : log->get_array()) {
      out += out.empty() ? "" : ",";
      out += e.find("tool_name")->get_string();
      if (const auto* h = e.find("args")->find("hour")) out += "(" + json::to_text(*h) + ")";
    }
    return out;
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  VirtualClock clock{VirtualClock::Options{1'740'960'000'000, false}};
  p25::Deps deps;
  std::string metrics_text;

  std::mutex mu;
  std::deque<std::string> reasoning, actions, finals;
  std::vector<std::string> reasoning_users, action_users, final_users;
};

const char* const kAnchorsText = R"([
  {
    "id": 1,
    "date": "2025-03-05",
    "hour": 9,
    "rank": 1,
    "activity_label": "Report",
    "activity_summary": "Wrote it",
    "duration_min": 30.0,
    "first_seen_ts": 100,
    "last_seen_ts": 200,
    "top_app": "Quillpad",
    "top_app_category": "writing",
    "top_apps": [],
    "source_cluster_ids": [
      1
    ]
  }
])";

TEST_F(CoachingRun, GoldenContextsWithoutAndWithAProfile) {
  seed_day();
  reasoning = {R"({"reasoning":"Switches look high.","assessment_structure":["overall_productivity","goal_progress"],)"
               R"("newly_covered":["overall_productivity"]})"};
  actions = {R"({"tool_name":"get_deep_work_analysis","args":{},"ready_for_final":false})"};
  auto r = p25::run(deps, kDate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "## Day recap\nYou switched 30 times.");
  ASSERT_EQ(reasoning_users.size(), 2u);
  ASSERT_EQ(action_users.size(), 2u);
  ASSERT_EQ(final_users.size(), 1u);
  const std::string first = std::string("DATE: 2025-03-05\n\nDAY METRICS (Phase 1):\n") + metrics_text +
                            "\n\nHOURLY ANCHORS (hour-by-hour activity breakdown):\n" + kAnchorsText +
                            "\n\nGOALS FOR THE DAY:\n[]\n\nTOOL RESULTS (iteration 1):\n[]\n\nCOVERED: []\n"
                            "ASSESSMENT STRUCTURE: []";
  EXPECT_EQ(reasoning_users[0], first);
  EXPECT_EQ(action_users[0], first +
                                 "\n\nANALYSIS:\nSwitches look high.\n\nALREADY COVERED: [\"overall_productivity\"]\n"
                                 "STILL TO COVER: [\"goal_progress\"]");
  const std::string log =
      "[\n  {\n    \"tool_name\": \"get_deep_work_analysis\",\n    \"args\": {},\n    \"result\": {\n"
      "      \"count\": 0,\n      \"sessions\": []\n    }\n  }\n]";
  EXPECT_NE(reasoning_users[1].find("TOOL RESULTS (iteration 2):\n" + log +
                                    "\n\nCOVERED: [\"overall_productivity\"]\n"
                                    "ASSESSMENT STRUCTURE: [\"overall_productivity\", \"goal_progress\"]"),
            std::string::npos)
      << reasoning_users[1];
  EXPECT_EQ(final_users[0], std::string("DATE: 2025-03-05\n\nDAY METRICS:\n") + metrics_text +
                                "\n\nGOALS:\n[]\n\nANALYSIS DATA (tool results):\n" + log +
                                "\n\nASSESSMENT STRUCTURE: [\"overall_productivity\", \"goal_progress\"]\n"
                                "COVERED ITEMS: [\"overall_productivity\"]");
  {
    auto c = db();
    EXPECT_EQ(analytics_db::load_coaching_output(c, kDate).value(), *r);
  }

  ASSERT_TRUE(storage::save_user_profile([] {
    UserProfile p;
    p.role = "Engineer";
    return p;
  }()));
  reasoning_users.clear(), final_users.clear();
  ASSERT_TRUE(p25::run(deps, kDate));
  EXPECT_EQ(
      reasoning_users[0].rfind("DATE: 2025-03-05\n\nUSER PROFILE:\nRole: Engineer\n\nDAY METRICS (Phase 1):\n", 0), 0u);
  EXPECT_EQ(
      final_users[0].rfind(
          "DATE: 2025-03-05\n\nUSER PROFILE (take into account when phrasing recommendations):\nRole: Engineer\n\n"
          "DAY METRICS:\n",
          0),
      0u);
}

TEST_F(CoachingRun, ReadyAtOnceAndToolNamesThatEndTheLoop) {
  seed_day();
  for (const char* name : {"", "null", "\"\"", "\"null\"", "5"}) {
    SCOPED_TRACE(name);
    const std::string action = *name ? std::string(R"({"tool_name":)") + name + R"(,"args":{}})"
                                     : std::string(R"({"tool_name":"get_day_summary","ready_for_final":true})");
    actions = {action};
    action_users.clear(), final_users.clear();
    log::Capture logs;
    ASSERT_TRUE(p25::run(deps, kDate));
    EXPECT_EQ(action_users.size(), 1u);
    ASSERT_EQ(final_users.size(), 1u);
    EXPECT_NE(final_users[0].find("ANALYSIS DATA (tool results):\n[]\n"), std::string::npos);
    EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: loop done after 1 iterations, generating final report"));
  }
}

TEST_F(CoachingRun, IterationLimitRepeatsAndHourLimits) {
  seed_day();
  for (int i = 0; i < 12; ++i) actions.push_back(R"({"tool_name":"get_cluster_detail","args":{"cluster_id":1}})");
  log::Capture logs;
  ASSERT_TRUE(p25::run(deps, kDate));
  EXPECT_EQ(action_users.size(), 10u);
  EXPECT_EQ(tool_names(final_users.back()),
            "get_cluster_detail,get_cluster_detail,get_cluster_detail,get_cluster_detail,"
            "get_cluster_detail,get_cluster_detail,get_cluster_detail,get_cluster_detail,"
            "get_cluster_detail,get_cluster_detail");
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: loop done after 10 iterations, generating final report"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: iteration 10/10"));

  actions.clear();
  auto hour = [](const char* h) {
    return std::string(R"({"tool_name":"get_hour_anchors","args":{"hour":)") + h + "}}";
  };
  actions = {R"({"tool_name":"get_day_summary","args":{}})",
             R"({"tool_name":"get_day_summary","args":{}})",
             hour("14"),
             hour("14"),
             hour("\"14\""),
             hour("1"),
             hour("2"),
             hour("3"),
             R"({"tool_name":"get_goal_progress","args":{"goal_label":"Report"}})",
             R"({"tool_name":"get_goal_progress","args":{"goal_label":"Report"}})"};
  logs.clear();
  ASSERT_TRUE(p25::run(deps, kDate));
  EXPECT_EQ(tool_names(final_users.back()),
            "get_day_summary,get_hour_anchors(14),get_hour_anchors(\"14\"),get_hour_anchors(1),get_hour_anchors(2),"
            "get_goal_progress,get_goal_progress");
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: get_day_summary already called, skipping"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: get_hour_anchors h=14 already requested, skip"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: get_hour_anchors limit 4 exhausted, skip"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Phase 2.5: loop done after 10 iterations"));
}

TEST_F(CoachingRun, StructureIsSetOnceAndCoveredItemsOnce) {
  seed_day();
  reasoning = {R"({"reasoning":5,"newly_covered":["deep_work_quality","x",7]})",
               R"({"assessment_structure":["other"],"newly_covered":["x","goal_progress"]})"};
  actions = {R"({"tool_name":"get_day_summary"})", R"({"tool_name":"get_deep_work_analysis"})"};
  ASSERT_TRUE(p25::run(deps, kDate));
  EXPECT_NE(action_users[0].find(
                "\n\nANALYSIS:\n\n\nALREADY COVERED: [\"deep_work_quality\", \"x\"]\nSTILL TO COVER: "
                "[\"overall_productivity\", \"distraction_patterns\", \"goal_progress\", \"best_time_of_day\"]"),
            std::string::npos)
      << action_users[0];
  const std::string& f = final_users.back();
  EXPECT_NE(
      f.find(
          "ASSESSMENT STRUCTURE: [\"overall_productivity\", \"deep_work_quality\", \"distraction_patterns\", "
          "\"goal_progress\", \"best_time_of_day\"]\nCOVERED ITEMS: [\"deep_work_quality\", \"x\", \"goal_progress\"]"),
      std::string::npos)
      << f;
}

TEST_F(CoachingRun, FailingReasoningStillReportsAndNoAnalysisAsksNoModel) {
  seed_day();
  for (int i = 0; i < 3; ++i) reasoning.push_back("FAIL");
  actions = {R"({"tool_name":"get_day_summary"})", R"({"tool_name":"get_deep_work_analysis"})", "FAIL"};
  log::Capture logs;
  auto r = p25::run(deps, kDate);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(action_users.size(), 3u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Phase 2.5 reasoning error: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Phase 2.5 action error: "));
  EXPECT_NE(
      final_users.back().find("ASSESSMENT STRUCTURE: [\"overall_productivity\", \"deep_work_quality\", "
                              "\"distraction_patterns\", \"goal_progress\", \"best_time_of_day\"]\nCOVERED ITEMS: []"),
      std::string::npos);

  const std::size_t calls = llm.backend.count("/chat/completions");
  auto none = p25::run(deps, "2025-03-06");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "There is no analysed activity for 2025-03-06 yet: nothing was recorded that day, or its analysis could "
            "not run (see the log).");
  EXPECT_EQ(llm.backend.count("/chat/completions"), calls);
}

TEST_F(CoachingRun, TheStoredReportLeavesTheSummaryAlone) {
  seed_day();
  {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_daily_summary(c, kDate, R"(["b"])", R"({"title":"T","tags":[],"description":"d"})",
                                                 3, std::string("insight"), std::nullopt, clock));
  }
  auto before = [&] {
    auto c = db();
    return *analytics_db::load_daily_summary(c, kDate).value();
  }();
  finals = {"## Day recap\nA new report."};
  ASSERT_TRUE(p25::run(deps, kDate));
  auto c = db();
  EXPECT_EQ(*analytics_db::load_daily_summary(c, kDate).value(), before);
  EXPECT_EQ(analytics_db::load_coaching_output(c, kDate).value(), "## Day recap\nA new report.");
}

TEST_F(CoachingRun, TextListsQuoteAndEscape) {
  EXPECT_EQ(p25::text_list({}), "[]");
  EXPECT_EQ(p25::text_list({"a", "q\"b\\", "l\n\x01"}), "[\"a\", \"q\\\"b\\\\\", \"l\\n\\u{1}\"]");
}

}  // namespace
}  // namespace coaching_test
