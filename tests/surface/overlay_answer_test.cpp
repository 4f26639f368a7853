// The quick-ask answer against the fake backend: request content, both transports, the event
// stream read across network chunks, and the error texts.
#include "surface/overlay_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/auth.h"
#include "account/keychain.h"
#include "analytics/llm/config.h"
#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::overlay;
using test_support::Answer;
using test_support::ScopedEnv;
namespace replies = test_support::replies;
namespace config = app_lib::analytics::llm::config;

namespace {

std::string event(const std::string& content) {
  return "data: " +
         json::to_text(json::Value(
             json::Object{{"choices", json::Array{json::Object{{"delta", json::Object{{"content", content}}}}}}})) +
         "\n\n";
}

Answer sse(std::vector<std::string> pieces) { return Answer::streamed(std::move(pieces), false, "text/event-stream"); }

class OverlayAnswerTest : public ::testing::Test {
 protected:
  OverlayAnswerTest() { ctx.secrets = &keychain_scope.deps; }

  // The own endpoint at the fake backend's /v1.
  void own_endpoint(const std::string& url, const std::string& model = "m1") {
    ASSERT_TRUE(auth::set_llm_api_key("k-own", ctx));
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.llm = LlmSettings{url, model, std::nullopt}; }));
  }
  void proxied(const std::string& backend_url) {
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = backend_url; }));
    ASSERT_TRUE(keychain::update_secrets(keychain_scope.deps, [&](keychain::Secrets& s) {
      s.access_token = "jwt-1";
      s.refresh_token = "r1";
      s.token_expires_at = system_clock().unix_seconds() + 3600;
      return true;
    }));
  }
  // Runs the call; the page's messages as JSON texts.
  Result<void, std::string> ask(const std::string& question, const std::string& ocr) {
    got.clear();
    return stream_overlay_answer([this](const json::Value& m) { got.push_back(json::to_text(m)); }, question, ocr, ctx);
  }
  static std::string chunk(const std::string& t) { return json::to_text(chunk_message(t)); }
  const std::string done = R"({"type":"done"})";

  test_support::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv key_env{config::kEnvKey, std::nullopt};
  ScopedEnv url_env{config::kEnvUrl, std::nullopt};
  ScopedEnv model_env{config::kEnvModel, std::nullopt};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  auth::Context ctx;
  std::vector<std::string> got;
};

TEST_F(OverlayAnswerTest, OwnEndpointStreamsChunksInOrderJoiningLinesAndCharactersSplitBetweenReads) {
  own_endpoint(backend.url() + "/v1");
  const std::string a = event("Hel"), b = event("lo, caf\xc3\xa9");
  const std::size_t cut = b.find("\xc3\xa9") + 1;  // inside the two bytes of "é"
  backend.script("/v1/chat/completions",
                 sse({a.substr(0, 9), a.substr(9) + b.substr(0, cut), b.substr(cut), event(""), "data: [DONE]\n\n"}));
  ASSERT_TRUE(ask("What is this?", "")) << "";
  EXPECT_EQ(got, (std::vector<std::string>{chunk("Hel"), chunk("lo, caf\xc3\xa9"), done}));

  auto req = backend.received("/v1/chat/completions");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "POST");
  EXPECT_EQ(req[0].header("Authorization"), "Bearer k-own");
  auto body = json::parse_value(req[0].body).value();
  EXPECT_EQ(body.find("model")->get_string(), "m1");
  EXPECT_TRUE(body.find("stream")->get_bool());
  const auto& msgs = body.find("messages")->get_array();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].find("role")->get_string(), "system");
  // No profile: the bare prompt. No screen text: the bare question.
  EXPECT_EQ(msgs[0].find("content")->get_string(), std::string(kSystemPrompt));
  EXPECT_EQ(kSystemPrompt.size(), 163u);
  EXPECT_EQ(msgs[1].find("role")->get_string(), "user");
  EXPECT_EQ(msgs[1].find("content")->get_string(), "What is this?");
}

TEST_F(OverlayAnswerTest, StreamEndings) {
  own_endpoint(backend.url() + "/v1");
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> want_chunks;
  };
  const Case cases[] = {
      {"the terminator ends at once", {event("a"), "data: [DONE]\n", event("b")}, {"a"}},
      {"a terminator without the space is no terminator", {event("a"), "data:[DONE]\n", event("b")}, {"a", "b"}},
      {"a last line without a line feed is dropped",
       {event("a"), "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"},
       {"a"}},
      {"lines that are not answer text are skipped",
       {": keep-alive\n", "event: x\n", "data: not json\n", "data: {\"choices\":[]}\n",
        "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n",
        "  data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}  \r\n"},
       {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.script("/v1/chat/completions", sse(c.pieces));
    ASSERT_TRUE(ask("q", "screen"));
    std::vector<std::string> want;
    for (const auto& t : c.want_chunks) want.push_back(chunk(t));
    want.push_back(done);
    EXPECT_EQ(got, want);
  }
}

TEST_F(OverlayAnswerTest, ProxyRequestAndItsWholeJsonReply) {
  proxied(backend.url() + "//");
  ASSERT_TRUE(storage::save_user_profile([] {
    UserProfile p;
    p.role = "Engineer";
    return p;
  }()));
  backend.script("/llm/chat", Answer::json(200, replies::proxied("The answer.")));
  ASSERT_TRUE(ask("Why?", "line one"));
  EXPECT_EQ(got, (std::vector<std::string>{chunk("The answer."), done}));

  auto req = backend.received("/llm/chat");  // one "/" whatever the address ended with
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].header("Authorization"), "Bearer jwt-1");
  auto body = json::parse_value(req[0].body).value();
  EXPECT_EQ(json::to_text(*body.find("extra")), "{}");
  EXPECT_EQ(body.find("stream"), nullptr);
  const auto& msgs = body.find("messages")->get_array();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].find("content")->get_string(), std::string(kSystemPrompt) + "\n\nUser profile:\nRole: Engineer");
  EXPECT_EQ(msgs[1].find("content")->get_string(), "Why?\n\n---\nOn-screen text (OCR):\nline one");

  // The proxy streaming events is read as a stream too.
  backend.script("/llm/chat", sse({event("x"), "data: [DONE]\n\n"}));
  ASSERT_TRUE(ask("q", ""));
  EXPECT_EQ(got, (std::vector<std::string>{chunk("x"), done}));
}

TEST_F(OverlayAnswerTest, OwnEndpointWholeRepliesAndBodiesThatAreNoAnswer) {
  own_endpoint(backend.url() + "/v1//");
  backend.script("/v1/chat/completions", Answer::json(200, replies::chat_completion("Whole.")));
  ASSERT_TRUE(ask("q", ""));
  EXPECT_EQ(got, (std::vector<std::string>{chunk("Whole."), done}));

  backend.script("/v1/chat/completions", Answer::text(200, "oops"));
  auto r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("LLM parse error: ")) << r.error();
  EXPECT_TRUE(got.empty());
}

TEST_F(OverlayAnswerTest, FailuresSendNothingAndReplyTheirText) {
  // A status that is not success: its line and the body, no second try.
  own_endpoint(backend.url() + "/v1");
  backend.script("/v1/chat/completions", Answer::json(401, R"({"error":"bad key"})"));
  auto r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(Server error 401 Unauthorized — {"error":"bad key"})");
  EXPECT_EQ(backend.count("/v1/chat/completions"), 1u);
  backend.script("/v1/chat/completions", Answer::json(599, "x"));
  EXPECT_EQ(ask("q", "").error(), "Server error 599 <unknown status code> — x");

  // A stream broken mid-way: its read error, no done.
  Answer cut = sse({event("a"), event("b"), event("c")});
  cut.cut_after = 1;
  backend.script("/v1/chat/completions", cut);
  r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(got, (std::vector<std::string>{chunk("a")}));

  // An own key without a model: the configuration's message, before any request.
  const std::size_t before = backend.received().size();
  own_endpoint(backend.url() + "/v1", "");
  r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("BYOK is not fully configured")) << r.error();
  EXPECT_EQ(backend.received().size(), before);

  // A key never goes over plain http to another host.
  test_support::FakeBackend elsewhere("127.0.0.2");
  own_endpoint(elsewhere.url() + "/v1");
  r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot reach the server: ")) << r.error();
  EXPECT_TRUE(elsewhere.received().empty());

  // Nobody listening.
  own_endpoint("http://127.0.0.1:1/v1");
  r = ask("q", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot reach the server: ")) << r.error();
  EXPECT_TRUE(got.empty());
}

TEST(AnswerStreamReader, FeedsOfAnySize) {
  const std::string stream = event("one") + event("two") + "data: [DONE]\n\n";
  for (std::size_t step : {1u, 2u, 7u, 1000u}) {
    SCOPED_TRACE(step);
    AnswerStreamReader r;
    std::string text;
    bool done = false;
    for (std::size_t at = 0; at < stream.size() && !done; at += step)
      done = r.feed(std::string_view(stream).substr(at, step), [&](std::string t) { text += t; }).value();
    EXPECT_TRUE(done);
    EXPECT_EQ(text, "onetwo");
  }
}

// A reply that never ends its line is not kept whole in memory.
TEST(AnswerStreamReader, ALinePastTheBoundIsAnError) {
  AnswerStreamReader r;
  std::string text;
  auto fed = r.feed("data: " + std::string(analytics::llm::chat_stream::kMaxLineBytes, 'x'),
                    [&](std::string t) { text += t; });
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "LLM stream line longer than 1048576 bytes");
  EXPECT_TRUE(text.empty());
}

}  // namespace
