// Goal suggestions: the context of the last days, the prompt, reading the reply, and appending.
#include "analytics/goal_agent/autogen.h"

#include <gtest/gtest.h>

#include <thread>

#include "analytics/db/episode_keys.h"
#include "analytics/db/episodes.h"
#include "analytics/db/goals.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "base/logging.h"
#include "commands/analytics_commands.h"
#include "goal_fixture.h"
#include "support/episode_rows.h"

namespace app_lib::analytics::goal_agent::autogen {
namespace {

using json::Value;

constexpr const char* kTarget = "2025-06-10";

class GoalSuggestions : public goal_test::GoalFixture {
 protected:
  GoalSuggestions() {
    deps.data_dir = data_dir;
    deps.keys = &key_source;
    deps.llm = ctx;
    conn = db();
  }
  void episode(const std::string& date, uint32_t hour, int64_t rank, std::string questions = "[]",
               std::string status = "ok") {
    auto e = db_test::episode(date, hour, rank, status);
    e.open_questions_json = std::move(questions);
    db_test::write_episode(conn, e);
  }
  void anchor(const std::string& date, uint32_t hour, int32_t rank, double minutes = 12.6) {
    hourly::HourlySlot slot;
    slot.date = date;
    slot.hour = hour;
    slot.status = hourly::SlotStatus::ok;
    hourly::HourlyAnchor a;
    a.date = date, a.hour = hour, a.rank = rank;
    a.activity_label = "Report", a.activity_summary = "Wrote the report", a.duration_min = minutes, a.top_app = "Word";
    slot.anchors.push_back(a);
    ASSERT_TRUE(analytics_db::save_hourly_slot(conn, slot));
  }
  Deps deps;
  sqlite::Connection conn;
};

TEST_F(GoalSuggestions, ContextOfTheLastThreeDaysWithEpisodes) {
  for (const char* d : {"2025-06-06", "2025-06-07", "2025-06-08", kTarget}) episode(d, 11, 1);
  episode("2025-06-09", 9, 1, R"(["Which figures?","Already answered"])");
  episode("2025-06-09", 14, 2, R"(["From a failed note"])", "error");
  anchor("2025-06-09", 9, 1);
  ASSERT_TRUE(analytics_db::set_question_resolved(conn, "2025-06-09", 9, 1,
                                                  context_memory::question_hash("Already answered"), true));
  const std::string long_text = std::string(1499, 'x') + "Я";  // 1500 characters
  ASSERT_TRUE(analytics_db::save_coaching_output(conn, "2025-06-09", long_text + "!"));
  ASSERT_TRUE(analytics_db::save_coaching_output(conn, "2025-06-08", long_text));
  ASSERT_TRUE(analytics_db::save_goals(
      conn, "2025-06-09", {{"a", "Write", "worked_on", std::nullopt}, {"b", "Read", std::nullopt, std::nullopt}}));
  ASSERT_TRUE(analytics_db::save_goals(conn, kTarget, {{"c", "Plan", std::nullopt, std::nullopt}}));

  auto c = context::build(conn, kTarget);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->window, (std::vector<std::string>{"2025-06-09", "2025-06-08", "2025-06-07"}));
  EXPECT_EQ(c->day_summaries, "[2025-06-09]\n" + long_text +
                                  "...\nAnchors:\n[2025-06-09 09:00 ep1] [Report] Wrote the report (13 min, Word)\n"
                                  "\n---\n\n[2025-06-08]\n" +
                                  long_text +
                                  "\n(no anchors)\n"
                                  "\n---\n\n[2025-06-07]\n(no anchors)\n");
  EXPECT_EQ(c->open_questions, "[2025-06-09 09:00 ep1] Which figures?");
  EXPECT_EQ(c->past_goals, "[2025-06-09] Write — status=worked_on\n[2025-06-09] Read — status=open");
  EXPECT_EQ(c->current_goals, "- Plan (status=open)");
  EXPECT_EQ(c->language_hint, "en");
  EXPECT_EQ(c->valid_keys, (std::set<EpisodeKey>{{"2025-06-09", 9, 1}, {"2025-06-08", 11, 1}, {"2025-06-07", 11, 1}}));

  EXPECT_EQ(prompts::build_user_message(kTarget, "en", "S", "Q", "P", "C"),
            "target_date: 2025-06-10\nlanguage_hint: en\n\n=== Day summaries (last 3 non-empty days) ===\nS\n\n"
            "=== Unresolved open questions ===\nQ\n\n=== Past goals (last 3 days) ===\nP\n\n"
            "=== Current goals on target_date (do NOT duplicate) ===\nC\n");
}

TEST_F(GoalSuggestions, WindowFallsBackToAnchorDatesOnlyWithoutAnyEpisode) {
  for (const char* d : {"2025-06-05", "2025-06-06", "2025-06-07", "2025-06-08", kTarget}) anchor(d, 9, 1);
  auto c = context::build(conn, kTarget);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->window, (std::vector<std::string>{"2025-06-08", "2025-06-07", "2025-06-06"}));
  // The anchors shown may be cited though no note was written for them.
  EXPECT_EQ(c->valid_keys, (std::set<EpisodeKey>{{"2025-06-08", 9, 1}, {"2025-06-07", 9, 1}, {"2025-06-06", 9, 1}}));
  EXPECT_EQ(c->open_questions, "—");
  EXPECT_EQ(c->past_goals, "—");
  EXPECT_EQ(c->current_goals, "—");

  // An episode on the target date alone: no window, so nothing to suggest and no model call.
  episode(kTarget, 9, 1);
  auto r = autogenerate(deps, kTarget);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoData);
  EXPECT_EQ(llm.backend.count("/chat/completions"), 0u);
}

// The first day: suggestions for today come from today's analysed hours, and a suggestion citing
// an hour whose episode note is not written yet is kept.
TEST_F(GoalSuggestions, OnTheFirstDayTodaysAnalysedHoursAreTheContext) {
  db_test::TzScope tz("UTC");
  VirtualClock today{VirtualClock::Options{1'749'513'600'000 + 15 * 3'600'000, false}};  // 2025-06-10 15:00Z
  deps.clock = &today;
  anchor(kTarget, 9, 1);
  anchor(kTarget, 10, 1);
  episode(kTarget, 9, 1);
  llm.backend.script("/chat/completions", content(R"({"suggestions":[
      {"label":"Finish the report","rationale":"r","evidence_refs":[{"date":"2025-06-10","hour":10,"anchor_rank":1}]},
      {"label":"Invented","rationale":"r","evidence_refs":[{"date":"2025-06-10","hour":3,"anchor_rank":1}]}]})"));
  log::Capture logs;
  auto r = autogenerate(deps, kTarget);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].label, "Finish the report");
  EXPECT_TRUE(logs.contains(log::Level::info, "[goal_autogen] dropped \"Invented\": no reference to an hour"));
  const std::string user = requests().at(0).find("messages")->get_array()[1].find("content")->get_string();
  EXPECT_NE(user.find("[2025-06-10 10:00 ep1] [Report]"), std::string::npos) << user;

  // For a day that is not today, its own hours are no context.
  EXPECT_TRUE(context::build(conn, kTarget, false)->window.empty());
}

TEST(GoalSuggestionText, LanguageHint) {
  const std::string ru13 = "[2025-06-09] Написатьотчёт — status=worked_on";  // 13 Cyrillic of 27 letters
  const std::string ru3 = "[2025-06-09] Код — status=worked_on";             // 3 of 17
  EXPECT_EQ(context::language_hint(ru13), "ru");
  EXPECT_EQ(context::language_hint(ru3), "en");
  EXPECT_EQ(context::language_hint("—"), "en");
  EXPECT_EQ(context::language_hint("Ёё"), "ru");
}

TEST(GoalSuggestionText, ParseSuggestion) {
  const std::set<EpisodeKey> keys{{"2025-06-09", 9, 1}};
  struct Case {
    const char* json;
    std::optional<GoalSuggestion> expected;
  };
  const Case cases[] = {
      {R"({"label":"  Ship it ","rationale":" Because. ","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1},{"date":"2025-06-09","hour":10,"anchor_rank":1}]})",
       GoalSuggestion{"Ship it", "Because.", {{"2025-06-09", 9, 1}}}},
      {R"({"label":"Ship it","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1}]})",
       GoalSuggestion{"Ship it", "", {{"2025-06-09", 9, 1}}}},
      {R"({"label":"   ","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1}]})", std::nullopt},
      {R"({"label":7,"evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1}]})", std::nullopt},
      {R"({"label":"L","evidence_refs":[{"date":"2025-06-09","hour":"9","anchor_rank":1}]})", std::nullopt},
      {R"({"label":"L","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1},{"date":"2025-06-09","hour":-1,"anchor_rank":1}]})",
       std::nullopt},
      {R"({"label":"L","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1.0}]})", std::nullopt},
      {R"({"label":"L","evidence_refs":[{"date":"2025-06-09","hour":10,"anchor_rank":1}]})", std::nullopt},
      {R"({"label":"L","evidence_refs":"none"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_suggestion(*json::parse_value(c.json), keys), c.expected) << c.json;
}

TEST_F(GoalSuggestions, AtMostFiveAcceptedInReplyOrder) {
  episode("2025-06-09", 9, 1);
  json::Array items;
  items.push_back(Value(json::Object{{"label", Value("bad")}}));
  for (int i = 0; i < 7; ++i)
    items.push_back(
        *json::parse_value(R"({"label":"Goal )" + std::to_string(i) +
                           R"(","rationale":"r","evidence_refs":[{"date":"2025-06-09","hour":9,"anchor_rank":1}]})"));
  llm.backend.script("/chat/completions", content(json::to_text(Value(json::Object{{"suggestions", Value(items)}}))));
  llm.backend.script("/chat/completions", content(R"({"ideas":[]})"));
  log::Capture logs;
  auto r = autogenerate(deps, kTarget);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0].label, "Goal 0");
  EXPECT_EQ((*r)[4].label, "Goal 4");
  EXPECT_EQ(logs.find(log::Level::info, "[goal_autogen] suggestions=5, raw=8", kLogTarget).size(), 1u);
  EXPECT_EQ(logs.find(log::Level::info, R"([goal_autogen] target=2025-06-10 window=["2025-06-09"] lang=en)", kLogTarget)
                .size(),
            1u);
  auto body = requests().at(0);
  EXPECT_NEAR(body.find("temperature")->as_f64().value_or(0), 0.4, 1e-6);

  auto missing = autogenerate(deps, kTarget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(LLM response missing the 'suggestions' field: {"ideas":[]})");
}

TEST(GoalSuggestionIds, ShortIdForm) {
  EXPECT_EQ(short_id(1749557100123, 0), "17495571001230");
  EXPECT_EQ(short_id(1749557100123, 35), "1749557100123z");
  EXPECT_EQ(short_id(1749557100123, 36), "174955710012310");
  EXPECT_EQ(short_id(1749557100123, 1679615), "1749557100123zzzz");
  EXPECT_EQ(short_id(-5, 1), "01");
  VirtualClock clock(VirtualClock::Options{1749557100123, false});
  for (int i = 0; i < 50; ++i) {
    const std::string id = short_id(clock);
    ASSERT_TRUE(id.starts_with("1749557100123")) << id;
    EXPECT_GE(id.size(), 14u);
    EXPECT_LE(id.size(), 17u);
  }
  // Equal draws in one batch are drawn again.
  int n = 0;
  auto goals = suggestions_to_goals({{"A", "", {}}, {"B", "", {}}}, [&] { return n++ < 2 ? "1" : "2"; });
  EXPECT_EQ(goals,
            (std::vector<GoalItem>{{"g1", "A", std::nullopt, std::nullopt}, {"g2", "B", std::nullopt, std::nullopt}}));
}

TEST_F(GoalSuggestions, AppendGoesAfterTheLastGoalAllOrNothing) {
  ASSERT_TRUE(analytics_db::save_goals(
      conn, kTarget, {{"a", "A", "worked_on", std::nullopt}, {"b", "B", std::nullopt, std::nullopt}}));
  VirtualClock clock(VirtualClock::Options{1749557100123, false});
  auto opener = [this]() { return analytics_db::open_db(data_dir, key_source); };
  auto r = analytics::commands::append_goal_suggestions(opener, kTarget, {{"New 1", "r", {}}, {"New 2", "r", {}}},
                                                        clock);
  ASSERT_TRUE(r) << r.error().to_string();
  auto goals = *analytics_db::load_goals(conn, kTarget);
  ASSERT_EQ(goals.size(), 4u);
  EXPECT_EQ(*r, goals);
  for (int i : {2, 3}) {
    EXPECT_TRUE(goals[i].id.starts_with("g1749557100123")) << goals[i].id;
    EXPECT_LE(goals[i].id.size(), 18u);
    EXPECT_EQ(goals[i].status, std::nullopt);
  }
  auto st = conn.prepare(
      "SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM goals WHERE date = '2025-06-10' ORDER BY sort_order)");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0), "0,1,2,3");

  // A failed insert leaves the goals as they were.
  db_test::exec_or_throw(
      conn, "CREATE TRIGGER no_x BEFORE INSERT ON goals WHEN NEW.label = 'X' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(append_suggestions(conn, kTarget, {{"Y", "", {}}, {"X", "", {}}}));
  EXPECT_EQ(*analytics_db::load_goals(conn, kTarget), goals);
}

TEST_F(GoalSuggestions, ConcurrentAppendsNeverShareASortOrder) {
  auto append_many = [this] {
    auto c = db();
    for (int i = 0; i < 10; ++i) (void)append_suggestions(c, kTarget, {{"A", "", {}}, {"B", "", {}}});
  };
  std::thread a(append_many), b(append_many);
  a.join();
  b.join();
  EXPECT_GT(db_test::scalar(conn, "SELECT COUNT(*) FROM goals WHERE date = '2025-06-10'"), 0);
  EXPECT_EQ(db_test::scalar(conn, "SELECT COUNT(*) FROM goals WHERE date = '2025-06-10'"),
            db_test::scalar(conn, "SELECT COUNT(DISTINCT sort_order) FROM goals WHERE date = '2025-06-10'"));
}

}  // namespace
}  // namespace app_lib::analytics::goal_agent::autogen
