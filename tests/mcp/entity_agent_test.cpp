// The entity agent against a fake chat server: the tool loop, streamed tool calls, the final
// answer, and the texts of the progress messages.
#include "mcp/entity_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "account/auth.h"
#include "analytics/llm/config.h"
#include "mcp/tools.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace {

using namespace app_lib;
using json::Array;
using json::Object;
using json::Value;
using test_support::Answer;
using test_support::ScopedEnv;
namespace config = analytics::llm::config;
namespace ea = entity_agent;

std::string sse_event(const Value& delta) {
  return "data: " + json::to_text(Value(Object{{"choices", Array{Object{{"delta", delta}}}}})) + "\n\n";
}
std::string content(const std::string& text) { return sse_event(Object{{"content", text}}); }
std::string calls(Array list) { return sse_event(Object{{"tool_calls", std::move(list)}}); }
Value call(std::optional<int> index, std::optional<std::string> id, std::optional<std::string> name,
           std::optional<std::string> args) {
  Object c, fn;
  if (index) c.insert_or_assign("index", *index);
  if (id) c.insert_or_assign("id", *id);
  if (name) fn.insert_or_assign("name", *name);
  if (args) fn.insert_or_assign("arguments", *args);
  c.insert_or_assign("function", std::move(fn));
  return c;
}
Answer sse(std::vector<std::string> pieces) { return Answer::streamed(std::move(pieces), false, "text/event-stream"); }

class EntityAgent : public ::testing::Test {
 protected:
  EntityAgent() {
    deps.ctx.secrets = &keychain_scope.deps;
    // A data folder that cannot exist (its parent is a file): the data range cannot be read.
    test_support::write_file(home / "plain_file", "x");
    deps.tools.data_dir = home / "plain_file" / "data";
    deps.tools.keys = keys;
    deps.dispatch = [this](const Value& params, const mcp_server::ToolEnv&) -> mcp_server::ToolRes<Value> {
      const std::string name = params.find("name")->get_string();
      dispatched.push_back(name + " " + json::to_text(*params.find("arguments")));
      if (name == "get_entity_profile") return unexpected(mcp_server::ToolError{-32000, ""});
      return Value(Object{{"structuredContent", Object{{"returned", 1}, {"truncated", true}}}});
    };
    EXPECT_TRUE(auth::set_llm_api_key("k-own", deps.ctx));
    EXPECT_TRUE(storage::update_settings([&](AppSettings& s) {
      s.llm = LlmSettings{backend.url() + "/v1", "m1", std::nullopt};
      s.mcp_writes_enabled = true;
    }));
  }
  Result<void, std::string> ask(const std::string& question = "What is Rust?") {
    got.clear();
    ea::Question q{Value(Object{{"name", "Rust"}}), {Value(Object{{"name", "Tokio"}})}, question, "screen"};
    return ea::run([this](const Value& m) { got.push_back(json::to_text(m)); }, q, deps);
  }
  std::vector<Value> bodies() {
    std::vector<Value> out;
    for (const auto& r : backend.received("/v1/chat/completions")) out.push_back(*json::parse_value(r.body));
    return out;
  }

  test_support::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv key_env{config::kEnvKey, std::nullopt};
  ScopedEnv url_env{config::kEnvUrl, std::nullopt};
  ScopedEnv model_env{config::kEnvModel, std::nullopt};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  db_test::FakeKeys keys;
  ea::Deps deps;
  std::vector<std::string> got;
  std::vector<std::string> dispatched;
};

TEST_F(EntityAgent, AnswersAtOnceWithReadToolsOnly) {
  const std::string a = content("Rust is a \xD0\x96"), b = content("ok");
  const std::size_t cut = a.find("\xD0\x96") + 1;
  backend.script("/v1/chat/completions", sse({a.substr(0, cut), a.substr(cut) + b, "data: [DONE]\n\n"}));
  ASSERT_TRUE(ask());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"text":"reading memory","type":"status"})",
                                           "{\"text\":\"Rust is a \xD0\x96\",\"type\":\"chunk\"}",
                                           R"({"text":"ok","type":"chunk"})", R"({"type":"done"})"}));
  const auto body = bodies().at(0);
  EXPECT_EQ(body.find("tool_choice")->get_string(), "auto");
  EXPECT_EQ(*body.find("max_tokens")->as_u64(), 6000u);
  const auto& tools = body.find("tools")->get_array();
  // Writes are on, yet only the read tools are offered.
  std::vector<std::string> offered, read;
  for (const auto& t : tools) offered.push_back(t.find("function")->find("name")->get_string());
  for (const auto& s : mcp_server::read_tool_specs()) read.push_back(s.find("name")->get_string());
  EXPECT_EQ(offered, read);
  const auto& messages = body.find("messages")->get_array();
  EXPECT_TRUE(messages[0].find("content")->get_string().starts_with(
      "You are Tallowen's local memory agent inside the desktop app."));
  EXPECT_NE(messages[0].find("content")->get_string().find("Available memory dates: unknown (range lookup failed)."),
            std::string::npos)
      << messages[0].find("content")->get_string();
  // The agent says so in the words it is given, after trying the other tools.
  EXPECT_NE(messages[0].find("content")->get_string().find(
                "get_recent_context when there is no clear keyword. Only then state \"no data found\"."),
            std::string::npos);
  EXPECT_EQ(
      messages[1].find("content")->get_string(),
      "Selected entity:\n{\n  \"name\": \"Rust\"\n}\n\nDetected entities:\n[\n  {\n    \"name\": \"Tokio\"\n  }\n]"
      "\n\nUser question:\nWhat is Rust?\n\nCurrent screen/page context:\nscreen");
}

TEST_F(EntityAgent, StreamedToolCallsRunInIndexOrderAndErrorsGoBackToTheModel) {
  backend.script(
      "/v1/chat/completions",
      sse({content("Let me look. "),
           calls(Array{call(1, "c-b", "list_dates", "{\"x\""),
                       call(0, std::nullopt, "search_context_memory", "{\"query\":")}),
           calls(Array{call(1, std::nullopt, std::nullopt, ":1}"), call(0, std::nullopt, std::nullopt, "\"rust\"}")}),
           calls(Array{call(3, std::nullopt, std::nullopt, "{}")}),  // never named: dropped
           content("ignored in tool mode")}));
  // Without "index" the position in the delta's array is the key.
  backend.script("/v1/chat/completions",
                 sse({calls(Array{call(std::nullopt, "c-p", "get_entity_profile", "{}"),
                                  call(std::nullopt, "c-w", "upsert_entity", "{\"name\":\"x\"}"),
                                  call(std::nullopt, "c-m", "get_episode", "{oops")})}));
  backend.script("/v1/chat/completions", sse({content("Done.")}));
  ASSERT_TRUE(ask());
  EXPECT_EQ(dispatched, (std::vector<std::string>{"search_context_memory {\"query\":\"rust\"}", "list_dates {\"x\":1}",
                                                  "get_entity_profile {}"}));
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"({"text":"reading memory","type":"status"})", R"({"text":"Let me look. ","type":"chunk"})",
          R"({"label":"Listing available dates","name":"list_dates","type":"tool_start"})",
          "{\"label\":\"Searching memory: \xE2\x80\xA6\",\"name\":\"search_context_memory\",\"type\":\"tool_start\"}",
          R"({"label":"Search finished","name":"search_context_memory","summary":"1 result, more available","type":"tool_done"})",
          R"({"label":"Dates fetched","name":"list_dates","summary":"0 dates","type":"tool_done"})",
          "{\"label\":\"Looking up profile: \xE2\x80\xA6\",\"name\":\"get_entity_profile\",\"type\":\"tool_start\"}",
          R"({"label":"Running upsert_entity","name":"upsert_entity","type":"tool_start"})",
          R"({"label":"Opening a memory episode","name":"get_episode","type":"tool_start"})",
          "{\"label\":\"get_entity_profile \xC2\xB7 error\",\"name\":\"get_entity_profile\",\"summary\":\"tool error\",\"type\":\"tool_error\"}",
          "{\"label\":\"upsert_entity \xC2\xB7 error\",\"name\":\"upsert_entity\",\"summary\":\"unknown tool\",\"type\":\"tool_error\"}",
          "{\"label\":\"get_episode \xC2\xB7 malformed arguments\",\"name\":\"get_episode\",\"summary\":\"invalid JSON\",\"type\":\"tool_error\"}",
          R"({"text":"Done.","type":"chunk"})", R"({"type":"done"})"}));
  const auto b = bodies();
  ASSERT_EQ(b.size(), 3u);
  const auto& m2 = b[1].find("messages")->get_array();
  ASSERT_EQ(m2.size(), 5u);  // system, user, assistant, two tool results
  EXPECT_EQ(
      json::to_text(*m2[2].find("tool_calls")),
      R"([{"function":{"arguments":"{\"query\":\"rust\"}","name":"search_context_memory"},"id":"call_0","type":"function"},)"
      R"({"function":{"arguments":"{\"x\":1}","name":"list_dates"},"id":"c-b","type":"function"}])");
  EXPECT_TRUE(m2[2].find("content")->is_null());
  EXPECT_EQ(m2[4].find("tool_call_id")->get_string(), "c-b");
  EXPECT_EQ(m2[4].find("content")->get_string(), R"({"structuredContent":{"returned":1,"truncated":true}})");
  const auto& m3 = b[2].find("messages")->get_array();
  ASSERT_EQ(m3.size(), 9u);
  EXPECT_EQ(m3[6].find("content")->get_string(), R"({"error":{"code":-32000,"message":""}})");
  EXPECT_EQ(m3[7].find("content")->get_string(), R"({"error":{"code":-32602,"message":"unknown tool"}})");
  EXPECT_TRUE(m3[8].find("content")->get_string().starts_with(R"({"error":"invalid JSON in tool arguments: )"));
  EXPECT_TRUE(m3[8].find("content")->get_string().ends_with(R"(","raw_arguments":"{oops"})"));
}

TEST_F(EntityAgent, SixToolRoundsThenTheFinalAnswerWithoutTools) {
  std::atomic<int> n{0};
  backend.set_responder("/v1/chat/completions", [&](const test_support::Received&) {
    if (++n <= 6) return sse({calls(Array{call(0, std::nullopt, "list_dates", "{}")})});
    return sse({content("Summary.")});
  });
  ASSERT_TRUE(ask(""));
  const auto b = bodies();
  ASSERT_EQ(b.size(), 7u);
  EXPECT_FALSE(b[6].find("tools"));
  EXPECT_FALSE(b[6].find("tool_choice"));
  EXPECT_EQ(*b[6].find("max_tokens")->as_u64(), 6000u);
  const auto& last = b[6].find("messages")->get_array().back();
  EXPECT_EQ(last.find("content")->get_string(),
            "Now write the final answer. Do not call more tools. Be concise and cite memory context only when it was "
            "actually found.");
  EXPECT_NE(b[0].find("messages")
                ->get_array()[1]
                .find("content")
                ->get_string()
                .find("Explain what matters on the current screen and connect it to my local memory when useful."),
            std::string::npos);
  EXPECT_EQ(dispatched.size(), 6u);
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(
      got[got.size() - 3],
      R"({"label":"Search limit reached","name":"agent","summary":"Composing the answer from the context found so far.","type":"tool_done"})");
  EXPECT_EQ(got[got.size() - 2], R"({"text":"Summary.","type":"chunk"})");
  EXPECT_EQ(got.back(), R"({"type":"done"})");
}

TEST_F(EntityAgent, EmptyAnswersAndIncompleteCalls) {
  backend.script("/v1/chat/completions", sse({sse_event(Object{{"role", "assistant"}}), "data: [DONE]\n\n"}));
  ASSERT_TRUE(ask());
  EXPECT_EQ(got[1], R"({"text":"Could not compose an answer.","type":"chunk"})");

  backend.script("/v1/chat/completions", sse({calls(Array{call(0, "x", std::nullopt, "{}")})}));
  auto r = ask();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LLM selected tools but returned no complete tool calls");
  EXPECT_NE(got.back(), R"({"type":"done"})");

  backend.script("/v1/chat/completions", sse({"data: {oops\n"}));
  r = ask();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid LLM SSE JSON: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("; data: {oops")) << r.error();
}

TEST(EntityAgentTexts, DataRangeOfAnEmptyMemory) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "data");
  db_test::FakeKeys keys;
  EXPECT_EQ(ea::describe_data_range({dir / "data", keys}),
            "Available memory dates: none yet (no expanded episodes recorded).");
}

TEST(EntityAgentTexts, LabelsSummariesAndLogCuts) {
  EXPECT_EQ(ea::tool_start_label("search_context_memory", Object{}), "Searching memory: \xE2\x80\xA6");
  EXPECT_EQ(ea::tool_start_label("search_context_memory", Object{{"query", std::string(50, 'q')}}),
            "Searching memory: " + std::string(42, 'q'));
  EXPECT_EQ(ea::tool_start_label("get_entity_profile", Object{{"name", "Rust"}}), "Looking up profile: Rust");
  EXPECT_EQ(ea::tool_start_label("weird", Object{}), "Running weird");
  EXPECT_EQ(ea::tool_done_label("list_dates"), "Dates fetched");
  EXPECT_EQ(ea::tool_done_label("weird"), "weird");
  struct Case {
    std::string name;
    Value result;
    std::string summary;
  } cases[] = {
      {"list_dates", Object{{"structuredContent", Object{{"dates", Array{"2025-01-01"}}}}}, "1 date"},
      {"list_dates", Object{{"structuredContent", Object{{"dates", Array{}}}}}, "0 dates"},
      {"search_context_memory", Object{{"returned", 1}}, "1 result"},
      {"search_context_memory", Object{{"returned", 3}, {"truncated", true}}, "3 results, more available"},
      {"find_entity_mentions", Object{{"returned", "x"}}, "0 episodes"},
      {"get_entity_profile", Object{{"found", false}}, "profile not found"},
      {"get_entity_profile", Object{{"found", true}, {"sources_count", 1}}, "1 source"},
      {"get_recent_context", Object{{"episodes", Array{1, 2}}}, "2 episodes"},
      {"list_open_questions", Object{{"open_questions", Array{1}}}, "1 question"},
      {"list_top_entities", Object{{"entities", Array{1}}}, "1 entity"},
      {"get_episode", Object{}, "done"},
  };
  for (const auto& c : cases) EXPECT_EQ(ea::summarize_tool_result(c.name, c.result), c.summary) << c.name;
  EXPECT_EQ(ea::truncate_for_log("a\nb\xD0\x96"
                                 "cd",
                                 4),
            "a b\xD0\x96\xE2\x80\xA6");
  EXPECT_EQ(ea::truncate_for_log("abc", 3), "abc");
}

}  // namespace
