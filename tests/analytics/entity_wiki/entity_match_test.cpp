// The wiki lookup behind local entity recognition, the transcriber and the surface pins.
#include "analytics/entity_wiki/entity_match.h"

#include <gtest/gtest.h>

#include "analytics/db/entities.h"
#include "support/analytics_db_fixture.h"

namespace {

using namespace app_lib;
using entity_match::EntityMatch;

class EntityMatchLookup : public db_test::AnalyticsDbTest {
 protected:
  void put(const std::string& name, const std::string& definition, uint32_t sources, const std::string& related = "[]",
           const std::string& facts = "[]") {
    analytics_db::EntityRow row;
    row.canonical_name = name;
    row.entity_type = "tool";
    row.sources_count = sources;
    row.last_updated = 1'700'000'000;
    row.definition = definition;
    row.related_json = related;
    row.key_facts_json = facts;
    ASSERT_TRUE(analytics_db::upsert_entity(conn_, row));
  }
};

TEST_F(EntityMatchLookup, FoundEntityCarriesItsPageAndMissesAreBare) {
  put("Rust", "A systems language.", 3, "[]", R"([{"episode_ref":"e","text":"fast"}])");
  ASSERT_TRUE(analytics_db::add_entity_alias(conn_, "Rust", "rustlang"));
  put("Stub", "   ", 4);
  put("Unsourced", "Has words.", 0);

  const EntityMatch m = entity_match::lookup(conn_, "RUSTLANG", 0);
  EXPECT_EQ(m.write_json(),
            R"({"found":true,"canonical_name":"Rust","entity_type":"tool","sources_count":3,)"
            R"("last_updated_unix":1700000000,"definition":"A systems language.",)"
            R"("key_facts_json":"[{\"episode_ref\":\"e\",\"text\":\"fast\"}]","aliases":["rustlang"]})");
  for (const char* miss : {"Stub", "Unsourced", "Nobody"})
    EXPECT_EQ(entity_match::lookup(conn_, miss, 0).write_json(), R"({"found":false})") << miss;
}

TEST_F(EntityMatchLookup, LongDefinitionIsClippedAndEditsAreApproximate) {
  const std::string def = std::string(599, 'a') + "\xD0\x96" + "tail";  // 604 characters
  put("Kubernetes", def, 2, R"([{"name":"Docker","note":""}])");
  EntityMatch exact = entity_match::lookup(conn_, "kubernetes", 0);
  ASSERT_TRUE(exact.found);
  EXPECT_EQ(*exact.definition, std::string(599, 'a') + "\xD0\x96\xE2\x80\xA6");
  EXPECT_EQ(*exact.related_json, R"([{"name":"Docker","note":""}])");
  EXPECT_FALSE(exact.key_facts_json);
  EXPECT_FALSE(exact.approximate);

  EXPECT_FALSE(entity_match::lookup(conn_, "kubernetis", 0).found);
  EntityMatch near = entity_match::lookup(conn_, "kubernetis", 2);
  EXPECT_TRUE(near.found);
  EXPECT_TRUE(near.approximate);
  EXPECT_EQ(entity_match::clip_definition(std::string(600, 'x')), std::string(600, 'x'));
}

TEST_F(EntityMatchLookup, DatabaseFailureIsAMiss) {
  put("Rust", "A systems language.", 3);
  exec("DROP TABLE entity_aliases");
  EXPECT_EQ(entity_match::lookup(conn_, "Rust", 0), EntityMatch{});
}

}  // namespace
