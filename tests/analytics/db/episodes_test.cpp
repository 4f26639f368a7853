#include "analytics/db/episodes.h"

#include <gtest/gtest.h>

#include "analytics/context_memory.h"
#include "support/analytics_db_fixture.h"
#include "support/episode_rows.h"

using namespace app_lib;
using namespace app_lib::analytics_db;
using db_test::episode;

namespace {

class EpisodeStore : public db_test::AnalyticsDbTest {
 protected:
  void write(const EpisodeExpansionRow& r) { db_test::write_episode(conn_, r); }
  void anchor(const std::string& date, int hour, int rank) {
    exec(
        "INSERT INTO hourly_anchors (date, hour, rank, activity_label, activity_summary, duration_min, "
        "first_seen_ts, last_seen_ts, top_app, top_app_category, top_apps_json, source_cluster_ids_json) VALUES ('" +
        date + "', " + std::to_string(hour) + ", " + std::to_string(rank) +
        ", 'l', 's', 1, 0, 0, 'a', 'c', '[]', '[]')");
  }
  std::vector<std::string> search(const std::string& typed, std::optional<std::string> date = {},
                                  std::optional<std::string> from = {}, std::optional<std::string> to = {},
                                  int64_t limit = -1) {
    auto r = search_expansions_fts_scoped(conn_, prepare_user_fts_query(typed), date, from, to, limit);
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> out;
    if (r)
      for (const auto& row : *r) out.push_back(row.date + "/" + std::to_string(row.hour));
    return out;
  }
};

TEST(UserFtsQuery, TypedTextBecomesQuotedPrefixTerms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"report-2024", R"("report"* AND "2024"*)"},
      {"Site.RU", R"("Site"* AND ("ru"* OR "ру"*))"},
      {"2024ru", R"("2024"* AND ("ru"* OR "ру"*))"},
      {"ru2024", R"("ru2024"*)"},
      {"ру", R"(("ru"* OR "ру"*))"},
      {"разработка", R"("разработ"*)"},
      {"привет", R"("приве"*)"},
      {"Украины", R"("Украи"*)"},
      {"України", R"("України"*)"},
      {"ёлка", R"("ёлка"*)"},
      {"123456", R"("12345"*)"},
      {"Hello мир", R"("Hello"* AND "мир"*)"},
      {"snake_case", R"("snake"* AND "case"*)"},
      {"cats AND dogs", R"("cats"* AND "AND"* AND "dogs"*)"},
      // Symbols are never syntax: quotes, colons and operators only separate words.
      {"!!!", ""},
      {"title:plan", R"("title"* AND "plan"*)"},
      {"\"exact phrase", R"("exact"* AND "phrase"*)"},
      {"10:30", R"("10"* AND "30"*)"},
      {"Budget budget BUDGET", R"("Budget"*)"},
      {"ru ру", R"(("ru"* OR "ру"*))"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_user_fts_query(c.in), c.out) << c.in;
  // Bounded whatever is typed: at most 32 terms.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "w" + std::to_string(i) + " ";
  const std::string q = prepare_user_fts_query(many);
  size_t terms = 1;
  for (size_t at = q.find(" AND "); at != std::string::npos; at = q.find(" AND ", at + 1)) ++terms;
  EXPECT_EQ(terms, 32u);
}

TEST_F(EpisodeStore, SearchFindsWordsScopesDatesAndMarksSnippets) {
  auto a = episode("2025-03-01", 9, 0);
  a.title = "Budget planning";
  a.what_done_json = R"(["drafted the budget AND the plan"])";
  auto b = episode("2025-03-02", 10, 0, "error");
  b.gist = "budget review";
  auto c = episode("2025-03-03", 11, 0);
  c.entities_json = R"([{"name":"Budget Office","note":"called"}])";
  for (const auto& r : {a, b, c}) write(r);

  EXPECT_EQ(search("budget").size(), 3u);  // any status
  EXPECT_EQ(search("AND"), std::vector<std::string>{"2025-03-01/9"});
  EXPECT_EQ(search("budget", "2025-03-02", "2025-03-03"), std::vector<std::string>{"2025-03-02/10"});
  EXPECT_EQ(search("budget", {}, "2025-03-02").size(), 2u);
  EXPECT_EQ(search("budget", {}, {}, "2025-03-02").size(), 2u);
  EXPECT_EQ(search("budget", {}, {}, {}, 1).size(), 1u);

  auto rows = search_expansions_fts_scoped(conn_, prepare_user_fts_query("planning"), {}, {}, {}, 50);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_NE((*rows)[0].snippet.find("‹b›planning‹/b›"), std::string::npos) << (*rows)[0].snippet;
  EXPECT_FALSE(search_expansions_fts_scoped(conn_, "\"unbalanced", {}, {}, {}, 5));
  auto none = search_expansions_fts_scoped(conn_, "", {}, {}, {}, 5);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
}

TEST_F(EpisodeStore, RewrittenEpisodesLeaveNoStaleText) {
  auto first = episode("2025-03-01", 9, 0, "error");
  first.title = "zebra";
  write(first);
  auto second = first;
  second.status = "ok";
  second.title = "giraffe";
  write(second);
  EXPECT_TRUE(search("zebra").empty());
  // Deleting the newest row lets its rowid be reused by another episode.
  exec("DELETE FROM episode_expansions");
  auto other = episode("2025-03-05", 14, 1);
  other.title = "okapi";
  write(other);
  EXPECT_TRUE(search("zebra").empty());
  EXPECT_TRUE(search("giraffe").empty());
  EXPECT_EQ(search("okapi"), std::vector<std::string>{"2025-03-05/14"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_expansions_fts"), 1);
}

TEST_F(EpisodeStore, LoadersOrderAndFilterByStatus) {
  write(episode("2025-03-01", 9, 1));
  write(episode("2025-03-01", 9, 0));
  write(episode("2025-03-01", 8, 0, "error"));
  write(episode("2025-03-02", 7, 0));
  write(episode("2025-03-03", 7, 0, "error"));

  auto one = load_episode_expansion(conn_, "2025-03-01", 8, 0);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, episode("2025-03-01", 8, 0, "error"));
  EXPECT_FALSE(*load_episode_expansion(conn_, "2025-03-01", 8, 5));

  auto day = load_episode_expansions_for_date(conn_, "2025-03-01");
  ASSERT_TRUE(day);
  ASSERT_EQ(day->size(), 3u);
  EXPECT_EQ((*day)[0].hour, 8u);
  EXPECT_EQ((*day)[2].anchor_rank, 1);

  EXPECT_TRUE(load_recent_episode_expansions(conn_, 0)->empty());
  auto recent = load_recent_episode_expansions(conn_, 3);
  ASSERT_TRUE(recent);
  std::vector<std::pair<std::string, int64_t>> keys;
  for (const auto& r : *recent) keys.emplace_back(r.date, r.anchor_rank);
  EXPECT_EQ(keys,
            (std::vector<std::pair<std::string, int64_t>>{{"2025-03-02", 0}, {"2025-03-01", 0}, {"2025-03-01", 1}}));

  EXPECT_EQ(*list_expansion_dates(conn_),
            (std::vector<std::pair<std::string, int64_t>>{{"2025-03-02", 1}, {"2025-03-01", 2}}));
  auto ek = list_episode_keys_for_dates(conn_, {"2025-03-01", "2025-03-02"});
  ASSERT_TRUE(ek);
  EXPECT_EQ(*ek, (std::vector<EpisodeKey>{{"2025-03-02", 7, 0}, {"2025-03-01", 9, 0}, {"2025-03-01", 9, 1}}));
  EXPECT_TRUE(list_episode_keys_for_dates(conn_, {})->empty());
}

TEST_F(EpisodeStore, PendingHoursFollowStatusAndAttempts) {
  anchor("2025-03-01", 8, 0);   // no row
  anchor("2025-03-01", 9, 0);   // error, 2 attempts
  anchor("2025-03-01", 10, 0);  // error, 3 attempts
  anchor("2025-03-01", 11, 0);  // ok
  anchor("2025-03-01", 12, 0);  // two pending anchors
  anchor("2025-03-01", 12, 1);
  auto e9 = episode("2025-03-01", 9, 0, "error");
  e9.attempts = 2;
  auto e10 = episode("2025-03-01", 10, 0, "error");
  e10.attempts = 3;
  write(e9);
  write(e10);
  write(episode("2025-03-01", 11, 0));
  EXPECT_EQ(*hours_with_pending_episode_expansions(conn_, "2025-03-01", 3), (std::vector<uint32_t>{8, 9, 12}));
}

TEST_F(EpisodeStore, OpenQuestionsCarryTheHashOfTheirTrimmedText) {
  auto a = episode("2025-03-01", 9, 0);
  a.open_questions_json = R"(["  Who owns the budget?  "])";
  auto b = episode("2025-03-02", 9, 0);
  b.open_questions_json = R"(["Next step?"])";
  write(a);
  write(b);
  write(episode("2025-03-02", 10, 0, "error"));
  EXPECT_TRUE(load_open_questions_for_dates(conn_, {})->empty());
  auto qs = load_open_questions_for_dates(conn_, {"2025-03-01", "2025-03-02"});
  ASSERT_TRUE(qs) << qs.error().to_string();
  ASSERT_EQ(qs->size(), 2u);
  EXPECT_EQ((*qs)[0].text, "Next step?");
  EXPECT_EQ((*qs)[1].hash, context_memory::question_hash("Who owns the budget?"));

  ASSERT_TRUE(set_question_resolved(conn_, "2025-03-01", 9, 0, (*qs)[1].hash, true, clock_));
  advance(30);
  ASSERT_TRUE(set_question_resolved(conn_, "2025-03-01", 9, 0, (*qs)[1].hash, true, clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_question_resolved"), 1);
  EXPECT_EQ(count("SELECT resolved_at FROM episode_question_resolved"), now());
  EXPECT_EQ(*load_resolved_question_hashes_for_date(conn_, "2025-03-01"), std::vector<std::string>{(*qs)[1].hash});
  EXPECT_EQ(load_resolved_question_hashes_for_dates(conn_, {"2025-03-02", "2025-03-01"})->count((*qs)[1].hash), 1u);
  EXPECT_TRUE(load_resolved_question_hashes_for_dates(conn_, {})->empty());

  ASSERT_TRUE(set_question_resolved(conn_, "2025-03-01", 9, 0, "never-marked", false, clock_));
  ASSERT_TRUE(set_question_resolved(conn_, "2025-03-01", 9, 0, (*qs)[1].hash, false, clock_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_question_resolved"), 0);
}

TEST(QuestionHash, TrimsUnicodeWhiteSpaceAndHashesTheRest) {
  EXPECT_EQ(context_memory::question_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(context_memory::question_hash("\u00a0 abc\n"), context_memory::question_hash("abc"));
  EXPECT_EQ(context_memory::question_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
