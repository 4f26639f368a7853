// A day's episodes as the day view reads them: only finished episodes, lenient list columns,
// entity counts, open questions with their day-wide resolved marks, and the anchors' first-seen times.
#include <gtest/gtest.h>

#include <string>

#include "analytics/db/episodes.h"
#include "analytics/context_memory.h"
#include "support/analytics_db_fixture.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"

namespace context_memory_test {

using namespace app_lib;
using namespace app_lib::context_memory;

namespace {

constexpr const char* kDay = "2025-03-04";

class ContextMemory : public db_test::AnalyticsDbTest {
 protected:
  void write(const analytics_db::EpisodeExpansionRow& r) { db_test::write_episode_unindexed(conn_, r); }
  void anchor(uint32_t hour, int rank, int64_t first_seen) {
    exec(
        "INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, "
        "first_seen_ts, last_seen_ts, top_app, top_app_category, top_apps_json, source_cluster_ids_json) VALUES ('" +
        std::string(kDay) + "', " + std::to_string(hour) + ", " + std::to_string(rank) + ", 'l', 's', 1, " +
        std::to_string(first_seen) + ", 0, 'a', 'c', '[]', '[]')");
  }
  analytics_db::EpisodeExpansionRow ep(uint32_t hour, int64_t rank, std::string entities, std::string questions = "[]",
                                       std::string status = "ok") {
    auto r = db_test::episode(kDay, hour, rank, std::move(status));
    r.entities_json = std::move(entities);
    r.open_questions_json = std::move(questions);
    return r;
  }
  DayPayload load(const std::string& date = kDay) {
    auto p = load_day_payload(dir_.path(), date, db_test::FakeKeys(db_test::kKeyA, true).source());
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : DayPayload{};
  }
};

TEST_F(ContextMemory, ADayWithoutFinishedEpisodesIsEmpty) {
  write(ep(9, 0, R"([{"name":"Rust"}])", R"(["why?"])", "error"));
  write(ep(10, 0, R"([{"name":"Rust"}])", R"(["why?"])", "no_llm"));
  EXPECT_EQ(write_day_payload_json(load()),
            R"({"date":"2025-03-04","episodes":[],"entity_index":[],"total_open_questions":0,)"
            R"("total_resolved_questions":0})");
  EXPECT_EQ(load("2025-03-05").episodes.size(), 0u);
}

TEST_F(ContextMemory, EpisodesAreReadLenientlyInHourAndRankOrder) {
  auto first = ep(14, 2,
                  R"([{"name":"  Rust  ","note":"  lang "},{"note":"no name"},{"name":"  "},{"name":7},)"
                  R"({"name":"cargo","note":3},"plain"])");
  first.title = "Title";
  first.what_done_json = R"(["built it","ran tests"])";
  write(first);
  auto second = ep(9, 1, "not json");
  second.what_done_json = R"(["text", 3])";  // a number among texts: not a list of texts
  write(second);
  anchor(14, 2, 1'741'097'000);
  anchor(14, 1, 1'741'096'000);  // another rank of the same hour: not this episode's

  const DayPayload p = load();
  ASSERT_EQ(p.episodes.size(), 2u);
  EXPECT_EQ(p.episodes[0].hour, 9u);
  EXPECT_TRUE(p.episodes[0].what_done.empty());
  EXPECT_TRUE(p.episodes[0].entities.empty());
  EXPECT_EQ(p.episodes[0].first_seen_ts, std::nullopt);
  const EpisodeView& e = p.episodes[1];
  EXPECT_EQ(e.what_done, (std::vector<std::string>{"built it", "ran tests"}));
  EXPECT_EQ(e.entities, (std::vector<EntityRef>{{"Rust", "lang"}, {"cargo", std::nullopt}}));
  EXPECT_EQ(e.first_seen_ts, 1'741'097'000);
  EXPECT_EQ(json::to_text(e),
            R"({"hour":14,"anchor_rank":2,"title":"Title","gist":null,"what_done":["built it","ran tests"],)"
            R"("entities":[{"name":"Rust","note":"lang"},{"name":"cargo","note":null}],"open_questions":[],)"
            R"("status":"ok","first_seen_ts":1741097000})");
}

TEST_F(ContextMemory, EntityIndexCountsEveryMentionMostFirstThenByBytes) {
  write(ep(9, 0, R"([{"name":"beta"}])"));
  write(ep(10, 0, R"([{"name":"beta"},{"name":"Zed"}])"));
  write(ep(11, 0, R"([{"name":"beta"},{"name":"beta"},{"name":"alpha"},{"name":"Zed"}])"));
  write(ep(12, 0, R"([{"name":"gone"}])", "[]", "error"));
  const DayPayload p = load();
  EXPECT_EQ(p.entity_index, (std::vector<EntityIndexItem>{{"beta", 4}, {"Zed", 2}, {"alpha", 1}}));
}

TEST_F(ContextMemory, QuestionsAreTrimmedHashedAndResolvedForTheWholeDay) {
  write(ep(9, 0, "[]", R"(["  Which cache?  ", "   ", "Open one"])"));
  write(ep(10, 1, "[]", R"(["Which cache?"])"));
  write(ep(11, 0, "[]", R"(["Which cache?"])", "error"));
  // Marked through the second episode only; it holds for both.
  ASSERT_TRUE(analytics_db::set_question_resolved(conn_, kDay, 10, 1, question_hash("Which cache?"), true, clock_));
  // A mark of another day does not count here.
  ASSERT_TRUE(analytics_db::set_question_resolved(conn_, "2025-03-05", 9, 0, question_hash("Open one"), true, clock_));

  const DayPayload p = load();
  ASSERT_EQ(p.episodes.size(), 2u);
  const std::string h = question_hash("Which cache?");
  EXPECT_EQ(h, question_hash(" \tWhich cache?\n"));
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(p.episodes[0].open_questions,
            (std::vector<OpenQuestion>{{"Which cache?", h, true}, {"Open one", question_hash("Open one"), false}}));
  EXPECT_EQ(p.episodes[1].open_questions, (std::vector<OpenQuestion>{{"Which cache?", h, true}}));
  EXPECT_EQ(p.total_resolved_questions, 2u);
  EXPECT_EQ(p.total_open_questions, 1u);
}

TEST_F(ContextMemory, UnresolvedQuestionsOfARangeAreThoseItsDaysListUnresolved) {
  auto on = [&](std::string date, uint32_t hour, int64_t rank, std::string questions, std::string status = "ok") {
    auto r = ep(hour, rank, "[]", std::move(questions), std::move(status));
    r.date = std::move(date);
    r.title = "T" + std::to_string(hour);
    write(r);
  };
  on("2025-03-03", 9, 0, R"(["Which cache?"])");
  on("2025-03-04", 14, 0, R"(["  Later  ", "Which cache?"])");
  on("2025-03-04", 9, 2, R"(["Open one", "  "])");
  on("2025-03-04", 9, 1, "not json");
  on("2025-03-04", 8, 0, R"(["failed"])", "error");
  on("2025-03-05", 10, 0, R"(["Which cache?", "Newest"])");
  on("2025-03-06", 10, 0, R"(["Outside"])");
  ASSERT_TRUE(
      analytics_db::set_question_resolved(conn_, "2025-03-04", 9, 2, question_hash("Which cache?"), true, clock_));
  ASSERT_TRUE(analytics_db::set_question_resolved(conn_, "2025-03-05", 10, 0, question_hash("Newest"), true, clock_));

  std::vector<DatedOpenQuestion> from_days;
  for (const char* day : {"2025-03-05", "2025-03-04", "2025-03-03"})
    for (const auto& e : load(day).episodes)
      for (const auto& q : e.open_questions)
        if (!q.resolved) from_days.push_back({day, e.hour, e.anchor_rank, e.title, q.text});
  auto got = load_unresolved_questions(conn_, "2025-03-03", "2025-03-05");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, from_days);
  EXPECT_EQ(*got, (std::vector<DatedOpenQuestion>{{"2025-03-05", 10, 0, "T10", "Which cache?"},
                                                  {"2025-03-04", 9, 2, "T9", "Open one"},
                                                  {"2025-03-04", 14, 0, "T14", "Later"},
                                                  {"2025-03-03", 9, 0, "T9", "Which cache?"}}));
  EXPECT_TRUE(load_unresolved_questions(conn_, "2025-03-07", "2025-03-09")->empty());
}

TEST_F(ContextMemory, TheValueFormHasItsMembersInNameOrder) {
  write(ep(9, 0, R"([{"name":"Rust"}])", R"(["q"])"));
  const DayPayload p = load();
  EXPECT_EQ(json::to_text(p.write_json()),
            R"({"date":"2025-03-04","entity_index":[{"count":1,"name":"Rust"}],"episodes":[{"anchor_rank":0,)"
            R"("entities":[{"name":"Rust","note":null}],"first_seen_ts":null,"gist":null,"hour":9,)"
            R"("open_questions":[{"hash":")" +
                question_hash("q") +
                R"(","resolved":false,"text":"q"}],"status":"ok","title":null,"what_done":[]}],)"
                R"("total_open_questions":1,"total_resolved_questions":0})");
}

TEST_F(ContextMemory, ADatabaseFailureIsTheMessageAndNothingPartial) {
  write(ep(9, 0, "[]"));
  exec("DROP TABLE episode_question_resolved");
  auto p = load_day_payload(conn_, kDay);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("episode_question_resolved"), std::string::npos) << p.error();

  auto wrong_key = load_day_payload(dir_.path(), kDay, db_test::FakeKeys(std::string(64, 'b'), true).source());
  EXPECT_FALSE(wrong_key);
}

}  // namespace
}  // namespace context_memory_test
