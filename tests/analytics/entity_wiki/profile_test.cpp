// An entity's profile: found exactly by name or alias in any letter case, its page read leniently,
// and its mentions from episodes and voice notes.
#include <gtest/gtest.h>

#include <string>

#include "analytics/entity_wiki/profile.h"
#include "analytics/db/entities.h"
#include "support/analytics_db_fixture.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"

using namespace app_lib;
using namespace app_lib::analytics::entity_wiki;
using namespace app_lib::analytics::entity_wiki::ui;
using analytics_db::EntityRow;

namespace {

TEST(EpisodeRefParse, ReadsEpisodeKeysAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<EpisodeRef> want;
  };
  for (const Case& c : {
           Case{"2025-03-04_14-00_ep2", EpisodeRef{"2025-03-04", 14, 2}},
           Case{"2025-03-04_+9-00_ep-1", EpisodeRef{"2025-03-04", 9, -1}},
           Case{"2025-03-04_14_ep2", EpisodeRef{"2025-03-04", 14, 2}},
           Case{"audio_7", std::nullopt},
           Case{"2025-03-04_14-00", std::nullopt},
           Case{"2025-03-04_x-00_ep2", std::nullopt},
           Case{"2025-03-04_-1-00_ep2", std::nullopt},
           Case{"2025-03-04_14-00_ep", std::nullopt},
           Case{"2025-03-04_14-00_ep2x", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(parse_episode_ref(c.text), c.want) << c.text;
  }
}

TEST(EntityProfileFromRow, BrokenOrHandEditedPageJsonNeverFails) {
  EntityRow row;
  row.canonical_name = "Rust";
  row.entity_type = "tool";
  row.sources_count = 3;
  row.last_updated = 1'740'000'000;
  row.definition = "A language.";
  row.aliases = {"rust-lang"};
  row.key_facts_json = R"([{"text":"  fast  ","episode_ref":"2025-03-04_14-00_ep2"},{"text":"no ref"},)"
                       R"({"text":"bad ref","episode_ref":"audio_3"},{"text":"   "},{"episode_ref":"x"},"plain",7])";
  row.related_json = R"([{"name":" cargo ","note":" builds "},{"name":"serde"},{"name":""},{"note":"x"}])";
  row.open_questions_json = R"(["  why?  ",{"text":"done?","resolved":true},{"text":"no flag"},)"
                            R"({"text":"flag text","resolved":"true"},"  ",3])";
  row.contradictions_json = R"(["\u2014","-","   ","  one  ",{"text":"obj"},"two"])";
  const EntityProfile p = profile_from_row(row, {});
  EXPECT_EQ(p.key_facts, (std::vector<KeyFactView>{{"fast", EpisodeRef{"2025-03-04", 14, 2}},
                                                   {"no ref", std::nullopt},
                                                   {"bad ref", std::nullopt}}));
  EXPECT_EQ(p.related, (std::vector<RelatedEntityView>{{"cargo", "builds"}, {"serde", ""}}));
  EXPECT_EQ(
      p.open_questions,
      (std::vector<OpenQuestionView>{{"why?", false}, {"done?", true}, {"no flag", false}, {"flag text", false}}));
  EXPECT_EQ(p.contradictions, "one\n\ntwo");

  // Columns that are not arrays, and contradictions that are all placeholders.
  for (const char* bad : {"null", R"({"text":"x"})", "not json", ""}) {
    row.key_facts_json = row.related_json = row.open_questions_json = bad;
    row.contradictions_json = R"(["-", "\u2014", "  "])";
    const EntityProfile q = profile_from_row(row, {});
    EXPECT_TRUE(q.key_facts.empty() && q.related.empty() && q.open_questions.empty()) << bad;
    EXPECT_EQ(q.contradictions, std::nullopt);
  }
}

class EntityProfiles : public db_test::AnalyticsDbTest {
 protected:
  EntityProfiles() {
    EntityRow r;
    r.canonical_name = "PostgreSQL";
    r.entity_type = "tool";
    r.sources_count = 2;
    r.last_updated = 1'740'900'000;
    r.definition = "A database.";
    r.key_facts_json = R"([{"episode_ref":"2025-03-01_09-00_ep1","text":"Runs the store"}])";
    EXPECT_TRUE(analytics_db::upsert_entity(conn_, r));
    EXPECT_TRUE(analytics_db::add_entity_alias(conn_, "PostgreSQL", "pg"));
    EXPECT_TRUE(analytics_db::add_entity_alias(conn_, "PostgreSQL", "Postgres"));
    auto e = db_test::episode("2025-03-01", 9, 1);
    e.title = "Migration";
    e.entities_json = R"([{"name":"postgresql","note":"migrated"}])";
    db_test::write_episode(conn_, e);
    exec(
        "INSERT INTO audio_sources (id, content_hash, captured_at, origin, title, gist, tasks_json, entities_json, "
        "process_status, created_at, updated_at) VALUES (5, 'h5', 1740999600, 'mic', 'Memo', 'Gist', '[]', "
        "'[{\"name\":\"PostgreSQL\",\"note\":\"said\"}]', 'ok', 0, 0)");
  }
  std::optional<EntityProfile> profile(const std::string& name) {
    auto p = get_entity_profile(dir_.path(), name, db_test::FakeKeys(db_test::kKeyA, true).source());
    EXPECT_TRUE(p) << (p ? "" : p.error().to_string());
    return p ? *p : std::nullopt;
  }
};

TEST_F(EntityProfiles, FoundByCanonicalNameOrAliasInAnyCaseWithEveryMention) {
  for (const char* name : {"PostgreSQL", "postgresql", "PG", "postgres"}) {
    auto p = profile(name);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->canonical_name, "PostgreSQL") << name;
  }
  auto p = profile("pg");
  ASSERT_TRUE(p);
  EXPECT_EQ(
      json::to_text(*p),
      R"({"canonical_name":"PostgreSQL","entity_type":"tool","sources_count":2,"last_updated":1740900000,)"
      R"("aliases":["Postgres","pg"],"definition":"A database.",)"
      R"("key_facts":[{"text":"Runs the store","source":{"date":"2025-03-01","hour":9,"anchor_rank":1}}],)"
      R"("related":[],"open_questions":[],"contradictions":null,"sources":[)"
      R"({"date":"2025-03-03","hour":11,"anchor_rank":0,"title":"Memo","note":"said","kind":"audio","audio_source_id":5},)"
      R"({"date":"2025-03-01","hour":9,"anchor_rank":1,"title":"Migration","note":"migrated","kind":"screen",)"
      R"("audio_source_id":null}]})");
}

TEST_F(EntityProfiles, NothingMatchingIsNullAndAFailingMentionQueryOnlyCostsTheSources) {
  EXPECT_EQ(profile("Postgre"), std::nullopt);
  EXPECT_EQ(profile(""), std::nullopt);

  exec("DROP TABLE audio_sources");
  auto p = get_entity_profile(conn_, "pg");
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_TRUE(*p);
  EXPECT_TRUE((*p)->sources.empty());
  EXPECT_EQ((*p)->key_facts.size(), 1u);

  exec("DROP TABLE entity_aliases");
  EXPECT_FALSE(get_entity_profile(conn_, "pg"));
}

}  // namespace
