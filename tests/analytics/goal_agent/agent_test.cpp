// One goal agent against a scripted model endpoint: when it stops, what it sends, its verdicts.
#include "analytics/goal_agent/agent.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "goal_fixture.h"

namespace app_lib::analytics::goal_agent::agent {
namespace {

using goal_test::Answer;
using goal_test::ToolCallSpec;
using json::Object;
using json::Value;

const std::string kFinal =
    R"({"status":"worked_on","total_min":12,"how_it_was_approached":"Wrote the report in Word.","focus_quality":"focused","insight":null,"confidence":"high","matched_cluster_ids":[3,"4",5.5,-2]})";

class GoalAgentLoop : public goal_test::GoalFixture {
 protected:
  GoalAgent agent() {
    OcrRecord r;
    r.timestamp = 1749557100;
    r.app = "Word";
    r.window_title = "report.docx";
    r.ocr_text = "quarterly report draft";
    auto day = std::make_shared<const tools::DayData>("2025-06-10", std::vector<OcrRecord>{r},
                                                      std::vector<tools::ClusterInfo>{});
    return GoalAgent("g1", "Write the report", day, own(), ctx);
  }
  static std::string last_user(const Value& body) {
    const auto& msgs = body.find("messages")->get_array();
    return msgs.back().find("content") && msgs.back().find("content")->is_string()
               ? msgs.back().find("content")->get_string()
               : "";
  }
};

TEST_F(GoalAgentLoop, FinalResponseInTheFirstReplyEndsAtOnceWithoutRunningTheOtherCalls) {
  llm.backend.script("/chat/completions",
                     calls({{"c1", "search_ocr_text", R"({"query":"report"})"}, {"c2", "final_response", kFinal}}));
  log::Capture logs;
  auto v = agent().run_tool_loop();
  EXPECT_EQ(llm.backend.count("/chat/completions"), 1u);
  EXPECT_EQ(v.goal_id, "g1");
  EXPECT_EQ(v.analysis.status, "worked_on");
  EXPECT_EQ(v.analysis.total_min, 12.0);
  EXPECT_EQ(v.analysis.focus_quality, "focused");
  EXPECT_EQ(v.analysis.insight, std::nullopt);
  EXPECT_EQ(v.analysis.matched_cluster_ids, (std::vector<int64_t>{3, -2}));
  EXPECT_TRUE(logs.find(log::Level::info, "[GoalAgent:g1] Tool call: search_ocr_text", kLogTarget).empty());
  auto body = requests().at(0);
  EXPECT_EQ(body.find("messages")->get_array().size(), 2u);
  EXPECT_EQ(body.find("messages")->get_array()[1].find("content")->get_string(),
            "GOAL: \"Write the report\"\nDATE: 2025-06-10\n\nCheck whether the user worked on this goal. Use the "
            "available tools, then call final_response.");
  EXPECT_EQ(body.find("tools")->get_array().size(), 6u);
  const std::string& system = body.find("messages")->get_array()[0].find("content")->get_string();
  EXPECT_TRUE(system.starts_with("\n") && system.ends_with("\n"));
  EXPECT_NE(system.find("The iteration limit is 8."), std::string::npos);
}

TEST_F(GoalAgentLoop, SevenOrdinaryRequestsThenTheForcedFinal) {
  llm.backend.set_fallback("/chat/completions",
                           calls({{"c", "list_clusters", "{}"}, {"d", "search_ocr_text", "not json"}}));
  log::Capture logs;
  auto v = agent().run_tool_loop();
  // The forced request's first call is read whatever its name.
  EXPECT_EQ(v.analysis.status, "no_evidence");
  EXPECT_EQ(v.analysis.how_it_was_approached, "No evidence of work found.");
  EXPECT_EQ(v.analysis.confidence, "low");
  auto bodies = requests();
  ASSERT_EQ(bodies.size(), 8u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(bodies[i].find("tools")->get_array().size(), 6u);
    EXPECT_EQ(json::to_text(*bodies[i].find("tool_choice")), R"("auto")") << i;
  }
  EXPECT_EQ(bodies[7].find("tools")->get_array().size(), 1u);
  EXPECT_EQ(json::to_text(*bodies[7].find("tool_choice")),
            R"({"function":{"name":"final_response"},"type":"function"})");
  EXPECT_EQ(last_user(bodies[7]), std::string(kLimitMessage));
  // Each round adds the assistant's calls and one tool message per call; nothing is dropped.
  EXPECT_EQ(bodies[7].find("messages")->get_array().size(), 2u + 7u * 3u + 1u);
  const auto& msgs = bodies[1].find("messages")->get_array();
  EXPECT_EQ(
      json::to_text(msgs[2]),
      R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"list_clusters"},"id":"c","type":"function"},{"function":{"arguments":"not json","name":"search_ocr_text"},"id":"d","type":"function"}]})");
  EXPECT_EQ(json::to_text(msgs[3]), R"({"content":"LIST_CLUSTERS: No clusters.","role":"tool","tool_call_id":"c"})");
  EXPECT_EQ(msgs[4].find("content")->get_string(), "SEARCH_OCR_TEXT ['']: No matches found.");
  EXPECT_EQ(logs.find(log::Level::info, "[GoalAgent:g1] Tool loop iteration 8/8", kLogTarget).size(), 1u);
  EXPECT_EQ(logs.find(log::Level::warn, "[GoalAgent] Failed to parse tool args", kLogTarget).size(), 7u);
}

TEST_F(GoalAgentLoop, AnEmptyReplyForcesTheFinalAtOnceWithoutTheLimitMessage) {
  llm.backend.script("/chat/completions", content("I think they did."));
  llm.backend.script("/chat/completions", calls({{"f", "final_response", kFinal}}));
  auto v = agent().run_tool_loop();
  EXPECT_EQ(v.analysis.status, "worked_on");
  auto bodies = requests();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].find("messages")->get_array().size(), 2u);
  EXPECT_EQ(json::to_text(*bodies[1].find("tool_choice")),
            R"({"function":{"name":"final_response"},"type":"function"})");
  EXPECT_EQ(json::to_text(bodies[1]).find("iteration limit is exhausted"), std::string::npos);
}

TEST_F(GoalAgentLoop, FallbackReasons) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"first request fails after its retries", {}, "LLM error while choosing a tool."});
  for (int i = 0; i < 5; ++i) cases.back().answers.push_back(Answer::json(500, "down"));
  cases.push_back({"forced request fails", {content("")}, "LLM error during the final verdict."});
  for (int i = 0; i < 5; ++i) cases.back().answers.push_back(Answer::json(500, "down"));
  cases.push_back(
      {"forced reply without calls", {content(""), content("no")}, "The LLM did not return final_response."});
  for (auto& c : cases) {
    test_support::FakeBackend fresh;
    for (auto& a : c.answers) fresh.script("/chat/completions", a);
    auto day = std::make_shared<const tools::DayData>("2025-06-10", std::vector<OcrRecord>{},
                                                      std::vector<tools::ClusterInfo>{});
    GoalAgent a("g", "L", day, llm::config::LlmConfig(llm::config::Byok{fresh.url(), "m", "k"}), ctx);
    auto v = a.run_tool_loop();
    EXPECT_EQ(v.analysis, (GoalAnalysis{"no_evidence", std::nullopt, c.reason, std::nullopt, std::nullopt, "low", {}}))
        << c.name;
  }
}

TEST(GoalAgentVerdict, ArgumentsReadLeniently) {
  auto day = std::make_shared<const tools::DayData>("d", std::vector<OcrRecord>{}, std::vector<tools::ClusterInfo>{});
  GoalAgent a("g", "L", day, llm::config::LlmConfig(llm::config::Byok{"u", "m", "k"}));
  struct Case {
    const char* args;
    GoalAnalysis expected;
  };
  const Case cases[] = {
      {"not json", {"no_evidence", std::nullopt, "No evidence of work found.", std::nullopt, std::nullopt, "low", {}}},
      {R"({"status":"partially","total_min":null,"confidence":"maybe","focus_quality":3})",
       {"partially", std::nullopt, "No evidence of work found.", std::nullopt, std::nullopt, "maybe", {}}},
      {R"({"total_min":"12","matched_cluster_ids":"3"})",
       {"no_evidence", std::nullopt, "No evidence of work found.", std::nullopt, std::nullopt, "low", {}}},
      {R"({"total_min":12.5,"insight":"two sessions","matched_cluster_ids":[18446744073709551615,7]})",
       {"no_evidence", 12.5, "No evidence of work found.", std::nullopt, "two sessions", "low", {7}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(a.extract_final_response(parse_tool_args(c.args)).analysis, c.expected) << c.args;
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent::agent
