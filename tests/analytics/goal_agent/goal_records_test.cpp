// Goal records: omission of absent members, verdict forms and messages, suggestions.
#include <gtest/gtest.h>

#include <cmath>

#include "analytics/goal_agent/goal_records.h"
#include "support/record_test_util.h"

namespace {

using namespace app_lib;
using namespace app_lib::analytics::goal_agent;
using record_test::via_text;
using record_test::via_value;

TEST(GoalRecords, ReadAndWriteBack) {
  struct Row {
    std::string (*read)(std::string_view);
    std::string_view input, expected;
  };
  const Row rows[] = {
      {via_text<GoalItem>, R"({"id":"g1","label":"Write","status":null,"analysis":null})",
       R"({"id":"g1","label":"Write"})"},
      {via_value<GoalItem>, R"({"id":"g1","label":"Write","status":null,"analysis":null})",
       R"({"id":"g1","label":"Write"})"},
      {via_text<GoalItem>, R"({"label":"L","status":"manually_closed","id":"g"})",
       R"({"id":"g","label":"L","status":"manually_closed"})"},
      {via_text<GoalItem>, R"(["g","L",null,null])", R"({"id":"g","label":"L"})"},
      {via_text<GoalItem>, R"(["g","L"])", "ERR invalid length 2, expected struct GoalItem with 4 elements"},
      {via_value<GoalItem>, R"(["g","L",null,null,1])", "ERR invalid length 5, expected fewer elements in array"},
      {via_value<GoalItem>, "7", "ERR invalid type: integer `7`, expected struct GoalItem"},
      {via_text<GoalItem>,
       R"({"id":"g","label":"L","analysis":{"status":"worked_on","how_it_was_approached":"h","confidence":"high","total_min":45}})",
       R"({"id":"g","label":"L","analysis":{"status":"worked_on","total_min":45.0,"how_it_was_approached":"h","confidence":"high"}})"},
      // Verdicts.
      {via_text<GoalAnalysis>,
       R"({"matched_cluster_ids":[3,-1],"confidence":"low","insight":"i","focus_quality":"focused","how_it_was_approached":"h","total_min":1.5,"status":"briefly_touched"})",
       R"({"status":"briefly_touched","total_min":1.5,"how_it_was_approached":"h","focus_quality":"focused","insight":"i","confidence":"low","matched_cluster_ids":[3,-1]})"},
      {via_text<GoalAnalysis>,
       R"({"status":"s","how_it_was_approached":"h","confidence":"c","total_min":null,"matched_cluster_ids":[]})",
       R"({"status":"s","how_it_was_approached":"h","confidence":"c"})"},
      {via_text<GoalAnalysis>,
       R"({"status":"s","how_it_was_approached":"h","confidence":"c","matched_cluster_ids":null})",
       "ERR invalid type: null, expected a sequence"},
      {via_text<GoalAnalysis>,
       R"({"status":"s","how_it_was_approached":"h","confidence":"c","matched_cluster_ids":[1.0]})",
       "ERR invalid type: floating point `1.0`, expected i64"},
      {via_text<GoalAnalysis>, R"({"status":"s"})", "ERR missing field `how_it_was_approached`"},
      {via_text<GoalAnalysis>, R"({"confidence":"c"})", "ERR missing field `status`"},
      {via_text<GoalAnalysis>, R"({"status":"s","how_it_was_approached":"h"})", "ERR missing field `confidence`"},
      {via_text<GoalAnalysis>, R"({"status":"s","Status":"t","how_it_was_approached":"h","confidence":"c"})",
       R"({"status":"s","how_it_was_approached":"h","confidence":"c"})"},
      {via_text<GoalAnalysis>, R"(["s",2,"h",null,null,"c"])",
       R"({"status":"s","total_min":2.0,"how_it_was_approached":"h","confidence":"c"})"},
      {via_value<GoalAnalysis>, R"(["s",2,"h",null,null,"c",[4]])",
       R"({"status":"s","total_min":2.0,"how_it_was_approached":"h","confidence":"c","matched_cluster_ids":[4]})"},
      {via_text<GoalAnalysis>, R"(["s",2,"h",null,null])",
       "ERR invalid length 5, expected struct GoalAnalysis with 7 elements"},
      {via_text<GoalAnalysis>, "{}", "ERR missing field `status`"},
      // Suggestions and their evidence.
      {via_value<GoalSuggestion>, R"({"label":"L","rationale":"r","evidence_refs":[]})",
       R"({"label":"L","rationale":"r","evidence_refs":[]})"},
      {via_value<GoalSuggestion>, R"({"label":"L","evidence_refs":[]})", "ERR missing field `rationale`"},
      {via_value<GoalSuggestion>, R"({"label":"L","rationale":"r","evidence_refs":[["2026-01-02",24,-2]]})",
       R"({"label":"L","rationale":"r","evidence_refs":[{"date":"2026-01-02","hour":24,"anchor_rank":-2}]})"},
      {via_value<GoalSuggestion>, R"(["L","r"])",
       "ERR invalid length 2, expected struct GoalSuggestion with 3 elements"},
      {via_value<EvidenceRef>, R"({"date":"d","hour":-1,"anchor_rank":0})",
       "ERR invalid value: integer `-1`, expected u32"},
      {via_value<EvidenceRef>, R"({"date":"d","hour":1.5,"anchor_rank":0})",
       "ERR invalid type: floating point `1.5`, expected u32"},
      {via_value<EvidenceRef>, R"({"date":"d","hour":4294967296,"anchor_rank":0})",
       "ERR invalid value: integer `4294967296`, expected u32"},
      {via_value<EvidenceRef>, R"(["d",1])", "ERR invalid length 2, expected struct EvidenceRef with 3 elements"},
      // The old goals file.
      {via_text<GoalsFile>, R"({"goals":[{"id":"a","label":"A"},["b","B",null,null]]})",
       R"({"goals":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})"},
      {via_text<GoalsFile>, "[]", "ERR invalid length 0, expected struct GoalsFile with 1 element"},
      {via_text<GoalsFile>, R"({"goals":null})", "ERR invalid type: null, expected a sequence"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.read(r.input), r.expected) << r.input;
}

TEST(GoalRecords, StoredColumnReadersAndPrettyList) {
  EXPECT_FALSE(json::parse_goal_analysis("{}"));  // such a stored analysis is dropped by the loader
  auto a = json::parse_goal_analysis(R"({"status":"worked_on","how_it_was_approached":"h","confidence":"high"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, "worked_on");
  auto f = json::parse_goals_file(R"({"goals":[]} )");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->goals.empty());

  GoalAnalysis nan_min{"worked_on", std::nan(""), "h", std::nullopt, std::nullopt, "high", {}};
  EXPECT_EQ(json::to_text(nan_min),
            R"({"status":"worked_on","total_min":null,"how_it_was_approached":"h","confidence":"high"})");

  std::vector<GoalItem> goals{{"g1", "Write", std::nullopt, std::nullopt}};
  EXPECT_EQ(json::to_text_pretty(goals), "[\n  {\n    \"id\": \"g1\",\n    \"label\": \"Write\"\n  }\n]");
}

}  // namespace
