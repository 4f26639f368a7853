// The memory-graph storage steps on a real encrypted analytics.db: item shapes and order, columns
// that are not arrays, the transaction that re-reads the row (no lost update, no resurrected
// entity) and the delete with its inbound edges.
#include <gtest/gtest.h>

#include "mcp/graph_storage.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_graph_tools {
namespace {

using mcp_test::McpSandbox;

TEST(McpGraphStorage, ColumnParsingAcceptsOnlyArrays) {
  struct Case {
    const char* text;
    bool ok;
    size_t items;
  } cases[] = {{"", true, 0},    {"  \n", true, 0}, {"[]", true, 0},   {" [1,\"a\",{}] ", true, 3},
               {"{}", false, 0}, {"3", false, 0},   {"[1,", false, 0}, {"\"[]\"", false, 0}};
  for (const auto& c : cases) {
    auto r = parse_json_array_column(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r) {
      EXPECT_EQ(r->size(), c.items) << c.text;
    } else {
      EXPECT_EQ(r.error().message(), kNotArray);
    }
  }
  EXPECT_TRUE(eq_ignore_case("Ärger", "äRGER"));
  EXPECT_FALSE(eq_ignore_case("a ", "a"));
}

TEST(McpGraphStorage, FactsKeepCompilerItemsAndAreCompact) {
  McpSandbox s;
  s.entity("Kettle", "tool", 3, 100, R"([{"text":"Boils water","episode_ref":"2025-03-01_10-00_ep1"}, "bare"])");
  auto added = add_key_fact(s.conn(), "Kettle", "Has a whistle");
  ASSERT_TRUE(added && *added && **added);
  EXPECT_EQ(s.column("Kettle", "key_facts_json"),
            R"([{"episode_ref":"2025-03-01_10-00_ep1","text":"Boils water"},"bare",{"text":"Has a whistle"}])");
  // The same text in another case adds nothing and leaves the bytes alone.
  const std::string before = s.column("Kettle", "key_facts_json");
  auto again = add_key_fact(s.conn(), "Kettle", "HAS A WHISTLE");
  ASSERT_TRUE(again && *again);
  EXPECT_FALSE(**again);
  EXPECT_EQ(s.column("Kettle", "key_facts_json"), before);
  // sources_count and last_updated are written back unchanged.
  EXPECT_EQ(s.column("Kettle", "sources_count"), "3");
  EXPECT_EQ(s.column("Kettle", "last_updated"), "100");
}

TEST(McpGraphStorage, RemovingNothingLeavesTheColumnBytes) {
  McpSandbox s;
  const std::string spaced = R"([ {"text" : "a"} , {"text":"A"}, "a" ])";
  s.entity("Pot", "tool", 1, 1, spaced);
  auto none = remove_key_facts(s.conn(), "Pot", "b");
  ASSERT_TRUE(none && *none);
  EXPECT_EQ(**none, 0);
  EXPECT_EQ(s.column("Pot", "key_facts_json"), spaced);
  auto two = remove_key_facts(s.conn(), "Pot", "a");
  ASSERT_TRUE(two && *two);
  EXPECT_EQ(**two, 2);  // both cases; the bare string is never matched
  EXPECT_EQ(s.column("Pot", "key_facts_json"), R"(["a"])");
}

TEST(McpGraphStorage, NonArrayColumnsAreRefusedAndLeftAlone) {
  McpSandbox s;
  for (const char* bad : {R"({"text":"x"})", "7", "[broken"}) {
    s.entity("Lamp", "tool", 1, 1, bad, bad);
    EXPECT_EQ(add_key_fact(s.conn(), "Lamp", "f").error().message(), kNotArray) << bad;
    EXPECT_EQ(remove_key_facts(s.conn(), "Lamp", "f").error().message(), kNotArray) << bad;
    EXPECT_EQ(add_related_edge(s.conn(), "Lamp", "X", "").error().message(), kNotArray) << bad;
    EXPECT_EQ(remove_related_edges(s.conn(), "Lamp", "X").error().message(), kNotArray) << bad;
    EXPECT_EQ(s.column("Lamp", "key_facts_json"), bad);
    EXPECT_EQ(s.column("Lamp", "related_json"), bad);
  }
}

TEST(McpGraphStorage, EdgesKeepTheFirstNote) {
  McpSandbox s;
  s.entity("A");
  ASSERT_TRUE(**add_related_edge(s.conn(), "A", "B", "first"));
  ASSERT_FALSE(**add_related_edge(s.conn(), "A", "b", "second"));
  EXPECT_EQ(s.column("A", "related_json"), R"([{"name":"B","note":"first"}])");
}

// The write-back is one transaction with a fresh read: an edit made through another connection
// since the caller's lookup survives, and an entity deleted meanwhile is not brought back.
TEST(McpGraphStorage, StepsReReadTheRowAndNeverResurrectIt) {
  McpSandbox s;
  s.entity("Desk", "thing", 2, 5);
  auto other = analytics_db::open_db(s.data_dir(), s.keys());
  ASSERT_TRUE(other);
  ASSERT_TRUE(add_key_fact(*other, "Desk", "made of oak"));
  ASSERT_TRUE(write_definition(s.conn(), "Desk", "A table to work at.").value());
  EXPECT_EQ(s.column("Desk", "key_facts_json"), R"([{"text":"made of oak"}])");

  ASSERT_TRUE(sqlite::execute(*other, "DELETE FROM entities WHERE canonical_name = 'Desk'"));
  EXPECT_EQ(add_key_fact(s.conn(), "Desk", "x").value(), std::nullopt);
  EXPECT_EQ(remove_key_facts(s.conn(), "Desk", "x").value(), std::nullopt);
  EXPECT_FALSE(write_definition(s.conn(), "Desk", "x").value());
  EXPECT_EQ(add_related_edge(s.conn(), "Desk", "y", "").value(), std::nullopt);
  EXPECT_FALSE(add_alias(s.conn(), "Desk", "Bureau").value());
  EXPECT_EQ(delete_entity_tx(s.conn(), "Desk").value(), std::nullopt);
  EXPECT_EQ(db_test::scalar(s.conn(), "SELECT count(*) FROM entities"), 0);
}

TEST(McpGraphStorage, DeleteRemovesInboundEdgesByNameOrAlias) {
  McpSandbox s;
  s.entity("Phoenix", "project", 4, 9, "[]", R"([{"name":"Other","note":""}])", {"PHX", "Firebird"});
  s.entity("phoenix", "project", 1, 1, "[]", R"([{"name":"Phoenix","note":""}])");  // differs only in case: skipped
  s.entity("Vadrel", "person", 7, 70, R"(["kept"])",
           R"([{"name":"phx","note":"a"},{"name":"FIREBIRD","note":"b"},{"name":"Other","note":"c"},"Phoenix"])");
  s.entity("Broken", "person", 1, 1, "[]", "not json");
  auto r = delete_entity_tx(s.conn(), "Phoenix");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (DeleteOutcome{true, 2}));
  EXPECT_EQ(s.column("Vadrel", "related_json"), R"([{"name":"Other","note":"c"},"Phoenix"])");
  EXPECT_EQ(s.column("Vadrel", "sources_count"), "7");
  EXPECT_EQ(s.column("Vadrel", "key_facts_json"), R"(["kept"])");
  EXPECT_EQ(s.column("phoenix", "related_json"), R"([{"name":"Phoenix","note":""}])");
  EXPECT_EQ(s.column("Broken", "related_json"), "not json");
  EXPECT_EQ(s.column("Phoenix", "entity_type"), "<none>");
  EXPECT_EQ(db_test::scalar(s.conn(), "SELECT count(*) FROM entity_aliases WHERE canonical_name = 'Phoenix'"), 0);
}

}  // namespace
}  // namespace app_lib::mcp_graph_tools
