// Request bodies, reply readers and the transport of model calls, against the fake backend and a
// fake OpenAI-compatible endpoint serving the public chat-completions reply shape.
#include "analytics/llm/api.h"

#include <gtest/gtest.h>

#include <thread>

#include "account/auth.h"
#include "base/logging.h"
#include "account/keychain.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::analytics::llm;
using namespace app_lib::analytics::llm::api;
using config::Byok;
using config::LlmConfig;
using config::Proxied;
using test_support::Answer;
namespace replies = test_support::replies;

namespace {

LlmCallOptions opts(std::uint32_t max_tokens = 800, float temperature = 0.3f) {
  LlmCallOptions o;
  o.timeout = std::chrono::seconds(30);
  o.temperature = temperature;
  o.max_tokens = max_tokens;
  return o;
}

const Byok kByok{"https://own.test/v1", "gpt-test", "sk-1"};

// ---------------------------------------------------------------- bodies

TEST(LlmBodies, ByteExact) {
  const std::vector<json::Value> tools{
      json::Object{{"type", "function"},
                   {"function", json::Object{{"name", "lookup"}, {"parameters", json::Object{}}}}}};
  const std::vector<json::Value> messages{json::Object{{"role", "user"}, {"content", "hi"}}};
  struct Case {
    const char* name;
    json::Value body;
    const char* text;
  } cases[] = {
      {"proxy json", build_proxied_body("stage_a", "json", "sys", "usr", opts(800)),
       R"({"feature":"stage_a","max_tokens":800,"messages":[{"content":"sys","role":"system"},{"content":"usr","role":"user"}],"mode":"json","temperature":0.30000001192092896})"},
      {"own json, small max_tokens raised", build_byok_chat_body(kByok, "", "u", opts(800, 0.1f), true),
       R"({"max_tokens":6000,"messages":[{"content":"","role":"system"},{"content":"u","role":"user"}],"model":"gpt-test","response_format":{"type":"json_object"},"temperature":0.10000000149011612})"},
      {"own text", build_byok_chat_body(kByok, "s", "u", opts(8000), false),
       R"({"max_tokens":8000,"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"gpt-test","temperature":0.30000001192092896})"},
      {"proxy tools, none forced, empty list", build_proxied_tool_body("goal", messages, {}, opts(3000), std::nullopt),
       R"({"feature":"goal","max_tokens":3000,"messages":[{"content":"hi","role":"user"}],"mode":"tool","temperature":0.30000001192092896,"tools":[]})"},
      {"proxy tools, forced", build_proxied_tool_body("wiki", messages, tools, opts(500), "lookup"),
       R"({"extra":{"tool_choice":{"function":{"name":"lookup"},"type":"function"}},"feature":"wiki","max_tokens":500,"messages":[{"content":"hi","role":"user"}],"mode":"tool","temperature":0.30000001192092896,"tools":[{"function":{"name":"lookup","parameters":{}},"type":"function"}]})"},
      {"own tools, empty list", build_byok_tool_body(kByok, messages, {}, opts(3000), "lookup"),
       R"({"max_tokens":6000,"messages":[{"content":"hi","role":"user"}],"model":"gpt-test","temperature":0.30000001192092896})"},
      {"own tools, auto", build_byok_tool_body(kByok, messages, tools, opts(7000), std::nullopt),
       R"({"max_tokens":7000,"messages":[{"content":"hi","role":"user"}],"model":"gpt-test","temperature":0.30000001192092896,"tool_choice":"auto","tools":[{"function":{"name":"lookup","parameters":{}},"type":"function"}]})"},
      {"own tools, forced", build_byok_tool_body(kByok, messages, tools, opts(7000), "lookup"),
       R"({"max_tokens":7000,"messages":[{"content":"hi","role":"user"}],"model":"gpt-test","temperature":0.30000001192092896,"tool_choice":{"function":{"name":"lookup"},"type":"function"},"tools":[{"function":{"name":"lookup","parameters":{}},"type":"function"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(c.body), c.text) << c.name;
}

// ---------------------------------------------------------------- readers

TEST(LlmReaders, StatusMapping) {
  const std::string long_body(500, 'x');
  EXPECT_EQ(map_proxied_error(401, long_body), LlmError::not_authenticated(std::string(200, 'x')));
  EXPECT_EQ(map_proxied_error(403, "no"), LlmError::api_error(403, "no"));
  EXPECT_EQ(map_proxied_error(503, long_body), LlmError::transient(503, std::string(300, 'x')));
  EXPECT_EQ(map_proxied_error(429, "slow"), LlmError::transient(429, "slow"));
  EXPECT_EQ(map_byok_error(401, "bad key"), LlmError::api_error(401, "bad key"));
  EXPECT_EQ(map_byok_error(500, "x"), LlmError::transient(500, "x"));
  std::string multibyte;
  for (int i = 0; i < 900; ++i) multibyte += "\xc3\xa9";
  const LlmError not_found = map_proxied_error(404, multibyte);
  auto api = not_found.get_if<LlmError::ApiError>();
  ASSERT_TRUE(api);
  EXPECT_EQ(api->body.size(), 1600u);  // 800 characters of two bytes
  EXPECT_EQ(LlmError::api_error(400, multibyte).to_string().size(), std::string("LLM API 400: ").size() + 600);
}

TEST(LlmReaders, JsonWithCodeFences) {
  struct Case {
    std::string text;
    std::optional<std::string> json;  // nullopt: Parse
  } cases[] = {
      {"```json\n{\"a\":1}\n```", R"({"a":1})"},
      {"  ```\n[1,2]\n```  ", "[1,2]"},
      {"{\"a\":1}", R"({"a":1})"},
      {"\"just text\"", R"("just text")"},
      {"```JSON\n{\"a\":1}\n```", std::nullopt},
      {"sure! {\"a\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_json_strip_codeblocks(c.text);
    if (c.json) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(json::to_text(*r), *c.json);
    } else {
      ASSERT_FALSE(r) << c.text;
      auto* p = r.error().get_if<LlmError::Parse>();
      ASSERT_TRUE(p);
      EXPECT_TRUE(p->message.starts_with("LLM content is not JSON: ")) << p->message;
      EXPECT_TRUE(p->message.ends_with("; content: " + c.text)) << p->message;
    }
  }
}

TEST(LlmReaders, ContentAndToolCallReplies) {
  auto parse = [](const char* text) { return json::parse_value(text).value(); };
  EXPECT_EQ(extract_message_content(parse(R"({"choices":[{"message":{"content":""}}]})")).value(), "");
  EXPECT_EQ(extract_message_content(parse(R"({"choices":[]})")).error(), LlmError::parse("no content in LLM response"));
  EXPECT_EQ(extract_message_content(parse(R"({"choices":[{"message":{"role":"assistant"}}]})")).error(),
            LlmError::parse("no content in LLM response"));
  auto empty = extract_message_content(parse("{}"));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().get_if<LlmError::Parse>()->message.starts_with("missing choices/message: "));
  EXPECT_NE(empty.error().get_if<LlmError::Parse>()->message.find("choices"), std::string::npos);

  const char* one_bad =
      R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}},{"id":"c2","type":"function","function":{"name":"g","arguments":{}}}]}}]})";
  auto bad = parse_tool_call_response(parse(one_bad));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get_if<LlmError::Parse>()->message.starts_with("parse tool-call response: "));
  EXPECT_EQ(parse_tool_call_response(parse(R"({"choices":[]})")).error(),
            LlmError::parse("empty choices in tool-call response"));

  auto proxied = read_proxied_body(
      R"({"content":null,"tool_calls":[{"id":"c1","type":"x","function":{"name":"f","arguments":"{}"}},{"id":"c2"}]})");
  ASSERT_TRUE(proxied);
  auto calls = collect_tool_calls(*proxied->tool_calls);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(json::to_text(tool_calls_to_json(calls)),
            R"([{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}])");

  auto unreadable = read_proxied_body(R"({"usage":{"prompt_tokens":1}})");
  ASSERT_FALSE(unreadable);
  const std::string& msg = unreadable.error().get_if<LlmError::Parse>()->message;
  EXPECT_TRUE(msg.starts_with("invalid /llm/chat response: ")) << msg;
  EXPECT_TRUE(msg.ends_with(R"(; body: {"usage":{"prompt_tokens":1}})")) << msg;
  auto not_json = read_byok_body("<html>");
  EXPECT_TRUE(not_json.error().get_if<LlmError::Parse>()->message.starts_with("invalid response JSON: "));
}

// ---------------------------------------------------------------- transport

class LlmTransportTest : public ::testing::Test {
 protected:
  LlmTransportTest() {
    auto saved = storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); });
    if (!saved) throw std::runtime_error(saved.error().to_string());
    ctx.net.clock = &clock;
    ctx.secrets = &keychain_scope.deps;
  }
  LlmConfig proxy(std::string jwt = "jwt-1") const { return LlmConfig(Proxied{backend.url() + "//", std::move(jwt)}); }
  LlmConfig own() const { return LlmConfig(Byok{backend.url() + "/v1", "gpt-test", "sk-own"}); }
  void signed_in() { ASSERT_TRUE(auth::save_tokens("jwt-1", "rt-SECRET-1", 3600, ctx)); }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  VirtualClock clock{VirtualClock::Options{.auto_advance = true}};
  auth::Context ctx;
};

TEST_F(LlmTransportTest, TransientFailuresAreRetriedWithDoublingPauses) {
  backend.script("/llm/chat", Answer::json(503, "busy"));
  backend.script("/llm/chat", Answer::json(503, "busy"));
  backend.script("/llm/chat", Answer::json(200, replies::proxied("```json\n{\"ok\":true}\n```")));
  log::Capture cap;
  auto r = call_json(proxy(), "stage_a", "s", "u", opts(), ctx);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(json::to_text(*r), R"({"ok":true})");
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(3));
  auto lines = cap.find(log::Level::warn, "[llm]", "app_lib::analytics::llm::retry");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "[llm] transient error (attempt 1/5): LLM transient error (503): busy; sleeping 1s");
  EXPECT_EQ(lines[1].message, "[llm] transient error (attempt 2/5): LLM transient error (503): busy; sleeping 2s");
  auto got = backend.received("/llm/chat");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer jwt-1");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body, json::to_text(build_proxied_body("stage_a", "json", "s", "u", opts())));
}

TEST_F(LlmTransportTest, RetryLimitsAndPauses) {
  backend.set_fallback("/chat/completions", Answer::json(500, "down"));
  log::Capture cap;
  auto r = call_text(LlmConfig(Byok{backend.url(), "m", "k"}), "f", "s", "u", opts(), ctx);
  EXPECT_EQ(r.error(), LlmError::transient(500, "down"));
  EXPECT_EQ(backend.count("/chat/completions"), 5u);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(1 + 2 + 4 + 8));
  EXPECT_EQ(cap.find(log::Level::warn, "[llm] transient error").size(), 4u);

  LlmCallOptions none = opts();
  none.retry.max_attempts = 0;
  EXPECT_EQ(call_text(own(), "f", "s", "u", none, ctx).error(),
            LlmError::transient(std::nullopt, "all attempts exhausted"));
  EXPECT_EQ(backend.count("/v1/chat/completions"), 0u);

  cap.clear();
  backend.script("/v1/chat/completions", Answer::json(502, "x"));
  backend.script("/v1/chat/completions", Answer::json(200, replies::chat_completion("fine")));
  LlmCallOptions half = opts();
  half.retry.initial_delay = std::chrono::milliseconds(500);
  const auto before = clock.elapsed();
  EXPECT_EQ(call_text(own(), "f", "s", "u", half, ctx).value(), "fine");
  EXPECT_EQ(clock.elapsed() - before, std::chrono::milliseconds(500));
  EXPECT_TRUE(cap.contains(log::Level::warn, "sleeping 0s"));
}

TEST_F(LlmTransportTest, ProxyUnauthorizedRefreshesOnceAndRepeatsTheSeries) {
  signed_in();
  backend.script("/llm/chat", Answer::json(401, "expired"));
  backend.script("/auth/refresh", Answer::json(200, R"({"access_token":"jwt-2","refresh_token":"r2"})"));
  backend.script("/llm/chat", Answer::json(500, "x"));
  backend.script("/llm/chat", Answer::json(200, replies::proxied("hello")));
  auto r = call_text(proxy(), "f", "s", "u", opts(), ctx);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "hello");
  auto got = backend.received("/llm/chat");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer jwt-1");
  EXPECT_EQ(got[1].header("Authorization"), "Bearer jwt-2");
  EXPECT_EQ(got[2].header("Authorization"), "Bearer jwt-2");
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(1));  // no pause before the refresh

  // A second 401 after the refresh is final.
  backend.script("/llm/chat", Answer::json(401, "no"));
  backend.script("/auth/refresh", Answer::json(200, R"({"access_token":"jwt-3","refresh_token":"r3"})"));
  backend.script("/llm/chat", Answer::json(401, "still no"));
  EXPECT_EQ(call_text(proxy(), "f", "s", "u", opts(), ctx).error(), LlmError::not_authenticated("still no"));
  EXPECT_EQ(backend.count("/auth/refresh"), 2u);

  // Refresh refused: one warning, the first error.
  backend.script("/llm/chat", Answer::json(401, "first"));
  backend.script("/auth/refresh", Answer::json(401, "{}"));
  log::Capture cap;
  EXPECT_EQ(call_text(proxy(), "f", "s", "u", opts(), ctx).error(), LlmError::not_authenticated("first"));
  auto lines = cap.find(log::Level::warn, "[llm] refresh-on-401 failed: ", "app_lib::analytics::llm::api");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[llm] refresh-on-401 failed: Your session has expired. Sign in again.");
}

TEST_F(LlmTransportTest, OwnEndpointRefusalsAreFinal) {
  signed_in();
  for (int status : {401, 404}) {
    backend.script("/v1/chat/completions", Answer::json(status, "nope"));
    EXPECT_EQ(call_json(own(), "f", "s", "u", opts(), ctx).error(), LlmError::api_error(status, "nope"));
  }
  EXPECT_EQ(backend.count("/v1/chat/completions"), 2u);
  EXPECT_EQ(backend.count("/auth/refresh"), 0u);
  auto got = backend.received("/v1/chat/completions");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer sk-own");
  EXPECT_EQ(got[0].body, json::to_text(build_byok_chat_body(Byok{"", "gpt-test", ""}, "s", "u", opts(), true)));
}

TEST_F(LlmTransportTest, NullContentByMode) {
  backend.set_fallback("/llm/chat", Answer::json(200, replies::proxied(std::nullopt, {{"c1", "f", R"({"a":1})"}})));
  EXPECT_EQ(call_json(proxy(), "f", "s", "u", opts(), ctx).error(),
            LlmError::parse("proxied response: content is null"));
  EXPECT_EQ(call_text(proxy(), "f", "s", "u", opts(), ctx).error(),
            LlmError::parse("proxied response: content is null"));
  auto tools = tool_call_request(proxy(), "f", {}, {}, opts(), std::nullopt, ctx);
  ASSERT_TRUE(tools);
  EXPECT_FALSE(tools->content);
  ASSERT_EQ(tools->tool_calls.size(), 1u);
  EXPECT_EQ(tools->tool_calls[0].function.arguments, R"({"a":1})");
}

TEST_F(LlmTransportTest, PublicChatCompletionShapesParse) {
  backend.script("/v1/chat/completions", Answer::json(200, replies::chat_completion("plain answer")));
  EXPECT_EQ(call_text(own(), "f", "s", "u", opts(), ctx).value(), "plain answer");

  backend.script("/v1/chat/completions",
                 Answer::json(200, replies::chat_completion_tools(std::nullopt, {{"call_1", "lookup", R"({"q":"x"})"},
                                                                                 {"call_2", "save", "{}"}})));
  const std::vector<json::Value> tools{
      json::Object{{"type", "function"}, {"function", json::Object{{"name", "lookup"}}}}};
  auto r = chat_with_tools(own(), "f", {json::Object{{"role", "user"}, {"content", "hi"}}}, tools, std::nullopt, opts(),
                           ctx);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->tool_calls.size(), 2u);
  EXPECT_EQ(r->tool_calls[0], (ToolCall{"call_1", "function", {"lookup", R"({"q":"x"})"}}));
  EXPECT_FALSE(r->content);

  // A streamed reply: chunks assembled the way the streaming clients put them together.
  backend.script("/v1/chat/completions", [] {
    Answer a = Answer::json(200,
                            replies::chat_completion_stream({"Hel", "lo"}, {{"call_9", "lookup", R"({"q":"y"})"}}));
    a.content_type = "text/event-stream";
    return a;
  }());
  http::Request req;
  req.method = "POST";
  req.url = backend.url() + "/v1/chat/completions";
  auto stream = http::shared_client().send(req, CancellationToken::none());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->content_type, "text/event-stream");
  std::string content;
  std::vector<PartialToolCall> partial;
  bool done = false;
  std::string_view rest = stream->body;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.starts_with("data: ")) continue;
    line.remove_prefix(6);
    if (line == "[DONE]") {
      done = true;
      break;
    }
    auto chunk = json::parse_value(line);
    ASSERT_TRUE(chunk) << line;
    const json::Value& delta = *chunk->find("choices")->get_array()[0].find("delta");
    if (auto* c = delta.find("content"); c && c->is_string()) content += c->get_string();
    if (auto* calls = delta.find("tool_calls"))
      for (const auto& item : calls->get_array()) {
        std::size_t i = item.find("index")->get_u64();
        if (partial.size() <= i) partial.resize(i + 1);
        if (auto* id = item.find("id")) partial[i].id = id->get_string();
        if (auto* fn = item.find("function")) {
          if (auto* n = fn->find("name")) partial[i].name = n->get_string();
          if (auto* a = fn->find("arguments")) partial[i].arguments += a->get_string();
        }
      }
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(content, "Hello");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(make_tool_call_id(0, partial[0]), (ToolCall{"call_9", "function", {"lookup", R"({"q":"y"})"}}));
}

TEST_F(LlmTransportTest, ServerThatNeverAnswersTimesOut) {
  backend.set_fallback("/llm/chat", Answer::hang());
  LlmCallOptions o = opts();
  o.timeout = std::chrono::milliseconds(300);
  o.retry.max_attempts = 2;
  auto r = call_text(proxy(), "f", "s", "u", o, ctx);
  ASSERT_FALSE(r);
  auto* t = r.error().get_if<LlmError::Transient>();
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->status);
  // The client gives up on its own clock; the server may dispatch the second request later.
  EXPECT_TRUE(backend.wait_for("/llm/chat", 2));
  EXPECT_EQ(backend.count("/llm/chat"), 2u);
}

TEST_F(LlmTransportTest, AbandonedCallStopsItsRequest) {
  backend.set_fallback("/llm/chat", Answer::hang());
  auth::Context c = ctx;
  c.net.cancel = CancellationToken();
  std::thread canceller([&] {
    backend.wait_for("/llm/chat", 1);
    c.net.cancel.cancel();
  });
  EXPECT_THROW((void)call_text(proxy(), "f", "s", "u", opts(), c), TaskCancelled);
  canceller.join();
  EXPECT_EQ(backend.count("/llm/chat"), 1u);
}

TEST_F(LlmTransportTest, CredentialsAreNotSentOverPlainHttpToOtherHosts) {
  auto r = call_text(LlmConfig(Byok{"http://models.example.test/v1", "m", "sk-secret"}), "f", "s", "u", opts(), ctx);
  ASSERT_FALSE(r);
  auto* api = r.error().get_if<LlmError::ApiError>();
  ASSERT_TRUE(api);
  EXPECT_NE(api->body.find("refusing to send credentials"), std::string::npos);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(0));
  EXPECT_FALSE(call_text(LlmConfig(Proxied{"http://backend.example.test", "jwt"}), "f", "s", "u", opts(), ctx));
}

TEST_F(LlmTransportTest, NothingSecretIsLogged) {
  signed_in();
  backend.script("/llm/chat", Answer::json(503, "busy"));
  backend.script("/llm/chat", Answer::json(401, "expired"));
  backend.script("/auth/refresh", Answer::json(500, "{}"));
  backend.script("/auth/refresh", Answer::json(200, R"({"access_token":"jwt-NEW","refresh_token":"r-NEW"})"));
  backend.script("/llm/chat", Answer::json(200, replies::proxied("ok")));
  log::Capture cap;
  ASSERT_TRUE(call_text(proxy(), "f", "SYSTEM-TEXT", "USER-TEXT", opts(), ctx));
  ASSERT_GE(cap.lines().size(), 2u);
  for (const auto& line : cap.lines())
    for (const char* secret : {"jwt-1", "jwt-NEW", "rt-SECRET-1", "r-NEW", "SYSTEM-TEXT", "USER-TEXT"})
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

}  // namespace
