// The memory-graph tools through the dispatcher, as an assistant calls them: name resolution and
// its candidate replies, the outcomes of each write tool and what they leave in the rows.
#include <gtest/gtest.h>

#include "mcp/graph_tools.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::McpSandbox;
using mcp_test::parse;
using mcp_test::structured;
using mcp_test::text;

class McpGraphTools : public ::testing::Test {
 protected:
  McpGraphTools() { McpSandbox::set_writes(true); }
  json::Value call(const std::string& name, const std::string& args) {
    return structured(dispatch_tool_call(parse(R"({"name":")" + name + R"(","arguments":)" + args + "}"), s.env()));
  }
  std::string status(const json::Value& v) { return v.find("status") ? v.find("status")->get_string() : "-"; }
  McpSandbox s;
};

TEST_F(McpGraphTools, ResolveFindsCaseAliasAndWordOrder) {
  s.entity("Project Phoenix", "project", 5, 1'700'000'000, "[]", "[]", {"PHX"});
  for (const char* q : {"project phoenix", "phx", "Phoenix Project"}) {
    auto v = call("resolve_entity", std::string(R"({"name":")") + q + "\"}");
    EXPECT_EQ(v.find("exact_match")->find("canonical_name")->get_string(), "Project Phoenix") << q;
    EXPECT_EQ(v.find("exact_match")->find("found")->get_bool(), true);
    EXPECT_EQ(text(*v.find("candidates")), "[]");
    EXPECT_EQ(v.find("query")->get_string(), q);
  }
  auto miss = call("resolve_entity", R"({"name":"Project Phoenx"})");
  EXPECT_TRUE(miss.find("exact_match")->is_null());
  EXPECT_EQ(miss.find("candidates")->get_array().at(0).find("canonical_name")->get_string(), "Project Phoenix");
}

// The best candidate's score decides between "needs_disambiguation" (0.85 and up) and "not_found".
TEST_F(McpGraphTools, DisambiguationThreshold) {
  s.entity("abcdefghijklmnopqrst");       // 20 characters
  s.entity("zyxwvutsrqponmlkjihgfedcb");  // 25 characters
  const std::string hint =
      "no exact match for this entity; reuse a candidate's canonical_name, or set create_if_missing=true to create a "
      "new one";
  // 17 of 20 characters in common: 2·17/40 = 0.85.
  auto at = call("upsert_entity_fact", R"({"canonical_name":"abcdefghijklmnopq123","fact":"f"})");
  EXPECT_EQ(status(at), "needs_disambiguation") << text(at);
  EXPECT_EQ(at.find("hint")->get_string(), hint);
  EXPECT_EQ(at.find("candidates")->get_array().at(0).find("canonical_name")->get_string(), "abcdefghijklmnopqrst");
  // 21 of 25 in common: 2·21/50 = 0.84.
  auto below = call("upsert_entity_fact", R"({"canonical_name":"zyxwvutsrqponmlkjihgf1234","fact":"f"})");
  EXPECT_EQ(status(below), "not_found") << text(below);
  EXPECT_EQ(below.find("candidates")->get_array().at(0).find("canonical_name")->get_string(),
            "zyxwvutsrqponmlkjihgfedcb");
  auto nothing = call("set_entity_definition", R"({"canonical_name":"9999","definition":"d"})");
  EXPECT_EQ(status(nothing), "not_found");
  EXPECT_EQ(text(*nothing.find("candidates")), "[]");
  EXPECT_EQ(s.column("abcdefghijklmnopqrst", "key_facts_json"), "[]");
}

TEST_F(McpGraphTools, UpsertCreatesWhenAskedAndDeduplicates) {
  auto v = call("upsert_entity_fact",
                R"({"canonical_name":"Brisco Gorven","fact":"Likes tea","create_if_missing":true})");
  EXPECT_EQ(text(v), R"({"added":true,"canonical_name":"Brisco Gorven","note":null,"status":"ok"})");
  EXPECT_EQ(s.column("Brisco Gorven", "entity_type"), "concept");
  EXPECT_EQ(s.column("Brisco Gorven", "sources_count"), "0");
  EXPECT_EQ(s.column("Brisco Gorven", "key_facts_json"), R"([{"text":"Likes tea"}])");
  auto again = call("upsert_entity_fact", R"({"canonical_name":"brisco gorven","fact":"LIKES TEA"})");
  EXPECT_EQ(
      text(again),
      R"({"added":false,"canonical_name":"Brisco Gorven","note":"identical fact already present","status":"ok"})");
  auto typed = call("upsert_entity_fact",
                    R"({"canonical_name":"Kettle","fact":"f","create_if_missing":true,"entity_type":"tool"})");
  EXPECT_EQ(s.column("Kettle", "entity_type"), "tool");
  // A column that is not an array refuses the write: -32000 with the storage text.
  s.exec("UPDATE entities SET key_facts_json = '{}' WHERE canonical_name = 'Kettle'");
  auto refused = dispatch_tool_call(
      parse(R"({"name":"upsert_entity_fact","arguments":{"canonical_name":"Kettle","fact":"g"}})"), s.env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ToolError{kServerError, "entity column is not a JSON array; refusing to overwrite"}));
}

TEST_F(McpGraphTools, DeleteFactCountsAndNeverCreates) {
  s.entity("Pot", "tool", 1, 1, R"([{"text":"hot"},{"text":"HOT"},{"text":"cold"}])");
  EXPECT_EQ(text(call("delete_entity_fact", R"({"canonical_name":"pot","fact":"Hot"})")),
            R"({"canonical_name":"Pot","removed":2,"status":"ok"})");
  EXPECT_EQ(call("delete_entity_fact", R"({"canonical_name":"Pot","fact":"warm"})").find("removed")->get_u64(), 0u);
  auto missing = call("delete_entity_fact", R"({"canonical_name":"Pan","fact":"x","create_if_missing":true})");
  EXPECT_EQ(status(missing), "not_found");
  EXPECT_EQ(missing.find("hint")->get_string(), "no matching entity to edit");
  EXPECT_EQ(s.column("Pan", "entity_type"), "<none>");
}

TEST_F(McpGraphTools, LinkAndUnlink) {
  s.entity("Vadrel Drubin", "person");
  s.entity("Project Phoenix", "project", 1, 1, "[]", "[]", {"PHX"});
  auto self = call("link_entities", R"({"from":"Project Phoenix","to":"phx"})");
  EXPECT_EQ(status(self), "self_link");
  EXPECT_EQ(self.find("canonical_name")->get_string(), "Project Phoenix");

  auto both = call("link_entities", R"({"from":"vadrel drubin","to":"PHX","note":"leads","bidirectional":true})");
  EXPECT_EQ(
      text(both),
      R"({"added_forward":true,"added_reverse":true,"bidirectional":true,"from":"Vadrel Drubin","status":"ok","to":"Project Phoenix"})");
  auto again = call("link_entities", R"({"from":"Vadrel Drubin","to":"Project Phoenix","note":"other"})");
  EXPECT_FALSE(again.find("added_forward")->get_bool());
  EXPECT_EQ(s.column("Vadrel Drubin", "related_json"), R"([{"name":"Project Phoenix","note":"leads"}])");

  auto no_from = call("link_entities", R"({"from":"Nobody","to":"PHX"})");
  EXPECT_EQ(status(no_from), "from_not_found");
  EXPECT_EQ(no_from.find("hint")->get_string(), "the `from` entity does not exist; resolve it first");
  auto no_to = call("link_entities", R"({"from":"Vadrel Drubin","to":"Nowhere"})");
  EXPECT_EQ(no_to.find("hint")->get_string(),
            "no exact match for this target entity; reuse a candidate's canonical_name, or set create_if_missing=true "
            "to create a new one");

  // An edge to a name that is no entity can still be removed; no reverse then.
  s.exec(
      R"(UPDATE entities SET related_json = '[{"name":"Project Phoenix","note":"leads"},{"name":"ghost","note":""}]' WHERE canonical_name = 'Vadrel Drubin')");
  auto ghost = call("unlink_entities", R"({"from":"Vadrel Drubin","to":"GHOST","bidirectional":true})");
  EXPECT_EQ(
      text(ghost),
      R"({"from":"Vadrel Drubin","hint":null,"removed_forward":1,"removed_reverse":0,"status":"ok","to":"GHOST"})");
  auto back = call("unlink_entities", R"({"from":"Vadrel Drubin","to":"phx","bidirectional":true})");
  EXPECT_EQ(back.find("removed_forward")->get_u64(), 1u);
  EXPECT_EQ(back.find("removed_reverse")->get_u64(), 1u);
  auto none = call("unlink_entities", R"({"from":"Vadrel Drubin","to":"PHX"})");
  EXPECT_EQ(status(none), "no_matching_edge");
  EXPECT_EQ(none.find("hint")->get_string(), "no edge from `from` to `to` existed (check direction / exact target)");

  s.exec("UPDATE entities SET related_json = 'oops' WHERE canonical_name = 'Vadrel Drubin'");
  for (const char* tool : {"link_entities", "unlink_entities"}) {
    auto r = dispatch_tool_call(
        parse(std::string(R"({"name":")") + tool + R"(","arguments":{"from":"Vadrel Drubin","to":"PHX"}})"), s.env());
    ASSERT_FALSE(r) << tool;
    EXPECT_EQ(r.error().message, "entity column is not a JSON array; refusing to overwrite");
  }
}

TEST_F(McpGraphTools, AliasConflictsAndNoOps) {
  s.entity("Brisco Gorven", "person", 1, 1, "[]", "[]", {"Sir Brisco"});
  s.entity("Other Person", "person");
  auto conflict = call("add_entity_alias", R"({"canonical_name":"Brisco Gorven","alias":"other person"})");
  EXPECT_EQ(
      text(conflict),
      R"({"canonical_name":"Brisco Gorven","conflicting_entity":"Other Person","hint":"this alias already resolves to a different entity; choose another alias or merge the entities first","status":"alias_conflict"})");
  for (const char* a : {"sir brisco", "BRISCO GORVEN", "Bri"}) {
    auto v = call("add_entity_alias", std::string(R"({"canonical_name":"Brisco Gorven","alias":")") + a + "\"}");
    EXPECT_EQ(status(v), "ok") << a;
    EXPECT_EQ(v.find("alias")->get_string(), a);
  }
  EXPECT_EQ(db_test::scalar(s.conn(), "SELECT count(*) FROM entity_aliases WHERE canonical_name = 'Brisco Gorven'"), 3);
  EXPECT_EQ(call("add_entity_alias", R"({"canonical_name":"Nobody","alias":"x"})").find("hint")->get_string(),
            "no matching entity to attach the alias to");
}

TEST_F(McpGraphTools, DeleteThroughAnAliasCountsInboundEdges) {
  s.entity("Project Phoenix", "project", 1, 1, "[]", "[]", {"PHX"});
  s.entity("Vadrel", "person", 1, 1, "[]", R"([{"name":"phx","note":""},{"name":"Project Phoenix","note":""}])");
  EXPECT_EQ(text(call("delete_entity", R"({"canonical_name":"phx"})")),
            R"({"canonical_name":"Project Phoenix","deleted":true,"inbound_links_removed":2,"status":"ok"})");
  EXPECT_EQ(s.column("Vadrel", "related_json"), "[]");
  EXPECT_EQ(call("delete_entity", R"({"canonical_name":"phx"})").find("hint")->get_string(),
            "no matching entity to delete");
}

}  // namespace
}  // namespace app_lib::mcp_server
