// The goal check of an analysed hour: matching, the prompt, the reply and what is saved.
#include "analytics/goal_agent/hourly_check.h"

#include <gtest/gtest.h>

#include "analytics/db/goals.h"
#include "base/logging.h"
#include "goal_fixture.h"
#include "support/fake_embedder.h"

namespace app_lib::analytics::goal_agent::hourly_check {
namespace {

using goal_test::Answer;
using json::Value;

constexpr const char* kDate = "2025-06-10";

// Anchor i gets the unit vector e_i; a failing one fails the batch; `short_by` drops vectors.
class AxisEmbedder final : public phase1::embeddings::TextEmbedder {
 public:
  bool fail = false;
  std::size_t short_by = 0;
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    if (fail) return app_lib::fail("no model");
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i + short_by < texts.size(); ++i) {
      std::vector<float> v(4, 0.0f);
      v[i % 4] = 1.0f;
      out.push_back(v);
    }
    return out;
  }
};

HourlyAnchor anchor(int32_t rank, std::string label, double minutes = 10.0) {
  HourlyAnchor a;
  a.rank = rank;
  a.activity_label = std::move(label);
  a.activity_summary = "Summary " + std::to_string(rank);
  a.duration_min = minutes;
  a.top_apps = {"Code", "Terminal"};
  return a;
}

OcrEntry entry(int n) {
  return {"2025-06-10T09:0" + std::to_string(n % 10) + ":00", "App" + std::to_string(n), "Title " + std::to_string(n),
          "line\ntext " + std::to_string(n), 1749538800 + n};
}

std::vector<int> picked(const AnchorMatch& m) {
  std::vector<int> out;
  for (const auto& e : m.ocr) out.push_back(std::stoi(e.app.substr(3)));
  return out;
}

TEST(HourlyGoalMatcher, TopThreeByDotProductTiesInInputOrder) {
  db_test::TzScope tz("Europe/Berlin");
  AxisEmbedder engine;
  std::vector<OcrEntry> entries;
  std::vector<std::vector<float>> vectors;
  // Entry scores for anchor 0 (axis 0): 0.1, 0.9, 0.5, 0.9, 0.0 …; entry 4 is shorter (scores 0).
  const float axis0[] = {0.1f, 0.9f, 0.5f, 0.9f, 0.0f, 0.2f, 0.3f, 0.4f, 0.05f, 0.6f};
  for (int i = 0; i < 10; ++i) {
    entries.push_back(entry(i));
    vectors.push_back(i == 4 ? std::vector<float>{} : std::vector<float>{axis0[i], 0.0f, 0.0f, 0.0f});
  }
  auto ten = matcher::match_anchors_to_ocr({anchor(1, "A")}, vectors, entries, engine, kTopK);
  ASSERT_EQ(ten.size(), 1u);
  EXPECT_EQ(picked(ten[0]), (std::vector<int>{1, 3, 9}));
  EXPECT_EQ(ten[0].ocr[0].time, "09:00:01");
  EXPECT_EQ(ten[0].ocr[0].text, "line text 1");

  std::vector<OcrEntry> two{entries[0], entries[1]};
  auto both = matcher::match_anchors_to_ocr({anchor(1, "A")}, {vectors[0], vectors[1]}, two, engine, kTopK);
  EXPECT_EQ(picked(both[0]), (std::vector<int>{1, 0}));

  // No context: lengths differ, no entries, the anchors cannot be embedded.
  auto mismatch = matcher::match_anchors_to_ocr({anchor(1, "A")}, {vectors[0]}, two, engine, kTopK);
  EXPECT_TRUE(mismatch.at(0).ocr.empty());
  EXPECT_TRUE(matcher::match_anchors_to_ocr({anchor(1, "A")}, {}, {}, engine, kTopK).at(0).ocr.empty());
  engine.fail = true;
  EXPECT_TRUE(
      matcher::match_anchors_to_ocr({anchor(1, "A")}, {vectors[0], vectors[1]}, two, engine, kTopK).at(0).ocr.empty());
  engine.fail = false;
  engine.short_by = 1;
  EXPECT_EQ(
      matcher::match_anchors_to_ocr({anchor(1, "A"), anchor(2, "B")}, {vectors[0], vectors[1]}, two, engine, kTopK)
          .size(),
      1u);
}

TEST(HourlyGoalPrompt, HeaderAnchorsContextAndGoals) {
  std::vector<AnchorMatch> matches{
      {anchor(1, "Report", 12.6), {{"09:10:00", "Word", "report.docx", "Quarterly numbers", 0.9f}}},
      {anchor(2, "Mail", 3.2), {}},
  };
  std::vector<GoalItem> goals{{"g1", "Finish the \"report\"", std::nullopt, std::nullopt},
                              {"g2", "Inbox", "briefly_touched", std::nullopt}};
  EXPECT_EQ(build_user_prompt(goals, matches, 9),
            "## Hour data 09:00–09:59\n\n"
            "### Anchor #1 — Report (13 min, apps: Code, Terminal)\nSummary 1\n\n"
            "OCR context:\n"
            "  [09:10:00] Word | report.docx | Quarterly numbers\n"
            "\n"
            "### Anchor #2 — Mail (3 min, apps: Code, Terminal)\nSummary 2\n\n"
            "## Open goals\n\n"
            "- id=\"g1\" label=\"Finish the \"report\"\"\n"
            "- id=\"g2\" label=\"Inbox\"");
}

TEST(HourlyGoalReply, ArraysAndTheirWrappers) {
  const char* ok[] = {R"([{"goal_id":"a"}])", R"({"results":[{"goal_id":"a"}]})", R"({"goals":[{"goal_id":"a"}]})",
                      R"({"goal_results":[{"goal_id":"a"}],"results":7})"};
  for (const char* text : ok) {
    auto r = parse_llm_response(*json::parse_value(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->size(), 1u) << text;
  }
  auto other = parse_llm_response(*json::parse_value(R"({"verdicts":[1]})"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), R"(LLM response is not an array: {"verdicts":[1]})");
  // 300 bytes at most, never inside a character: in {"x":"aéé…"} byte 300 is inside an é.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "é";
  auto cut = parse_llm_response(Value(json::Object{{"x", Value("a" + long_text)}}));
  ASSERT_FALSE(cut);
  const std::string shown = cut.error().substr(std::string("LLM response is not an array: ").size());
  EXPECT_EQ(shown.size(), 299u);
  EXPECT_EQ(shown, R"({"x":"a)" + long_text.substr(0, 292));
}

class HourlyGoalCheck : public goal_test::GoalFixture {
 protected:
  HourlyGoalCheck() {
    deps.data_dir = data_dir;
    deps.keys = &key_source;
    deps.llm = ctx;
    deps.embedder = test_support::FakeEmbedder::factory(embedder_state);
  }
  void goals(std::vector<GoalItem> items) {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_goals(c, kDate, items));
  }
  std::vector<GoalItem> stored() {
    auto c = db();
    return *analytics_db::load_goals(c, kDate);
  }
  std::string sent_user() const {
    auto body = requests().at(0);
    return body.find("messages")->get_array()[1].find("content")->get_string();
  }
  Deps deps;
  std::shared_ptr<test_support::FakeEmbedder::State> embedder_state =
      std::make_shared<test_support::FakeEmbedder::State>();
};

TEST_F(HourlyGoalCheck, OnlyDoneGoalsAskNoModel) {
  goals({{"a", "A", "worked_on", std::nullopt}, {"b", "B", "manually_closed", std::nullopt}});
  log::Capture logs;
  auto r = run(deps, kDate, 9, {anchor(1, "A")}, {{1.0f}}, {entry(0)});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(llm.backend.count("/chat/completions"), 0u);
  EXPECT_EQ(embedder_state->opened.load(), 0);
  EXPECT_EQ(
      logs.find(log::Level::info, "[hourly_goal_check] No open goals for 2025-06-10 — skipping", kLogTarget).size(),
      1u);
}

TEST_F(HourlyGoalCheck, VerdictsAreSavedOnlyForOpenGoalsAndNeverAsNoEvidence) {
  const GoalAnalysis old{"briefly_touched", 1.0, "old", std::nullopt, std::nullopt, "low", {}};
  goals({{"g1", "One", std::nullopt, std::nullopt},
         {"g2", "Two", "briefly_touched", old},
         {"done", "Done", "worked_on", old},
         {"g3", "Three", "no_evidence", std::nullopt}});
  llm.backend.script("/chat/completions", content(R"({"results":[
      {"goal_id":"g1","status":"worked_on"},
      {"goal_id":"g2","status":"no_evidence","how_it_was_approached":"nothing"},
      {"goal_id":"done","status":"briefly_touched"},
      {"status":"worked_on"},
      {"goal_id":"G3","status":"worked_on"},
      {"goal_id":"g3","status":"briefly_touched","total_min":4,"how_it_was_approached":"Read the docs.","confidence":"high","matched_anchor_ranks":[1,"2",3.5,4]}]})"));
  std::vector<OcrEntry> entries{entry(0), entry(1)};
  auto ocr_vectors = std::vector<std::vector<float>>{test_support::FakeEmbedder::vector_of("a"),
                                                     test_support::FakeEmbedder::vector_of("b")};
  auto r = run(deps, kDate, 9, {anchor(1, "A")}, ocr_vectors, entries);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (std::vector<GoalUpdate>{{"g1", "One", "worked_on"}, {"g3", "Three", "briefly_touched"}}));
  auto now = stored();
  EXPECT_EQ(now[0].analysis, (GoalAnalysis{"worked_on",
                                           std::nullopt,
                                           "Determined automatically from the hour's data.",
                                           std::nullopt,
                                           std::nullopt,
                                           "medium",
                                           {}}));
  EXPECT_EQ(now[1], (GoalItem{"g2", "Two", "briefly_touched", old}));
  EXPECT_EQ(now[2], (GoalItem{"done", "Done", "worked_on", old}));
  EXPECT_EQ(now[3].analysis,
            (GoalAnalysis{"briefly_touched", 4.0, "Read the docs.", std::nullopt, std::nullopt, "high", {1, 4}}));
  const std::string user = sent_user();
  EXPECT_NE(user.find("OCR context:"), std::string::npos) << user;
  EXPECT_NE(user.find("- id=\"g3\" label=\"Three\""), std::string::npos);
  EXPECT_EQ(user.find("id=\"done\""), std::string::npos);
  EXPECT_EQ(json::write_goal_update((*r)[0]), R"({"goal_id":"g1","label":"One","status":"worked_on"})");
}

// A reply that is not what the prompt asks for: a status it does not offer leaves the goal as it
// was (shown as not checked); minutes are bounded by the hour; an unknown confidence is "medium".
TEST_F(HourlyGoalCheck, UnknownStatusesAreNoVerdictAndMinutesStayWithinTheHour) {
  goals({{"g1", "One", std::nullopt, std::nullopt},
         {"g2", "Two", std::nullopt, std::nullopt},
         {"g3", "Three", std::nullopt, std::nullopt},
         {"g4", "Four", std::nullopt, std::nullopt}});
  llm.backend.script("/chat/completions", content(R"([
      {"goal_id":"g1","status":"deleted","total_min":999999,"confidence":"absolute"},
      {"goal_id":"g2","status":"Worked_On"},
      {"goal_id":"g3","status":"worked_on","total_min":999999,"confidence":"absolute"},
      {"goal_id":"g4","status":"briefly_touched","total_min":-5,"confidence":"low"}])"));
  log::Capture logs;
  auto r = run(deps, kDate, 9, {anchor(1, "A")}, {}, {});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (std::vector<GoalUpdate>{{"g3", "Three", "worked_on"}, {"g4", "Four", "briefly_touched"}}));
  auto now = stored();
  EXPECT_EQ(now[0], (GoalItem{"g1", "One", std::nullopt, std::nullopt}));
  EXPECT_EQ(now[1], (GoalItem{"g2", "Two", std::nullopt, std::nullopt}));
  EXPECT_EQ(now[2].analysis->total_min, 60.0);
  EXPECT_EQ(now[2].analysis->confidence, "medium");
  EXPECT_EQ(now[3].analysis->total_min, 0.0);
  EXPECT_EQ(now[3].analysis->confidence, "low");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[hourly_goal_check] Goal g1: unknown status \"deleted\", not saved"));
}

TEST_F(HourlyGoalCheck, MismatchedOcrInputsSendNoContextAndABadReplyFails) {
  goals({{"g1", "One", std::nullopt, std::nullopt}});
  llm.backend.script("/chat/completions", content(R"({"verdicts":[]})"));
  auto r = run(deps, kDate, 9, {anchor(1, "A")}, {{1.0f}}, {entry(0), entry(1)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), R"(LLM response is not an array: {"verdicts":[]})");
  EXPECT_EQ(sent_user().find("OCR context:"), std::string::npos);
  EXPECT_EQ(stored()[0].status, std::nullopt);
}

TEST_F(HourlyGoalCheck, TheLoopsHookChecksTheHoursAnchorsInTheGivenFolder) {
  goals({{"g1", "One", std::nullopt, std::nullopt}});
  llm.backend.set_fallback("/chat/completions", content(R"([{"goal_id":"g1","status":"briefly_touched"}])"));
  Deps elsewhere = deps;
  elsewhere.data_dir = data_dir / "not-this-one";
  auto check = hour_check(elsewhere);
  hourly::pipeline::HourResult result;
  result.slot.anchors = {anchor(1, "A")};
  auto r = check(data_dir, kDate, 9, result);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (std::vector<GoalUpdate>{{"g1", "One", "briefly_touched"}}));
  EXPECT_EQ(llm.backend.count("/chat/completions"), 1u);
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent::hourly_check
