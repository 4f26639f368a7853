#include "analytics/db/mentions.h"

#include <gtest/gtest.h>

#include "analytics/db/mention_sql.h"
#include "sqlite/sql_text.h"
#include "support/analytics_db_fixture.h"
#include "support/episode_rows.h"

using namespace app_lib;
using namespace app_lib::analytics_db;
using db_test::episode;

namespace {

class MentionStore : public db_test::AnalyticsDbTest {
 protected:
  void write(const EpisodeExpansionRow& r) { db_test::write_episode(conn_, r); }
  EpisodeExpansionRow mentioning(std::string date, uint32_t hour, int64_t rank, std::string entities,
                                 int64_t computed_at = 1'740'000'000, std::string status = "ok") {
    auto e = episode(std::move(date), hour, rank, std::move(status));
    e.title = "T" + std::to_string(hour);
    e.entities_json = std::move(entities);
    e.computed_at = computed_at;
    return e;
  }
  void voice_note(int64_t id, int64_t captured_at, const std::string& entities, int64_t updated_at = 1'740'000'000,
                  const std::string& status = "ok") {
    exec(
        "INSERT INTO audio_sources (id, content_hash, captured_at, origin, title, gist, tasks_json, entities_json, "
        "process_status, created_at, updated_at) VALUES (" +
        std::to_string(id) + ", 'h" + std::to_string(id) + "', " + std::to_string(captured_at) +
        ", 'mic', 'Note', 'Gist', '[\"task\"]', '" + entities + "', '" + status + "', 0, " +
        std::to_string(updated_at) + ")");
  }
  std::vector<std::string> keys(const Res<std::vector<EntityMentionRow>>& r) {
    EXPECT_TRUE(r) << r.error().to_string();
    std::vector<std::string> out;
    if (r)
      for (const auto& m : *r)
        out.push_back(m.date + "/" + std::to_string(m.hour) + "/" + std::to_string(m.anchor_rank) +
                      (m.note ? ":" + *m.note : "") +
                      (m.audio_source_id ? "#" + std::to_string(*m.audio_source_id) : ""));
    return out;
  }
};

TEST_F(MentionStore, MentionsOfANameSkipMalformedRowsInsteadOfFailing) {
  write(mentioning("2025-03-01", 9, 1, R"([{"name":"ACME","note":"met"}])"));
  write(mentioning("2025-03-01", 9, 0, R"([{"name":"acme"},{"name":"Acme","note":"again"}])"));
  write(mentioning("2025-03-02", 8, 0, R"([{"name":"Acme","note":7}])"));
  write(mentioning("2025-03-03", 8, 0, R"([{"name":"Acme"}])", 0, "error"));
  db_test::write_episode_unindexed(conn_, mentioning("2025-03-03", 9, 0, "{broken"));
  db_test::write_episode_unindexed(conn_,
                                   mentioning("2025-03-03", 10, 0, R"(["just text", 5, {"name": 3}, {"note": "x"}])"));
  EXPECT_EQ(
      keys(entity_mentions(conn_, "acme")),
      (std::vector<std::string>{"2025-03-02/8/0", "2025-03-01/9/0", "2025-03-01/9/0:again", "2025-03-01/9/1:met"}));
  EXPECT_TRUE(keys(entity_mentions(conn_, "nobody")).empty());
}

TEST_F(MentionStore, FragmentSearchIsLiteralAndEmptyTextListsEveryNamedMention) {
  write(mentioning("2025-03-01", 9, 0, R"([{"name":"50% Club"},{"name":"snake_case"}])"));
  write(mentioning("2025-03-01", 10, 0, R"([{"name":"5000 Club"},{"name":"snakeXcase"},{"note":"nameless"}])"));
  EXPECT_EQ(keys(entity_mentions_contains(conn_, "0%")), std::vector<std::string>{"2025-03-01/9/0"});
  EXPECT_EQ(keys(entity_mentions_contains(conn_, "E_C")), std::vector<std::string>{"2025-03-01/9/0"});
  EXPECT_EQ(keys(entity_mentions_contains(conn_, "")).size(), 4u);
}

TEST_F(MentionStore, VoiceNotesAreListedUnderTheirLocalDateAndHour) {
  db_test::TzScope tokyo("Asia/Tokyo");
  write(mentioning("2025-03-01", 22, 0, R"([{"name":"Acme"}])"));
  write(mentioning("2025-03-02", 9, 0, R"([{"name":"Acme"}])"));
  voice_note(5, 1'740'839'400, R"([{"name":"acme","note":"call"}])");  // 2025-03-01 14:30 UTC = 23:30 in Tokyo
  voice_note(6, 1'740'839'400, R"([{"name":"Acme"}])", 0, "pending");
  voice_note(7, 1'740'839'400, "not json");
  EXPECT_EQ(keys(entity_mentions_with_audio(conn_, "ACME")),
            (std::vector<std::string>{"2025-03-02/9/0", "2025-03-01/23/0:call#5", "2025-03-01/22/0"}));
}

// Every named element of every finished episode's list, matched the way the lookups match: the
// rows the index must reproduce, in the same order.
std::vector<EntityMentionRow> walk_every_list(sqlite::Connection& c, const std::string& name_test,
                                              const std::string& arg) {
  auto st = c.prepare("SELECT ee.date, ee.hour, ee.anchor_rank, ee.title, " ORVO_MENTION_NOTE
                      " FROM episode_expansions ee, " ORVO_SAFE_JSON_EACH("ee.entities_json") " AS e WHERE "
                      "lower_unicode(" ORVO_MENTION_NAME ") " + name_test +
                      " AND ee.status = 'ok' ORDER BY ee.date DESC, ee.hour DESC, ee.anchor_rank ASC, e.key ASC");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind(1, arg));
  std::vector<EntityMentionRow> out;
  while (st->step().value_or(false)) {
    EntityMentionRow m{st->column_text(0),  static_cast<uint32_t>(st->column_int64(1)),
                       st->column_int64(2), st->column_opt_text(3),
                       std::nullopt,        std::nullopt};
    if (st->column_type(4) == 3) m.note = st->column_text(4);
    out.push_back(std::move(m));
  }
  return out;
}

TEST_F(MentionStore, AMentionInAnyScriptIsFoundAsAWalkOfEveryListFindsIt) {
  write(mentioning("2025-04-01", 9, 0, R"([{"name":"Москва","note":"trip"},{"name":"ΣΑΣ"},{"name":"İstanbul"}])"));
  write(mentioning("2025-04-01", 9, 1, R"([{"name":"東京"},{"name":"القاهرة","note":5},{"name":"🚀 Launch"}])"));
  write(mentioning("2025-04-02", 8, 0, R"([{"name":"MÜNCHEN"},{"name":"Straße"},{"name":"e\u0301clair"}])"));
  write(mentioning("2025-04-02", 8, 2, R"([{"name":"москва"},{"name":"москва","note":"twice"},{"name":"Ǆemal"}])"));
  // Elements that are not named objects: the full-text triggers refuse these, so written without them.
  db_test::write_episode_unindexed(
      conn_, mentioning("2025-04-03", 7, 0, R"([{"name":"σας"},{"name":"ＡＢＣ"},"text",{"name":4}])"));
  write(mentioning("2025-04-03", 7, 1, R"([{"name":"Москва"}])", 0, "error"));
  db_test::write_episode_unindexed(conn_, mentioning("2025-04-04", 9, 0, "{broken"));

  const std::vector<std::string> exact = {"МОСКВА", "москва",       "σας",      "ΣΑΣ",     "i̇stanbul", "İSTANBUL",
                                          "東京",   "القاهرة",      "🚀 LAUNCH", "münchen", "STRASSE",  "straße",
                                          "ÉCLAIR", "e\u0301clair", "ǆemal",    "ǅemal",   "ａｂｃ",   "nobody"};
  const std::vector<std::string> fragments = {"ОСК", "ς", "Σ", "京", "🚀", "ÜNC", "\u0301", "ǅ", "ｂ", ""};
  auto same_as_walk = [&](const std::string& when) {
    SCOPED_TRACE(when);
    std::size_t found = 0;
    for (const auto& name : exact) {
      auto got = entity_mentions(conn_, name);
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, walk_every_list(conn_, "= lower_unicode(?1)", name)) << name;
      found += got->size();
    }
    for (const auto& text : fragments) {
      auto got = entity_mentions_contains(conn_, text);
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(*got, walk_every_list(conn_, "LIKE lower_unicode(?1) ESCAPE '\\'", sqlite::like_contains(text)))
          << text;
    }
    EXPECT_GT(found, 0u);
  };
  same_as_walk("written");
  EXPECT_EQ(keys(entity_mentions(conn_, "МОСКВА")),
            (std::vector<std::string>{"2025-04-02/8/2", "2025-04-02/8/2:twice", "2025-04-01/9/0:trip"}));
  EXPECT_EQ(keys(entity_mentions(conn_, "ΣΑΣ")), (std::vector<std::string>{"2025-04-03/7/0", "2025-04-01/9/0"}));
  EXPECT_EQ(entity_mentions(conn_, "STRASSE")->size(), 0u);  // lower-casing, not case folding: as before

  // Every way a row changes keeps the index in step.
  write(mentioning("2025-04-02", 8, 2, R"([{"name":"Тверь"}])"));  // a rewrite (insert or replace)
  exec(
      R"(UPDATE episode_expansions SET entities_json = '[{"name":"Москва","note":"moved"}]' WHERE hour = 7 AND anchor_rank = 0)");
  exec("UPDATE episode_expansions SET date = '2025-04-05' WHERE date = '2025-04-01' AND anchor_rank = 1");
  exec("UPDATE episode_expansions SET status = 'ok' WHERE date = '2025-04-03' AND anchor_rank = 1");
  exec(R"(INSERT OR IGNORE INTO episode_expansions (date, hour, anchor_rank, status, entities_json, computed_at)
          VALUES ('2025-04-01', 9, 0, 'ok', '[{"name":"Ignored"}]', 0))");
  exec("DELETE FROM episode_expansions WHERE date = '2025-04-02' AND anchor_rank = 0");
  same_as_walk("changed");
  EXPECT_EQ(keys(entity_mentions(conn_, "москва")),
            (std::vector<std::string>{"2025-04-03/7/0:moved", "2025-04-03/7/1", "2025-04-01/9/0:trip"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_mentions WHERE date = '2025-04-02' AND anchor_rank = 0"), 0);

  // A name that is not valid UTF-8 cannot refuse the episode that carries it.
  write(mentioning("2025-04-06", 9, 0, "[{\"name\":\"\xC3\x28 bad\"},{\"name\":\"Москва\"}]"));
  EXPECT_EQ(keys(entity_mentions(conn_, "москва")).front(), "2025-04-06/9/0");
}

TEST_F(MentionStore, EpisodesStoredBeforeTheIndexAreIndexedOnceAtOpen) {
  // The state of a file from before the index: no table, no triggers, no marker.
  exec(
      "DROP TRIGGER episode_mentions_ai; DROP TRIGGER episode_mentions_au; DROP TRIGGER episode_mentions_ad;"
      "DROP TABLE episode_mentions; DELETE FROM schema_migrations WHERE name = 'episode_mentions_v1';");
  write(mentioning("2025-03-01", 9, 0, R"([{"name":"Acme","note":"met"},{"name":"Ωmega"}])"));
  write(mentioning("2025-03-02", 10, 1, R"([{"name":"ACME"},{"name":"Жук"}])"));
  write(mentioning("2025-03-03", 11, 0, R"([{"name":"acme"}])", 0, "error"));
  db_test::write_episode_unindexed(conn_, mentioning("2025-03-04", 9, 0, "{broken"));

  ASSERT_TRUE(init_schema(conn_));
  EXPECT_EQ(keys(entity_mentions(conn_, "acme")), (std::vector<std::string>{"2025-03-02/10/1", "2025-03-01/9/0:met"}));
  EXPECT_EQ(keys(entity_mentions(conn_, "ЖУК")), std::vector<std::string>{"2025-03-02/10/1"});
  EXPECT_EQ(keys(entity_mentions(conn_, "ωMEGA")), std::vector<std::string>{"2025-03-01/9/0"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_mentions"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM schema_migrations WHERE name = 'episode_mentions_v1'"), 1);

  // Once: a second open adds nothing, and the triggers carry on from there.
  ASSERT_TRUE(init_schema(conn_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_mentions"), 5);
  write(mentioning("2025-03-05", 9, 0, R"([{"name":"Acme"}])"));
  EXPECT_EQ(keys(entity_mentions(conn_, "acme")).size(), 3u);
}

TEST(MentionNames, VariantsOfACanonicalName) {
  EXPECT_EQ(entity_name_variants("", {}), std::nullopt);
  EXPECT_EQ(*entity_name_variants("Acme", {"ACME Inc", "ACME"}), (NameVariants{{"acme inc", "acme"}, "?,?"}));
  EXPECT_EQ(*entity_name_variants("Acme", {"Big", "big"}), (NameVariants{{"big", "big", "acme"}, "?,?,?"}));
  EXPECT_EQ(*entity_name_variants("", {"X"}), (NameVariants{{"x", ""}, "?,?"}));
  EXPECT_EQ(episode_ref("2025-03-04", 9, 2), "2025-03-04_09-00_ep2");
}

TEST_F(MentionStore, NewerMentionsCompareStrictly) {
  write(mentioning("2025-03-01", 9, 0, R"([{"name":"Acme Inc"}])", 1'750'000'000));
  voice_note(1, 0, R"([{"name":"Other"}])", 1'750'000'500);
  voice_note(2, 0, "{broken", 1'760'000'000);
  voice_note(3, 0, R"(["text", 4])", 1'760'000'000);
  EXPECT_EQ(*has_mentions_newer_than(conn_, "Acme", {"acme inc"}, 1'749'999'999), true);
  EXPECT_EQ(*has_mentions_newer_than(conn_, "Acme", {"acme inc"}, 1'750'000'000), false);
  EXPECT_EQ(*has_mentions_newer_than(conn_, "Other", {}, 1'750'000'000), true);
  EXPECT_EQ(*has_mentions_newer_than(conn_, "", {}, 0), false);
}

TEST_F(MentionStore, RecentMentionsAreTheNewestOldestFirst) {
  for (int i = 0; i < 4; ++i)
    write(mentioning("2025-03-0" + std::to_string(i + 1), 9, 0,
                     R"([{"name":"Acme","note":" n)" + std::to_string(i) + R"( "}])", 1'740'000'000 + i));
  voice_note(3, 1'740'839'400, R"([{"name":"acme"}])", 1'740'000'010);
  voice_note(4, 1'740'839'400, "{broken", 1'740'000'020);
  auto two = load_recent_mentions_for_canonical(conn_, "Acme", {}, std::nullopt, 2);
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].episode_ref, "2025-03-04_09-00_ep0");
  EXPECT_EQ((*two)[0].name, "Acme");
  EXPECT_EQ((*two)[0].note, "n3");
  EXPECT_EQ((*two)[1].episode_ref, "audio_3");
  EXPECT_EQ((*two)[1].what_done, std::vector<std::string>{"task"});
  EXPECT_EQ(load_recent_mentions_for_canonical(conn_, "Acme", {}, 0, 10)->size(), 5u);
  // A real time filters strictly.
  EXPECT_EQ(load_recent_mentions_for_canonical(conn_, "Acme", {}, 1'740'000'002, 10)->size(), 2u);
  EXPECT_TRUE(load_recent_mentions_for_canonical(conn_, "Acme", {}, std::nullopt, 0)->empty());
  EXPECT_TRUE(load_recent_mentions_for_canonical(conn_, "", {}, std::nullopt, 5)->empty());
}

TEST(MentionRefs, ParseSkipsNamelessElements) {
  std::vector<MentionContext> out;
  parse_entity_refs(out,
                    R"([{"name":"  A ","note":5},{"note":"x"},{"name":7},{"name":"  "},"s",{"name":"B","note":" b "}])",
                    "ref", "T", "G", {"w"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (MentionContext{"ref", "A", "", "T", "G", {"w"}}));
  EXPECT_EQ(out[1].note, "b");
  parse_entity_refs(out, "{not json", "ref", "", "", {});
  parse_entity_refs(out, R"({"name":"C"})", "ref", "", "", {});
  EXPECT_EQ(out.size(), 2u);
}

TEST_F(MentionStore, HourCompileBookkeeping) {
  auto a = mentioning("2025-03-01", 9, 0, R"([{"name":"A"}])");
  a.what_done_json = R"(["did it"])";
  write(a);
  write(mentioning("2025-03-01", 9, 1, R"([{"name":"B"},{"name":"C"}])"));
  write(mentioning("2025-03-01", 10, 0, R"([{"name":"D"}])", 0, "error"));
  write(mentioning("2025-03-01", 11, 0, "[]"));

  EXPECT_EQ(*hours_with_pending_entity_mentions(conn_, "2025-03-01", 3), (std::vector<uint32_t>{9, 11}));
  auto pending = load_pending_entity_mentions(conn_, "2025-03-01", 9, 3);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->size(), 3u);
  EXPECT_EQ(*bump_entity_compile_attempts(conn_, "2025-03-01", 10, "e"), 0);

  exec("UPDATE episode_expansions SET entities_compile_attempts = 1 WHERE hour = 9 AND anchor_rank = 1");
  EXPECT_EQ(*bump_entity_compile_attempts(conn_, "2025-03-01", 9, "boom"), 2);
  EXPECT_EQ(*bump_entity_compile_attempts(conn_, "2025-03-01", 9, "boom"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_expansions WHERE entities_compile_last_error = 'boom'"), 2);
  EXPECT_EQ(*hours_with_pending_entity_mentions(conn_, "2025-03-01", 3), (std::vector<uint32_t>{9, 11}));
  EXPECT_EQ(load_pending_entity_mentions(conn_, "2025-03-01", 9, 3)->size(), 1u);

  ASSERT_TRUE(mark_expansions_compiled(conn_, "2025-03-01", 9, 111));
  ASSERT_TRUE(mark_entity_compile_abandoned(conn_, "2025-03-01", 9, 222));
  EXPECT_EQ(count("SELECT COUNT(*) FROM episode_expansions WHERE entities_compiled_at = 111"), 2);
  EXPECT_EQ(*hours_with_pending_entity_mentions(conn_, "2025-03-01", 3), std::vector<uint32_t>{11});
}

TEST_F(MentionStore, VoiceNoteCompileBookkeeping) {
  voice_note(1, 200, R"([{"name":"A","note":"n"}])");
  voice_note(2, 100, R"([{"name":"B"}])");
  voice_note(3, 50, R"([{"name":"C"}])", 0, "pending");
  exec("UPDATE audio_sources SET entities_json = NULL WHERE id = 3");
  EXPECT_EQ(*load_pending_audio_note_ids(conn_, 3), (std::vector<int64_t>{2, 1}));

  EXPECT_EQ(*bump_audio_compile_attempts(conn_, 2, "x"), 1);
  EXPECT_EQ(*bump_audio_compile_attempts(conn_, 99, "x"), 0);
  ASSERT_TRUE(mark_audio_source_compiled(conn_, 2, 500));
  ASSERT_TRUE(mark_audio_source_compiled(conn_, 2, 600));
  EXPECT_EQ(count("SELECT entities_compiled_at FROM audio_sources WHERE id = 2"), 500);
  EXPECT_EQ(*bump_audio_compile_attempts(conn_, 2, "x"), 1);  // done: unchanged
  EXPECT_EQ(*load_pending_audio_note_ids(conn_, 3), std::vector<int64_t>{1});

  auto m = load_audio_entity_mentions_for_note(conn_, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<MentionContext>{{"audio_1", "A", "n", "Note", "Gist", {"task"}}}));
  EXPECT_TRUE(load_audio_entity_mentions_for_note(conn_, 3)->empty());
  EXPECT_TRUE(load_audio_entity_mentions_for_note(conn_, 42)->empty());
}

}  // namespace
