// The local entities of the notice window: spans tied to the wiki, filtered, ranked, at most seven.
#include "analytics/ner/entity_extractor_local.h"

#include <gtest/gtest.h>

#include "analytics/db/entities.h"
#include "support/analytics_db_fixture.h"

namespace {

using namespace app_lib;
using entity_extractor_local::LocalEntity;
using ner::runner::NerSpan;
namespace local = entity_extractor_local;

class LocalEntities : public db_test::AnalyticsDbTest {
 protected:
  void put(const std::string& name, const std::string& definition, uint32_t sources = 1) {
    analytics_db::EntityRow row;
    row.canonical_name = name;
    row.entity_type = "tool";
    row.sources_count = sources;
    row.definition = definition;
    ASSERT_TRUE(analytics_db::upsert_entity(conn_, row));
  }
  static std::vector<std::string> names(const std::vector<LocalEntity>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
  }
};

TEST_F(LocalEntities, TypeFilterAndKnownOnly) {
  put("Rust", "A language.");
  put("Stub", "");  // in the wiki, but without a definition
  const std::vector<NerSpan> spans{{"Alice", "person", 0.9f}, {"rust", "tool", 0.8f}, {"Stub", "tool", 0.7f}};
  EXPECT_EQ(names(local::resolve(spans, &conn_, false, {"person"})), std::vector<std::string>{"Alice"});
  EXPECT_TRUE(local::resolve(spans, &conn_, false, {"Person"}).empty());
  EXPECT_EQ(names(local::resolve(spans, &conn_, true, {})), std::vector<std::string>{"rust"});
  const auto all = local::resolve(spans, &conn_, false, {});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(json::to_text(all[2]), R"({"name":"Stub","type":"tool","match":{"found":false}})");
  EXPECT_EQ(all[1].key, "Rust");
  EXPECT_EQ(all[0].key, "alice");
  EXPECT_TRUE(local::resolve(spans, nullptr, true, {}).empty());
  EXPECT_EQ(local::resolve(spans, nullptr, false, {}).size(), 3u);
}

TEST_F(LocalEntities, FoundFirstByScoreOnePerEntityAtMostSeven) {
  std::vector<NerSpan> spans;
  for (int i = 0; i < 10; ++i) {
    put("Known" + std::to_string(i), "Defined.");
    spans.push_back({"Known" + std::to_string(i), "tool", 0.5f + 0.01f * static_cast<float>(i)});
  }
  for (int i = 0; i < 5; ++i) spans.push_back({"Other" + std::to_string(i), "tool", 0.99f});
  const auto picked = local::pick(local::resolve(spans, &conn_, false, {}));
  EXPECT_EQ(names(picked),
            (std::vector<std::string>{"Known9", "Known8", "Known7", "Known6", "Known5", "Known4", "Known3"}));

  // Two spans of one canonical entity: the found one with the higher score stays.
  const std::vector<NerSpan> twins{{"known1", "tool", 0.6f}, {"Other", "tool", 0.95f}, {"KNOWN1", "library", 0.9f}};
  const auto one = local::pick(local::resolve(twins, &conn_, false, {}));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].name, "KNOWN1");
  EXPECT_EQ(one[1].name, "Other");
}

}  // namespace
