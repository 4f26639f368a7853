// The daily summary: its prompt texts, and run() against a temporary encrypted analytics.db and the
// fake model endpoint.
#include "analytics/daily_summary/daily_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "analytics/daily_summary/prompt.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace daily_summary_test {
namespace {

using namespace app_lib;
namespace ds = analytics::daily_summary;
namespace pr = analytics::daily_summary::prompt;
using analytics_db::AnchorSummaryRow;
using test_support::Answer;
namespace cfg = analytics::llm::config;

constexpr const char* kDate = "2025-03-02";

AnchorSummaryRow anchor(uint32_t hour, int64_t rank, std::string label, std::string summary, double minutes,
                        std::string app, std::string category) {
  return {hour, rank, std::move(label), std::move(summary), minutes, std::move(app), std::move(category)};
}

const std::vector<AnchorSummaryRow> kExampleAnchors = {
    anchor(9, 1, "Report writing", "Wrote the quarterly report", 42.5, "Quillpad", "writing"),
    anchor(9, 2, "Mail triage", "Answered team mail", 10.4, "Lumen Mail", "communication"),
    anchor(23, 1, "Code review", "Reviewed a pull request", 15, "Tern Browser", "browser"),
};

const char* const kExampleUser =
    "DAY TIMELINE (hour by hour, from local analytics):\n"
    "\n"
    "09:00\u201310:00\n"
    "  \u2022 [Quillpad / writing] Report writing (43 min) \u2014 Wrote the quarterly report\n"
    "      Open questions:\n"
    "        ? Which figures go into the appendix?\n"
    "  \u2022 [Lumen Mail / communication] Mail triage (10 min) \u2014 Answered team mail\n"
    "\n"
    "23:00\u201323:00\n"
    "  \u2022 [Tern Browser / browser] Code review (15 min) \u2014 Reviewed a pull request\n"
    "\n"
    "Total open questions passed for the day: 1. Return the main one in the main_open_question field.\n"
    "\n"
    "Generate one JSON object following the schema from the system prompt.";

TEST(DailySummaryPrompt, WorkedExampleIsExact) {
  const pr::OpenQuestionMap q = {{{9, 1}, {"Which figures go into the appendix?", "   "}}};
  const auto p = pr::build_user_prompt(kExampleAnchors, q, "");
  EXPECT_EQ(p.text, kExampleUser);
  EXPECT_TRUE(p.has_open_questions);
}

TEST(DailySummaryPrompt, HeadersRoundingProfileAndNoQuestions) {
  const std::vector<AnchorSummaryRow> anchors = {
      anchor(9, 1, " A ", " a ", 12.5, "X", "coding"),
      anchor(9, 2, "B", "b", 12.49, "X", "coding"),
      anchor(11, 1, "C", "c", 0.5, "Y", "other"),
  };
  const auto p = pr::build_user_prompt(anchors, {{{11, 1}, {" ", "\t"}}}, "  Role: engineer \n");
  EXPECT_EQ(p.text,
            "EMPLOYEE PROFILE:\n\nRole: engineer\n\n"
            "DAY TIMELINE (hour by hour, from local analytics):\n\n"
            "09:00\u201310:00\n"
            "  \u2022 [X / coding] A (13 min) \u2014 a\n"
            "  \u2022 [X / coding] B (12 min) \u2014 b\n"
            "\n11:00\u201312:00\n"
            "  \u2022 [Y / other] C (1 min) \u2014 c\n"
            "\nNOT A SINGLE open question was passed for this day.\n"
            "\nGenerate one JSON object following the schema from the system prompt.");
  EXPECT_FALSE(p.has_open_questions);
}

TEST(DailySummaryPrompt, FiveAndFourPartSystemTexts) {
  const std::string& five = pr::system_prompt_five_parts();
  const std::string& four = pr::system_prompt_four_parts();
  EXPECT_EQ(five.rfind("You are an AI workday analyst.", 0), 0u);
  EXPECT_NE(five.find("in EXACTLY THIS ORDER: bullets, archetype, reasoning, main_insight, main_open_question."),
            std::string::npos);
  EXPECT_NE(five.find("\n\n5) main_open_question \u2014 the day's main open question."), std::string::npos);
  EXPECT_EQ(four.find("5) main_open_question"), std::string::npos);
  EXPECT_NE(four.find("The main_open_question field is ABSENT from this schema"), std::string::npos);
  for (const std::string* s : {&five, &four}) {
    EXPECT_NE(s->find("\"context-switching\", \"chat-heavy\")"), std::string::npos);
    EXPECT_EQ(s->find("slack"), std::string::npos);
    for (const char* axis : {"(A) A friction / stuck point.", "(B) A plot turn.", "(C) A through-line theme.",
                             "(D) An encounter with the new / unpacking the unfamiliar.", "(E) An unfinished chain."})
      EXPECT_NE(s->find(axis), std::string::npos) << axis;
    EXPECT_NE(s->find("clearest signal about the ACTIVITY ITSELF:\n\n   (A)"), std::string::npos);
    EXPECT_EQ(s->back(), '}');
  }
  EXPECT_EQ(pr::build_system_prompt("T", "S12", "S3", "S4", "", "C").substr(five.find("TASK") - 2),
            "\n\nT\n\nS12\n\nS3\n\nS4\n\nC");
}

TEST(DailySummaryRules, ValidationTexts) {
  ds::DailySummary ok{{"b"}, {"Title", {"a", "b", "c"}, "Desc."}, "", "Insight.", std::nullopt};
  struct Case {
    const char* name;
    std::function<void(ds::DailySummary&)> change;
    const char* error;  // null: valid
  };
  const Case cases[] = {
      {"valid", [](ds::DailySummary&) {}, nullptr},
      {"blank bullets are still bullets", [](ds::DailySummary& s) { s.bullets = {" "}; }, nullptr},
      {"no bullets",
       [](ds::DailySummary& s) {
         s.bullets.clear();
         s.main_insight = "";
       },
       "bullets is empty"},
      {"title", [](ds::DailySummary& s) { s.archetype.title = " \n"; }, "archetype.title is empty"},
      {"description", [](ds::DailySummary& s) { s.archetype.description = ""; }, "archetype.description is empty"},
      {"insight", [](ds::DailySummary& s) { s.main_insight = "\u3000"; }, "main_insight is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ds::DailySummary s = ok;
    c.change(s);
    auto r = ds::validate_summary(s, false);
    if (!c.error)
      EXPECT_TRUE(r);
    else
      EXPECT_EQ(r ? std::string("valid") : r.error().to_string(), c.error);
  }
  log::Capture logs;
  EXPECT_TRUE(ds::validate_summary(ok, true));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[daily_summary] open_questions exist but LLM returned null main_open_question"));
  EXPECT_EQ(ds::keep_nonblank({"a", " ", " b ", "", "\t"}), (std::vector<std::string>{"a", " b "}));
}

std::string reply_json(int bullets = 3, std::optional<std::string> question = std::nullopt, bool with_reasoning = true,
                       bool with_insight = true) {
  json::Array b;
  for (int i = 0; i < bullets; ++i) b.push_back(json::Value("Bullet " + std::to_string(i + 1)));
  json::Object o{{"bullets", json::Value(std::move(b))},
                 {"archetype", json::Value(json::Object{{"title", json::Value("Keeper of the ledger")},
                                                        {"tags", json::Value(json::Array{json::Value("deep-focus")})},
                                                        {"description", json::Value("A calm day.")}})}};
  if (with_reasoning) o.insert_or_assign("reasoning", json::Value("axis C"));
  if (with_insight) o.insert_or_assign("main_insight", json::Value("The report was the through-line."));
  if (question) o.insert_or_assign("main_open_question", json::Value(*question));
  return json::to_text(json::Value(std::move(o)));
}

class DailySummaryRun : public ::testing::Test {
 protected:
  DailySummaryRun() {
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    llm.wire(deps.llm);
    deps.clock = &clock;
    llm.backend.set_responder("/chat/completions", [this](const test_support::Received& r) {
      std::lock_guard l(mu);
      auto body = *json::parse_value(r.body);
      const auto& msgs = body.find("messages")->get_array();
      systems.push_back(msgs[0].find("content")->get_string());
      users.push_back(msgs[1].find("content")->get_string());
      if (during_call) during_call();
      return Answer::json(200, test_support::replies::chat_completion(reply));
    });
  }

  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  // Anchored hours 9, 10, … (`n` of them), one anchor each.
  void anchored_hours(int n, uint32_t first = 9) {
    auto c = db();
    for (uint32_t h = first; h < first + static_cast<uint32_t>(n); ++h) {
      analytics::hourly::HourlySlot slot;
      slot.date = kDate;
      slot.hour = h;
      slot.status = analytics::hourly::SlotStatus::ok;
      analytics::hourly::HourlyAnchor a;
      a.date = kDate;
      a.hour = h;
      a.rank = 1;
      a.activity_label = "Work " + std::to_string(h);
      a.activity_summary = "Did work";
      a.duration_min = 30;
      a.top_app = "Quillpad";
      a.top_app_category = "writing";
      slot.anchors.push_back(a);
      ASSERT_TRUE(analytics_db::save_hourly_slot(c, slot, clock));
    }
  }
  void stored_summary(int64_t hours) {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_daily_summary(c, kDate, R"(["old"])",
                                                 R"({"title":"Old","tags":[],"description":"d"})", hours,
                                                 std::string("old insight"), std::nullopt, clock));
  }
  std::optional<analytics_db::StoredDailySummary> stored() {
    auto c = db();
    return *analytics_db::load_daily_summary(c, kDate);
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  VirtualClock clock{VirtualClock::Options{1'740'960'000'000, false}};
  ds::Deps deps;

  std::mutex mu;
  std::string reply = reply_json();
  std::function<void()> during_call;
  std::vector<std::string> systems, users;
};

TEST_F(DailySummaryRun, WorkedExampleThroughTheModelCall) {
  {
    auto c = db();
    for (uint32_t h : {9u, 23u}) {
      analytics::hourly::HourlySlot slot;
      slot.date = kDate;
      slot.hour = h;
      slot.status = analytics::hourly::SlotStatus::ok;
      for (const auto& a : kExampleAnchors) {
        if (a.hour != h) continue;
        analytics::hourly::HourlyAnchor x;
        x.date = kDate, x.hour = a.hour, x.rank = static_cast<int32_t>(a.rank);
        x.activity_label = a.activity_label, x.activity_summary = a.activity_summary;
        x.duration_min = a.duration_min, x.top_app = a.top_app, x.top_app_category = a.top_app_category;
        slot.anchors.push_back(x);
      }
      ASSERT_TRUE(analytics_db::save_hourly_slot(c, slot, clock));
    }
    auto e = db_test::episode(kDate, 9, 1);
    e.open_questions_json = R"(["Which figures go into the appendix?","  "])";
    db_test::write_episode(c, e);
    auto earlier = db_test::episode(kDate, 23, 1);
    earlier.open_questions_json = "not json";
    db_test::write_episode_unindexed(c, earlier);
  }
  reply = reply_json(3, "Which figures go into the appendix?");
  log::Capture logs;
  auto r = ds::run(deps, kDate);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0], kExampleUser);
  EXPECT_EQ(systems[0], pr::system_prompt_five_parts());
  auto s = stored();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bullets_json, R"(["Bullet 1","Bullet 2","Bullet 3"])");
  EXPECT_EQ(s->archetype_json, R"({"title":"Keeper of the ledger","tags":["deep-focus"],"description":"A calm day."})");
  EXPECT_EQ(s->summary_hours_count, 2);
  EXPECT_EQ(s->computed_at, clock.unix_seconds());
  EXPECT_EQ(s->main_insight, "The report was the through-line.");
  EXPECT_EQ(s->main_open_question, "Which figures go into the appendix?");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[daily_summary] 2025-03-02: composing summary (2 hours, 3 anchors, 1 anchors with OQ)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[daily_summary] 2025-03-02: saved (bullets=3, insight=yes, oq=yes)"));
}

TEST_F(DailySummaryRun, RecomposesOnlyTwoAnchoredHoursLater) {
  struct Case {
    std::optional<int64_t> stored_hours;
    int current;
    bool composes;
    ds::Recompose rule = ds::Recompose::when_due;
  };
  const Case cases[] = {{std::nullopt, 0, false},
                        {std::nullopt, 1, true},
                        {5, 5, false},
                        {5, 6, false},
                        {5, 7, true},
                        {8, 6, false},
                        // the day's last hour, or a recovered one: any hour not yet covered
                        {5, 6, true, ds::Recompose::if_behind},
                        {5, 5, false, ds::Recompose::if_behind}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored_hours.value_or(-1) << " → " << c.current);
    {
      auto conn = db();
      db_test::exec_or_throw(conn, "DELETE FROM daily_narrative; DELETE FROM hourly_anchors; DELETE FROM hourly_slots");
    }
    if (c.stored_hours) stored_summary(*c.stored_hours);
    anchored_hours(c.current);
    users.clear();
    ASSERT_TRUE(ds::run(deps, kDate, c.rule));
    EXPECT_EQ(users.size(), c.composes ? 1u : 0u);
    auto s = stored();
    if (c.composes) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->summary_hours_count, c.current);
      EXPECT_EQ(systems.back(), pr::system_prompt_four_parts());
    } else if (c.stored_hours) {
      EXPECT_EQ(s->summary_hours_count, *c.stored_hours);
    } else {
      EXPECT_FALSE(s);
    }
  }
}

TEST_F(DailySummaryRun, TheModelsTextsAreBoundedBeforeTheyAreStored) {
  anchored_hours(1);
  const std::string huge(1 << 20, 'x');
  json::Array tags(20, json::Value("tag"));
  reply = json::to_text(
      json::Value(json::Object{{"bullets", json::Value(json::Array{json::Value(huge)})},
                               {"archetype", json::Value(json::Object{{"title", json::Value(huge)},
                                                                      {"tags", json::Value(std::move(tags))},
                                                                      {"description", json::Value(huge)}})},
                               {"main_insight", json::Value(huge)}}));
  ASSERT_TRUE(ds::run(deps, kDate));
  auto s = stored();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bullets_json, "[\"" + std::string(2000, 'x') + "\"]");
  auto archetype = json::parse_value(*s->archetype_json);
  ASSERT_TRUE(archetype);
  EXPECT_EQ(archetype->find("title")->get_string().size(), 200u);
  EXPECT_EQ(archetype->find("tags")->get_array().size(), 8u);
  EXPECT_EQ(archetype->find("description")->get_string().size(), 2000u);
  EXPECT_EQ(s->main_insight->size(), 2000u);
}

TEST_F(DailySummaryRun, CoachingOnlyRowCountsAsNoSummary) {
  {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_coaching_output(c, kDate, R"({"report":"x"})"));
  }
  anchored_hours(1);
  ASSERT_TRUE(ds::run(deps, kDate));
  EXPECT_EQ(users.size(), 1u);
  EXPECT_TRUE(stored());
}

TEST_F(DailySummaryRun, RepliesAreCheckedBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::string reply;
    bool questions_passed;
    const char* error;  // null: stored
    std::string bullets_json;
    std::optional<std::string> question;
    const char* warning;
  };
  const Case cases[] = {
      {"ten bullets are cut to eight", reply_json(10), false, nullptr,
       R"(["Bullet 1","Bullet 2","Bullet 3","Bullet 4","Bullet 5","Bullet 6","Bullet 7","Bullet 8"])", std::nullopt,
       "[daily_summary] LLM returned 10 bullets \u2014 truncating to 8"},
      {"no bullets", reply_json(0), false, "bullets is empty", "", std::nullopt, nullptr},
      {"blank question with questions passed", reply_json(1, "   "), true, nullptr, R"(["Bullet 1"])", std::nullopt,
       "[daily_summary] open_questions exist but LLM returned null main_open_question"},
      {"question although none were passed", reply_json(1, "Why?"), false, nullptr, R"(["Bullet 1"])", std::nullopt,
       nullptr},
      {"no reasoning", reply_json(1, std::nullopt, false), false, nullptr, R"(["Bullet 1"])", std::nullopt, nullptr},
      {"no main insight", reply_json(1, std::nullopt, true, false), false, "parse daily_summary JSON: ", "",
       std::nullopt, nullptr},
      {"archetype as an array", R"({"bullets":["b"],"archetype":["T",["x"],"D"],"main_insight":"i"})", false,
       "parse daily_summary JSON: ", "", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db();
      db_test::exec_or_throw(conn,
                             "DELETE FROM daily_narrative; DELETE FROM hourly_anchors; DELETE FROM hourly_slots; "
                             "DELETE FROM episode_expansions");
      if (c.questions_passed) {
        auto e = db_test::episode(kDate, 9, 1);
        e.open_questions_json = R"(["Open?"])";
        db_test::write_episode(conn, e);
      }
    }
    stored_summary(-10);
    anchored_hours(1);
    reply = c.reply;
    log::Capture logs;
    auto r = ds::run(deps, kDate);
    auto s = stored();
    ASSERT_TRUE(s);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
      EXPECT_EQ(s->bullets_json, R"(["old"])");
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(s->bullets_json, c.bullets_json);
    EXPECT_EQ(s->main_open_question, c.question);
    if (c.warning) {
      EXPECT_TRUE(logs.contains(log::Level::warn, c.warning));
    } else {
      EXPECT_TRUE(logs.find(log::Level::warn, "[daily_summary]").empty());
    }
  }
}

TEST_F(DailySummaryRun, StoredHourCountIsTheOneReadBeforeTheCall) {
  anchored_hours(1);
  during_call = [this] { anchored_hours(2, 12); };
  ASSERT_TRUE(ds::run(deps, kDate));
  EXPECT_EQ(stored()->summary_hours_count, 1);
}

TEST_F(DailySummaryRun, ModelFailureIsWrapped) {
  anchored_hours(1);
  llm.backend.set_responder("/chat/completions", [](const test_support::Received&) {
    return Answer::json(400, R"({"error":"bad request"})");
  });
  auto r = ds::run(deps, kDate);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "daily_summary LLM call");
  ASSERT_TRUE(r.error().cause());
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace daily_summary_test
