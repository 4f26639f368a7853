// Command bodies over analytics.db against a seeded database: replies, argument errors that never
// open the database, and the failures that must not pass for empty results.
#include <gtest/gtest.h>

#include <limits>

#include "commands/analytics_commands.h"
#include "analytics/db/activity.h"
#include "analytics/db/entities.h"
#include "analytics/db/goals.h"
#include "analytics/db/narrative.h"
#include "support/analytics_db_fixture.h"
#include "records/records_db.h"
#include "support/episode_rows.h"

using namespace app_lib;
using namespace app_lib::analytics::commands;
using db_test::kNow;

namespace {

class AnalyticsCommands : public db_test::AnalyticsDbTest {
 protected:
  // A fresh connection to the fixture's database per call, counting the opens.
  OpenDb opener() {
    return [this]() -> Res<sqlite::Connection> {
      ++opens_;
      return analytics_db::open_db_with_key(dir_ / "analytics.db", db_test::kKeyA);
    };
  }
  static OpenDb failing_opener() {
    return []() -> Res<sqlite::Connection> { return fail("no database key stored"); };
  }
  void metrics(const std::string& date, int64_t total_sec, double deep) {
    analytics::types::DailyMetrics m;
    m.date = date;
    m.total_sec = total_sec;
    m.deep_work_total_min = deep;
    m.switches_per_hour = 1.5;
    m.fragmentation_pct = 20;
    ASSERT_TRUE(analytics_db::save_daily_metrics(conn_, date, m, {}, clock_.unix_seconds()));
  }
  std::string reply(const Res<std::string>& r) { return r ? *r : "error: " + r.error().message(); }
  template <class T>
  std::string reply(const Res<T>& r) {
    return r ? json::to_text(*r) : "error: " + r.error().message();
  }

  int opens_ = 0;
};

TEST_F(AnalyticsCommands, MetricsRangeRefusesBadArgumentsBeforeOpening) {
  struct Case {
    const char* from;
    const char* to;
    const char* prefix;
  };
  for (const Case& c : {Case{"2023-02-29", "nonsense", "invalid 'from' date: "},
                        Case{"2024-13-01", "2024-01-01", "invalid 'from' date: "},
                        Case{"2024-1-5", "2024-01-06", "invalid 'from' date: "},
                        Case{"2024-01-01", "2024-02-30", "invalid 'to' date: "},
                        Case{"2024-03-02", "2024-03-01", "'to' must be >= 'from'"}}) {
    auto r = get_metrics_range(opener(), c.from, c.to);
    ASSERT_FALSE(r) << c.from << " " << c.to;
    EXPECT_EQ(r.error().message().rfind(c.prefix, 0), 0u) << r.error().message();
  }
  EXPECT_EQ(opens_, 0);
}

TEST_F(AnalyticsCommands, MetricsRangeListsStoredDaysAcrossTheYearWithTheTwoHourFlag) {
  metrics("2024-12-29", 9000, 1);  // before the range
  metrics("2024-12-30", 7199, 10);
  metrics("2025-01-01", 7200, 20.5);
  metrics("2025-01-03", 9000, 1);  // after the range
  EXPECT_EQ(reply(get_metrics_range(opener(), "2024-12-30", "2025-01-02")),
            R"([{"date":"2024-12-30","is_valid":false,"deep_work_total_min":10.0,"switches_per_hour":1.5,)"
            R"("fragmentation_pct":20.0},{"date":"2025-01-01","is_valid":true,"deep_work_total_min":20.5,)"
            R"("switches_per_hour":1.5,"fragmentation_pct":20.0}])");
  EXPECT_EQ(reply(get_metrics_range(opener(), "2025-01-02", "2025-01-02")), "[]");
  EXPECT_EQ(reply(get_metrics_range(opener(), "2024-02-29", "2024-02-29")), "[]");
}

TEST_F(AnalyticsCommands, EveryBodyRepliesTheOpenFailure) {
  const OpenDb bad = failing_opener();
  const auto failure = [](const auto& r) { return r ? std::string("no failure") : r.error().message(); };
  for (const auto& message :
       {failure(get_metrics_range(bad, "2025-01-01", "2025-01-02")), failure(get_period_insight(bad, "m", "a", "b")),
        failure(get_todays_anchors(bad, clock_)), failure(list_goal_dates(bad)), failure(load_goals(bad, "d")),
        failure(list_expansion_dates(bad)), failure(search_expansions(bad, "hello")),
        failure(toggle_question_resolved(bad, "d", 1, 1, "q", true, clock_)), failure(list_entities_summary(bad, {})),
        failure(entity_mentions(bad, "x"))})
    EXPECT_EQ(message, "no database key stored");
}

TEST_F(AnalyticsCommands, PeriodInsightMatchesTheExactKey) {
  ASSERT_TRUE(analytics_db::save_period_insight(conn_, "metrics", "2025-03-01", "2025-03-07", "# Week", clock_));
  EXPECT_EQ(reply(get_period_insight(opener(), "metrics", "2025-03-01", "2025-03-07")), "\"# Week\"");
  EXPECT_EQ(reply(get_period_insight(opener(), "metrics", "2025-03-01", "2025-3-7")), "null");
}

TEST_F(AnalyticsCommands, GoalDatesFailWhenTheQueryFails) {
  ASSERT_TRUE(analytics_db::save_goals(conn_, "2025-03-01", {{"a", "A", {}, {}}}));
  EXPECT_EQ(reply(list_goal_dates(opener())), R"(["2025-03-01"])");
  // Opening recreates a missing table, so the broken table is met on an open connection.
  exec("DROP TABLE goals");
  EXPECT_FALSE(analytics_db::list_goal_dates(conn_));
}

TEST_F(AnalyticsCommands, SuggestionsAreAppendedAfterTheDaysGoals) {
  using analytics::goal_agent::GoalSuggestion;
  ASSERT_TRUE(analytics_db::save_goals(conn_, "2025-03-01", {{"a", "A", "done", {}}, {"b", "B", {}, {}}}));
  const std::vector<GoalSuggestion> two{{"Write", "why", {}}, {"Write", "again", {}}};
  auto r = append_goal_suggestions(opener(), "2025-03-01", two, clock_);
  ASSERT_TRUE(r) << r.error().message();
  auto goals = *analytics_db::load_goals(conn_, "2025-03-01");
  ASSERT_EQ(goals.size(), 4u);
  EXPECT_EQ(goals[0].id, "a");
  EXPECT_EQ(goals[2].label, "Write");
  EXPECT_EQ(goals[3].label, "Write");
  EXPECT_NE(goals[2].id, goals[3].id);
  EXPECT_EQ(goals[2].id.rfind("g" + std::to_string(clock_.unix_millis()), 0), 0u);
  EXPECT_EQ(*r, goals);
  // New goals carry no status and no analysis.
  EXPECT_NE(json::to_text(*r).find(R"({"id":")" + goals[3].id + R"(","label":"Write"})"), std::string::npos);

  EXPECT_EQ(reply(append_goal_suggestions(opener(), "2025-03-09", {}, clock_)), "[]");
  ASSERT_TRUE(append_goal_suggestions(opener(), "2024-1-5", {two[0]}, clock_));
  EXPECT_EQ(count("SELECT sort_order FROM goals WHERE date = '2024-1-5'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM goals WHERE date = '2024-01-05'"), 0);
}

TEST_F(AnalyticsCommands, SavingAnEmptyGoalListRemovesTheDay) {
  ASSERT_TRUE(analytics_db::save_goals(conn_, "2025-03-01", {{"a", "A", {}, {}}}));
  EXPECT_EQ(reply(save_goals(opener(), "2025-03-01", {})), "null");
  EXPECT_EQ(reply(load_goals(opener(), "2025-03-01")), "[]");
  EXPECT_EQ(reply(list_goal_dates(opener())), "[]");
}

TEST_F(AnalyticsCommands, ShortSearchesNeverOpenTheDatabase) {
  for (const char* q : {"", "   ", " a ", "\t7\n"}) EXPECT_EQ(reply(search_expansions(failing_opener(), q)), "[]") << q;
  // One Cyrillic letter is two bytes and is searched.
  EXPECT_EQ(reply(search_expansions(opener(), " я ")), "[]");
  EXPECT_EQ(opens_, 1);
}

TEST_F(AnalyticsCommands, SearchKeepsTheHitFieldsAndStopsAtFifty) {
  for (int i = 0; i < 60; ++i) {
    auto e = db_test::episode("2025-03-01", uint32_t(i / 10), i % 10);
    e.gist = "budget review number " + std::to_string(i);
    e.title = "Budget " + std::to_string(i);
    db_test::write_episode(conn_, e);
  }
  auto r = search_expansions(opener(), "budget");
  ASSERT_TRUE(r) << r.error().message();
  auto v = json::parse_value(*r);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_array().size(), 50u);
  auto untitled = db_test::episode("2025-03-02", 7, 3);
  untitled.gist = "zeppelin";
  db_test::write_episode(conn_, untitled);
  auto one = search_expansions(opener(), "zeppelin");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rfind(R"([{"date":"2025-03-02","hour":7,"anchor_rank":3,"title":null,"snippet":")", 0), 0u) << *one;
}

TEST_F(AnalyticsCommands, JournalSearchTable) {
  // What users type into the journal's search: quotes, colons, times and symbols are text, never
  // query syntax, so every one answers a list (no engine error), and the cost is bounded.
  auto notes = db_test::episode("2025-03-01", 10, 0);
  notes.title = "Budget notes";
  notes.gist = "meeting today at 10:30, re: budget";
  db_test::write_episode(conn_, notes);
  auto other = db_test::episode("2025-03-02", 9, 0);
  other.title = "Unbalanced wheel";
  db_test::write_episode(conn_, other);
  std::string repeated;
  for (int i = 0; i < 1000; ++i) repeated += "budget ";
  struct Case {
    std::string typed;
    size_t hits;
  } cases[] = {
      {"\"unbalanced", 1},
      {"notes:today", 1},
      {"10:30", 1},
      {"re: budget", 1},
      {"!!", 0},
      {"\"", 0},
      {"budget AND", 0},
      {"NEAR(budget notes)", 0},
      {"title:\"unclosed", 0},
      {"*budget*", 1},
      {repeated, 1},
  };
  for (const auto& c : cases) {
    auto r = search_expansions(opener(), c.typed);
    ASSERT_TRUE(r) << c.typed.substr(0, 40) << ": " << r.error().message();
    auto v = json::parse_value(*r);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_array().size(), c.hits) << c.typed.substr(0, 40);
  }
}

TEST_F(AnalyticsCommands, ACancelledSearchStops) {
  auto e = db_test::episode("2025-03-01", 10, 0);
  e.title = "Budget";
  db_test::write_episode(conn_, e);
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_FALSE(search_expansions(opener(), "budget", cancelled));
  SupersedingTokens searches;
  CancellationToken first = searches.next();
  CancellationToken second = searches.next();
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_TRUE(search_expansions(opener(), "budget", second));
}

TEST_F(AnalyticsCommands, ExpansionDatesCountOkEpisodesNewestFirst) {
  for (int r = 0; r < 3; ++r) db_test::write_episode(conn_, db_test::episode("2025-03-01", 9, r));
  db_test::write_episode(conn_, db_test::episode("2025-03-01", 10, 0, "error"));
  db_test::write_episode(conn_, db_test::episode("2025-03-02", 9, 0));
  db_test::write_episode(conn_, db_test::episode("2025-03-03", 9, 0, "error"));
  EXPECT_EQ(reply(list_expansion_dates(opener())),
            R"([{"date":"2025-03-02","episode_count":1},{"date":"2025-03-01","episode_count":3}])");
}

TEST_F(AnalyticsCommands, AResolvedMarkClearsFromAnyEpisodeOfTheDay) {
  const std::string marks = "SELECT COUNT(*) FROM episode_question_resolved";
  ASSERT_TRUE(toggle_question_resolved(opener(), "2025-03-01", 9, 1, "Ship it?", true, clock_));
  advance(5);
  ASSERT_TRUE(toggle_question_resolved(opener(), "2025-03-01", 9, 1, "  Ship it?\n", true, clock_));
  EXPECT_EQ(count(marks), 1);
  EXPECT_EQ(count("SELECT resolved_at FROM episode_question_resolved"), now());
  // Another letter case is another question.
  ASSERT_TRUE(toggle_question_resolved(opener(), "2025-03-01", 9, 1, "ship it?", false, clock_));
  EXPECT_EQ(count(marks), 1);
  // Cleared through another episode of the same day: the day view would still show it otherwise.
  EXPECT_EQ(reply(toggle_question_resolved(opener(), "2025-03-01", 11, 4, "Ship it?", false, clock_)), "null");
  EXPECT_EQ(count(marks), 0);
  // Set and cleared on the same key; a never-marked question clears quietly.
  ASSERT_TRUE(toggle_question_resolved(opener(), "2025-03-02", 8, 2, "Why?", true, clock_));
  ASSERT_TRUE(toggle_question_resolved(opener(), "2025-03-02", 8, 2, "Why?", false, clock_));
  EXPECT_EQ(reply(toggle_question_resolved(opener(), "2025-03-02", 8, 2, "Why?", false, clock_)), "null");
  EXPECT_EQ(count(marks), 0);
}

TEST_F(AnalyticsCommands, EntityPagesAreBoundedAndHugeOffsetsAreEmpty) {
  for (int i = 0; i < 3; ++i) {
    analytics_db::EntityRow e;
    e.canonical_name = "entity " + std::to_string(i);
    e.entity_type = "project";
    e.sources_count = uint32_t(i == 0 ? 5 : 1);
    e.last_updated = 100 + i;
    e.definition = "Item " + std::to_string(i) + ". More.";
    ASSERT_TRUE(analytics_db::upsert_entity(conn_, e));
  }
  EXPECT_EQ(reply(list_entities_summary(opener(), {.limit = 0})),
            R"([{"canonical_name":"entity 2","entity_type":"project","sources_count":1,"last_updated":102,)"
            R"("brief_def":"Item 2"}])");
  auto popular = list_entities_summary(opener(), {.sort = "popular", .limit = 1});
  ASSERT_TRUE(popular);
  EXPECT_NE(popular->find("\"entity 0\""), std::string::npos);
  EXPECT_EQ(json::parse_value(*list_entities_summary(opener(), {.limit = 1000}))->get_array().size(), 3u);
  for (uint64_t offset :
       {uint64_t{3}, uint64_t(std::numeric_limits<int64_t>::max()) + 1, std::numeric_limits<uint64_t>::max()})
    EXPECT_EQ(reply(list_entities_summary(opener(), {.offset = offset})), "[]") << offset;
}

TEST_F(AnalyticsCommands, HistoricalMetricsEndTodayOldestFirst) {
  metrics("2025-02-24", 9000, 1);
  metrics("2025-03-01", 9000, 2);
  metrics("2025-03-03", 9000, 3);  // tomorrow
  EXPECT_EQ(reply(get_historical_metrics(opener(), 0, clock_)), "[]");
  auto week = json::parse_value(*get_historical_metrics(opener(), 7, clock_));
  ASSERT_TRUE(week);
  const auto& days = week->get_array();
  ASSERT_EQ(days.size(), 7u);
  std::vector<std::string> with_data;
  for (const auto& d : days)
    if (!d.get_object().find("data")->is_null()) with_data.push_back(json::to_text(*d.get_object().find("date")));
  EXPECT_EQ(json::to_text(*days.front().get_object().find("date")), "\"2025-02-24\"");
  EXPECT_EQ(json::to_text(*days.back().get_object().find("date")), "\"2025-03-02\"");
  EXPECT_EQ(with_data, (std::vector<std::string>{"\"2025-02-24\"", "\"2025-03-01\""}));
  auto many = json::parse_value(*get_historical_metrics(opener(), 200, clock_));
  EXPECT_EQ(many->get_array().size(), 90u);
}

TEST_F(AnalyticsCommands, DayReadsAnswerNullForWhatIsNotStored) {
  EXPECT_EQ(reply(get_hourly_slot(opener(), "2025-03-01", 99)), "null");
  EXPECT_EQ(reply(get_daily_analytics(opener(), "2025-03-01")), "null");
  EXPECT_EQ(reply(get_coaching_output(opener(), "2025-03-01")), "null");
  EXPECT_EQ(reply(get_hourly_anchors(opener(), "2025-03-01")), "[]");
  EXPECT_EQ(reply(get_analyzed_dates(opener())), "[]");
  ASSERT_TRUE(analytics_db::save_coaching_output(conn_, "2025-03-01", "## Coach", clock_));
  EXPECT_EQ(reply(get_coaching_output(opener(), "2025-03-01")), "\"## Coach\"");
  // A row with only coaching output is no summary.
  EXPECT_EQ(reply(get_daily_summary(opener(), "2025-03-01")), "null");
  ASSERT_TRUE(analytics_db::save_daily_summary(conn_, "2025-03-02", R"(["one","two"])", "{broken", 3, "insight",
                                               std::nullopt, clock_));
  EXPECT_EQ(reply(get_daily_summary(opener(), "2025-03-02")),
            R"({"bullets":["one","two"],"archetype":null,"computed_at":)" + std::to_string(now()) +
                R"(,"main_insight":"insight","main_open_question":null})");
}

TEST_F(AnalyticsCommands, HourlyProblemsOfTodayAndOfAnEarlierDay) {
  // The clock reads 12:00 on 2025-03-02; hour 12 is still running.
  db_test::FakeKeys keys;
  {
    auto rec = records_db::open_db(dir_.path(), keys.source());
    ASSERT_TRUE(rec) << rec.error().to_string();
    for (const char* day : {"2025-03-01", "2025-03-02"}) {
      const int64_t midnight = std::string(day) == "2025-03-02" ? kNow - 12 * 3600 : kNow - 36 * 3600;
      for (int h : {9, 10, 11, 12}) {
        OcrRecord r;
        r.timestamp = midnight + h * 3600 + 600;
        r.datetime = std::string(day) + (h < 10 ? "T0" : "T") + std::to_string(h) + ":10:00";
        r.app = "Editor";
        ASSERT_TRUE(records_db::insert_keyframe(*rec, r));
      }
    }
  }
  for (const char* day : {"2025-03-01", "2025-03-02"})
    exec(std::string("INSERT INTO hourly_slots (date, hour, status, n_records, attempts, created_at) VALUES ") + "('" +
         day + "', 8, 'error', 0, 1, 0), ('" + day + "', 9, 'error', 5, 2, 0), ('" + day +
         "', 10, 'error', 5, 3, 0), ('" + day + "', 7, 'ok', 5, 1, 0), ('" + day + "', 6, 'ok', 5, 0, 0)");
  // Hour 7 has a described anchor; hour 6 none, so it failed as surely as an error slot.
  exec(
      "INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, first_seen_ts, "
      "last_seen_ts, top_app, top_app_category, top_apps_json, source_cluster_ids_json) VALUES "
      "('2025-03-01', 7, 1, 'L', 'S', 1, 0, 0, '', 'other', '[]', '[]'), "
      "('2025-03-02', 7, 1, 'L', 'S', 1, 0, 0, '', 'other', '[]', '[]')");
  exec("UPDATE hourly_slots SET reason = 'the endpoint refused the API key' WHERE hour = 9");
  const OpenDb records = [&]() -> Res<sqlite::Connection> { return records_db::open_db(dir_.path(), keys.source()); };
  const int64_t next = kNow + 700;
  EXPECT_EQ(reply(get_hourly_problems(opener(), records, "2025-03-02", next, clock_)),
            R"([{"hour":6,"kind":"error","attempts":0,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":8,"kind":"error","attempts":1,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":9,"kind":"error","attempts":2,"retryable":true,"next_attempt_ts":)" +
                std::to_string(next) +
                R"(,"reason":"the endpoint refused the API key"},)"
                R"({"hour":10,"kind":"error","attempts":3,"retryable":false,"next_attempt_ts":null,"reason":null},)"
                R"({"hour":11,"kind":"missing","attempts":0,"retryable":true,"next_attempt_ts":)" +
                std::to_string(next) + R"(,"reason":null}])");
  EXPECT_EQ(reply(get_hourly_problems(opener(), records, "2025-03-01", next, clock_)),
            R"([{"hour":6,"kind":"error","attempts":0,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":8,"kind":"error","attempts":1,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":9,"kind":"error","attempts":2,"retryable":false,"next_attempt_ts":null,)"
            R"("reason":"the endpoint refused the API key"},)"
            R"({"hour":10,"kind":"error","attempts":3,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":11,"kind":"missing","attempts":0,"retryable":false,"next_attempt_ts":null,"reason":null},)"
            R"({"hour":12,"kind":"missing","attempts":0,"retryable":false,"next_attempt_ts":null,"reason":null}])");
  // Without records.db no hour counts as captured.
  auto none = get_hourly_problems(opener(), failing_opener(), "2025-03-02", next, clock_);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->find("missing"), std::string::npos);
  EXPECT_EQ(none->find("true"), std::string::npos);
}

}  // namespace
