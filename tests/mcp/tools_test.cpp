// The tool dispatcher and the read tools on a real encrypted analytics.db: the catalogue and the
// writes gate, the argument readers' rules, and what each read tool answers at its edges.
#include <gtest/gtest.h>

#include "analytics/db/narrative.h"
#include "mcp/graph_tools.h"
#include "mcp/json_rpc.h"
#include "mcp/read_tools.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::McpSandbox;
using mcp_test::parse;
using mcp_test::structured;
using mcp_test::text;

class McpTools : public ::testing::Test {
 protected:
  ToolRes<json::Value> raw(const std::string& params) { return dispatch_tool_call(parse(params), s.env()); }
  json::Value call(const std::string& name, const std::string& args = "{}") {
    return structured(raw(R"({"name":")" + name + R"(","arguments":)" + args + "}"));
  }
  ToolError error(const std::string& name, const std::string& args = "{}") {
    auto r = raw(R"({"name":")" + name + R"(","arguments":)" + args + "}");
    EXPECT_FALSE(r) << name << " " << args;
    return r ? ToolError{} : r.error();
  }
  void ep(std::string date, uint32_t hour, int64_t rank, std::string title, std::string status = "ok") {
    auto r = db_test::episode(std::move(date), hour, rank, std::move(status));
    r.title = std::move(title);
    s.episode(r);
  }
  McpSandbox s;
};

TEST_F(McpTools, CatalogueFollowsTheWriteSwitch) {
  auto names = [] {
    std::vector<std::string> out;
    for (const auto& t : tool_specs()) out.push_back(t.find("name")->get_string());
    return out;
  };
  EXPECT_EQ(names(),
            (std::vector<std::string>{"search_context_memory", "get_day_context", "get_episode", "get_recent_context",
                                      "find_entity_mentions", "list_open_questions", "get_entity_profile",
                                      "list_top_entities", "get_user_dossier", "list_dates", "resolve_entity"}));
  McpSandbox::set_writes(true);
  auto all = names();
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 11, all.end()),
            (std::vector<std::string>{"upsert_entity_fact", "delete_entity_fact", "set_entity_definition",
                                      "link_entities", "add_entity_alias", "unlink_entities", "delete_entity"}));
  // Specs are written with their members in name order, and schemas without defaults or bounds.
  const std::string spec = text(tool_specs()[4]);
  EXPECT_TRUE(spec.starts_with(R"({"description":)")) << spec;
  EXPECT_NE(spec.find(R"("enum":["exact","contains"])"), std::string::npos);
  EXPECT_EQ(text(*tool_specs()[8].find("inputSchema")), R"({"properties":{},"type":"object"})");
}

TEST_F(McpTools, UnknownToolsAndTheWritesGate) {
  for (const char* params :
       {R"({"name":"Get_episode"})", R"({"name":"get_episode "})", R"({"name":5})", R"({})", R"({"name":"nope"})"})
    EXPECT_EQ(raw(params).error(), (ToolError{kInvalidParams, "unknown tool"})) << params;
  // Writes off: a write tool is not "unknown", and the gate answers before any argument is read.
  EXPECT_EQ(raw(R"({"name":"delete_entity"})").error(), (ToolError{kMethodNotFound, std::string(kWritesDisabled)}));
  McpSandbox::set_writes(true);
  EXPECT_EQ(raw(R"({"name":"delete_entity"})").error(),
            (ToolError{kInvalidParams, "missing argument: canonical_name"}));
  EXPECT_EQ(raw(R"({"name":"link_entities","arguments":{"from":"a","to":"  "}})").error().message,
            "missing argument: to");
}

TEST_F(McpTools, ArgumentReaders) {
  struct Case {
    const char* args;
    int64_t limit;  // optional_limit_arg(default 10, max 50)
  } limits[] = {{R"({"limit":0})", 1},    {R"({"limit":1000})", 50}, {R"({"limit":-3})", 10}, {R"({"limit":2.5})", 10},
                {R"({"limit":1e1})", 10}, {R"({"limit":"10"})", 10}, {R"({"limit":7})", 7},   {"null", 10},
                {R"([{"limit":7}])", 10}};
  for (const auto& c : limits) EXPECT_EQ(optional_limit_arg(parse(c.args), 10, 50), c.limit) << c.args;

  EXPECT_EQ(*required_arg(parse(R"({"q":"  word \u3000"})"), "q"), "word");
  EXPECT_EQ(required_arg(parse(R"({"q":" \t "})"), "q").error().message, "missing argument: q");
  EXPECT_EQ(*required_i64_arg(parse(R"({"r":-1})"), "r"), -1);
  EXPECT_FALSE(required_i64_arg(parse(R"({"r":9223372036854775808})"), "r"));
  EXPECT_FALSE(required_i64_arg(parse(R"({"r":"1"})"), "r"));
  EXPECT_EQ(*required_u32_arg(parse(R"({"h":4294967295})"), "h"), 4294967295u);
  for (const char* bad : {R"({"h":-1})", R"({"h":4294967296})", R"({"h":1.0})", R"({})"})
    EXPECT_EQ(required_u32_arg(parse(bad), "h").error(), (ToolError{kInvalidParams, "missing integer argument: h"}));
}

TEST_F(McpTools, EpisodesByKeyAndRecent) {
  auto failed = db_test::episode("2025-03-01", 9, 2, "error");
  failed.what_done_json = R"({"not":"a list"})";
  s.episode(failed);
  ep("2025-03-01", 10, 1, "Morning");
  ep("2025-03-02", 8, 1, "Next day");

  auto e = call("get_episode", R"({"date":"2025-03-01","hour":9,"anchor_rank":2})");
  EXPECT_EQ(e.find("status")->get_string(), "error");
  EXPECT_EQ(text(*e.find("what_done")), "[]");
  EXPECT_EQ(text(*e.find("source")), R"({"anchor_rank":2,"date":"2025-03-01","hour":9,"type":"episode_expansion"})");
  EXPECT_EQ(error("get_episode", R"({"date":"2025-03-01","hour":24,"anchor_rank":1})"),
            (ToolError{kEpisodeNotFound, "episode not found"}));
  EXPECT_EQ(error("get_episode", R"({"date":"2025-03-01","hour":-1,"anchor_rank":1})").message,
            "missing integer argument: hour");
  EXPECT_EQ(error("get_episode", R"({"date":"2025-03-01","hour":1,"anchor_rank":-1})").code, kEpisodeNotFound);

  auto recent = call("get_recent_context", R"({"limit":5})");
  ASSERT_EQ(recent.find("episodes")->get_array().size(), 2u);  // "ok" rows only, newest first
  EXPECT_EQ(recent.find("episodes")->get_array()[0].find("title")->get_string(), "Next day");

  auto dates = call("list_dates", R"({"limit":400})");
  EXPECT_EQ(
      text(dates),
      R"({"dates":[{"date":"2025-03-02","episode_count":1},{"date":"2025-03-01","episode_count":1}],"limit":365})");
  EXPECT_TRUE(structured(raw(R"({"name":"list_dates","arguments":null})")).find("limit")->is_null());
  EXPECT_EQ(text(*call("list_dates", R"({"limit":1})").find("dates")), R"([{"date":"2025-03-02","episode_count":1}])");
  EXPECT_EQ(call("get_day_context", R"({"date":"2025-03-01"})").find("episodes")->get_array().size(), 1u);
}

TEST_F(McpTools, SearchScopeLimitAndEpisodeBodies) {
  for (int h = 0; h < 3; ++h) {
    auto r = db_test::episode(h < 2 ? "2025-03-01" : "2025-03-02", static_cast<uint32_t>(h), 1);
    r.title = "kettle work " + std::to_string(h);
    r.gist = "boiling";
    s.episode(r);
  }
  auto two = call("search_context_memory", R"({"query":"  kettle  ","limit":2,"include_episode":false})");
  EXPECT_TRUE(two.find("truncated")->get_bool());
  EXPECT_EQ(two.find("returned")->get_u64(), 2u);
  EXPECT_EQ(two.find("query")->get_string(), "kettle");
  const json::Value& hit = two.find("results")->get_array()[0];
  EXPECT_EQ(hit.find("episode"), nullptr);
  EXPECT_NE(hit.find("snippet"), nullptr);
  EXPECT_NE(hit.find("title"), nullptr);
  auto three = call("search_context_memory", R"({"query":"kettle","limit":3,"include_episode":"false"})");
  EXPECT_FALSE(three.find("truncated")->get_bool());
  EXPECT_EQ(three.find("results")->get_array()[0].find("episode")->find("gist")->get_string(), "boiling");
  // "date" wins over the range, and the scope echoes all three.
  auto day = call("search_context_memory", R"({"query":"kettle","date":"2025-03-02","date_from":"2025-03-01"})");
  EXPECT_EQ(day.find("returned")->get_u64(), 1u);
  EXPECT_EQ(text(*day.find("scope")),
            R"({"date":"2025-03-02","date_from":"2025-03-01","date_to":null,"include_episode":true,"limit":20})");
  // Search words are never query syntax: an unbalanced quote searches for the word.
  EXPECT_EQ(call("search_context_memory", R"({"query":"\"kettle"})").find("returned")->get_u64(),
            call("search_context_memory", R"({"query":"kettle"})").find("returned")->get_u64());
  EXPECT_EQ(error("search_context_memory", R"({"query":"   "})").message, "missing argument: query");
}

TEST_F(McpTools, OpenQuestionBounds) {
  EXPECT_EQ(error("list_open_questions"), (ToolError{kServerError, "no Context Memory dates found"}));
  for (const char* d : {"2025-03-01", "2025-03-05", "2025-03-10"}) {
    auto r = db_test::episode(d, 9, 1);
    r.title = std::string("t") + d;
    r.open_questions_json = std::string(R"(["Why )") + d + R"(?"])";
    s.episode(r);
  }
  auto newest = call("list_open_questions");
  EXPECT_EQ(text(*newest.find("covered_dates")), R"(["2025-03-10"])");
  auto swapped = call("list_open_questions", R"({"date_from":"2025-03-10","date_to":"2025-03-01"})");
  EXPECT_EQ(swapped.find("date_from")->get_string(), "2025-03-01");
  EXPECT_EQ(swapped.find("date_to")->get_string(), "2025-03-10");
  EXPECT_EQ(text(*swapped.find("covered_dates")), R"(["2025-03-10","2025-03-05","2025-03-01"])");
  EXPECT_EQ(
      text(swapped.find("open_questions")->get_array()[0]),
      R"({"anchor_rank":1,"date":"2025-03-10","episode_title":"t2025-03-10","hour":9,"question":"Why 2025-03-10?"})");
  EXPECT_EQ(text(*call("list_open_questions", R"({"date_to":"2025-03-04"})").find("covered_dates")),
            R"(["2025-03-01"])");
  EXPECT_EQ(call("list_open_questions", R"({"date_from":"2025-03-05"})").find("date_to")->get_string(), "2025-03-10");
  auto outside = call("list_open_questions", R"({"date_from":"2026-01-01","date_to":"2026-02-01"})");
  EXPECT_EQ(text(*outside.find("covered_dates")), "[]");
  EXPECT_EQ(text(*outside.find("open_questions")), "[]");
}

TEST_F(McpTools, Dossier) {
  EXPECT_EQ(text(call("get_user_dossier")), R"({"profile":{},"recent_days":[]})");
  ASSERT_TRUE(storage::update_user_profile([](UserProfile& p) {
    p.name = "  Ada ";
    p.role = " ";
    p.work_hours_start = 9;  // without an end: no "work_hours"
    p.main_tasks = std::vector<std::string>{};
  }));
  ASSERT_TRUE(analytics_db::save_daily_summary(s.conn(), "2025-03-01", R"(["Wrote code"])", "not json", 3, std::nullopt,
                                               std::nullopt));
  ASSERT_TRUE(analytics_db::save_daily_summary(s.conn(), "2025-03-02", R"(["Read"])", R"({"title":"Reader"})", 2,
                                               std::nullopt, std::nullopt));
  auto d = structured(raw(R"({"name":"get_user_dossier"})"));
  EXPECT_EQ(text(*d.find("profile")), R"({"name":"Ada"})");
  const auto& days = d.find("recent_days")->get_array();
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].find("date")->get_string(), "2025-03-02");
  EXPECT_EQ(text(*days[0].find("archetype")), R"({"title":"Reader"})");
  EXPECT_TRUE(days[1].find("archetype")->is_null());
  EXPECT_EQ(text(*days[1].find("bullets")), R"(["Wrote code"])");
}

TEST_F(McpTools, EntityMentionsMatchLiterally) {
  auto r = db_test::episode("2025-03-01", 10, 1);
  r.title = "t";
  r.entities_json =
      R"([{"name":"Project Phoenix","note":"n1"},{"name":"project phoenix v2"},{"name":"a_b"},{"name":"axb"},{"name":"50%"},{"name":"x\\y"}])";
  s.episode(r);
  auto exact = call("find_entity_mentions", R"({"name":"PROJECT PHOENIX"})");
  EXPECT_EQ(exact.find("returned")->get_u64(), 1u);
  EXPECT_EQ(text(exact.find("mentions")->get_array()[0]),
            R"({"anchor_rank":1,"date":"2025-03-01","hour":10,"note":"n1","title":"t"})");
  auto contains = call("find_entity_mentions", R"({"name":"phoenix","mode":"contains","limit":1})");
  EXPECT_TRUE(contains.find("truncated")->get_bool());
  EXPECT_EQ(call("find_entity_mentions", R"({"name":"phoenix","mode":"contains"})").find("returned")->get_u64(), 2u);
  for (const char* literal : {"a_b", "%", "x\\\\y"})
    EXPECT_EQ(call("find_entity_mentions", std::string(R"({"mode":"contains","name":")") + literal + "\"}")
                  .find("returned")
                  ->get_u64(),
              1u)
        << literal;
  EXPECT_EQ(error("find_entity_mentions", R"({"name":"x","mode":"Exact"})"),
            (ToolError{kInvalidParams, "unknown mode: Exact"}));
}

TEST_F(McpTools, EntityProfilesAndTopEntities) {
  s.entity("Project Phoenix", "project", 5, 0, R"([{"text":"f"}])", "{broken", {"Firebird"});
  s.entity("Kettle", "tool", 9, 1'740'873'600);  // 2025-03-02T00:00:00Z
  auto p = call("get_entity_profile", R"({"name":"bird","mode":"contains"})");
  EXPECT_EQ(p.find("canonical_name")->get_string(), "Project Phoenix");
  EXPECT_EQ(p.find("last_updated")->get_string(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(p.find("last_updated_unix")->get_u64(), 0u);
  EXPECT_EQ(text(*p.find("related_entities")), "[]");
  EXPECT_EQ(text(*p.find("aliases")), R"(["Firebird"])");
  EXPECT_EQ(text(call("get_entity_profile", R"({"name":"Nope"})")), R"({"found":false,"mode":"exact","name":"Nope"})");
  EXPECT_EQ(rfc3339_or_empty(253'402'300'800), "");

  auto by_seconds = call("list_top_entities", R"({"since":"1740873600"})");
  auto by_date = call("list_top_entities", R"({"since":"2025-03-02"})");
  EXPECT_EQ(by_seconds.find("returned")->get_u64(), 1u);
  EXPECT_EQ(text(*by_seconds.find("entities")), text(*by_date.find("entities")));
  EXPECT_EQ(by_date.find("since_unix")->get_u64(), 1'740'873'600u);
  auto all = call("list_top_entities");
  EXPECT_TRUE(all.find("since_unix")->is_null());
  EXPECT_EQ(all.find("returned")->get_u64(), 2u);
  EXPECT_EQ(
      text(all.find("entities")->get_array()[0]),
      R"({"canonical_name":"Kettle","entity_type":"tool","last_updated":"2025-03-02T00:00:00Z","last_updated_unix":1740873600,"sources_count":9})");
  EXPECT_EQ(call("list_top_entities", R"({"type":"person"})").find("returned")->get_u64(), 0u);
}

// A date in another form is refused with the argument's name and the form it takes, so a model
// can tell a bad form from a day without data; absent, null and blank still mean no bound.
TEST_F(McpTools, DateArgumentsAreChecked) {
  ep("2025-03-01", 10, 1, "kettle");
  const std::string form = "expected a date as YYYY-MM-DD, got ";
  struct Case {
    const char* tool;
    const char* args;
    std::string error;  // empty: answered
  } cases[] = {
      {"search_context_memory", R"({"query":"kettle","date":"01/03/2025"})",
       "invalid argument: date: " + form + R"("01/03/2025")"},
      {"search_context_memory", R"({"query":"kettle","date_from":"last week"})",
       "invalid argument: date_from: " + form + R"("last week")"},
      {"search_context_memory", R"({"query":"kettle","date_to":20250301})",
       "invalid argument: date_to: " + form + "a number"},
      {"search_context_memory", R"({"query":"kettle","date":" ","date_from":null})", ""},
      {"get_day_context", R"({"date":"2025-02-30"})", "invalid argument: date: " + form + R"("2025-02-30")"},
      {"get_day_context", R"({"date":"  "})", "missing argument: date"},
      {"get_episode", R"({"date":"2025-3-1","hour":1,"anchor_rank":1})",
       "invalid argument: date: " + form + R"("2025-3-1")"},
      {"list_open_questions", R"({"date_from":"2025-03-01","date_to":"March"})",
       "invalid argument: date_to: " + form + R"("March")"},
      {"list_open_questions", R"({"date_from":"2025-03-01"})", ""},
      {"list_top_entities", R"({"since":"yesterday"})",
       R"(invalid argument: since: expected YYYY-MM-DD or Unix seconds as a string, got "yesterday")"},
      {"list_top_entities", R"({"since":1740873600})",
       "invalid argument: since: expected YYYY-MM-DD or Unix seconds as a string, got a number"},
  };
  for (const auto& c : cases) {
    auto r = raw(std::string(R"({"name":")") + c.tool + R"(","arguments":)" + c.args + "}");
    if (c.error.empty())
      EXPECT_TRUE(r) << c.tool << " " << c.args << ": " << (r ? "" : r.error().message);
    else
      EXPECT_EQ(r ? ToolError{} : r.error(), (ToolError{kInvalidParams, c.error})) << c.tool << " " << c.args;
  }
}

TEST_F(McpTools, DatabaseFailuresAndTheTimeLimit) {
  ToolEnv env = s.env();
  env.deadline = std::chrono::milliseconds(0);
  auto slow = dispatch_tool_call(parse(R"({"name":"list_dates"})"), env);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().code, kServerError);
  EXPECT_NE(slow.error().message.find("took longer than 0 ms"), std::string::npos) << slow.error().message;
  // An unreadable database comes before the mode test.
  env = s.env();
  env.data_dir = env.data_dir / "missing" / "deeper";
  std::filesystem::create_directories(env.data_dir);
  test_support::write_file(env.data_dir / "analytics.db", std::string(4096, 'x'));
  auto broken = dispatch_tool_call(parse(R"({"name":"get_entity_profile","arguments":{"name":"x","mode":"Bad"}})"),
                                   env);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, kServerError);
}

}  // namespace
}  // namespace app_lib::mcp_server
