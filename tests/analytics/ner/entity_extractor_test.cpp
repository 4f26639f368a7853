// The language model's entity extraction: the incremental parser over growing tool arguments,
// and the whole stream against a fake server sending scripted byte chunks.
#include "analytics/ner/entity_extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/auth.h"
#include "account/keychain.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/llm/config.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace entity_extractor_test {
namespace {

using namespace app_lib;
using test_support::Answer;
using test_support::ScopedEnv;
namespace config = analytics::llm::config;
namespace ee = entity_extractor;
using analytics::llm::LlmError;

std::vector<std::string> names(const std::vector<json::Value>& objects) {
  std::vector<std::string> out;
  for (const auto& o : objects) out.push_back(o.find("name")->get_string());
  return out;
}

TEST(EntitiesParser, EachObjectExactlyWhenItsClosingBraceArrives) {
  ee::IncrementalEntitiesParser p;
  std::string text;
  struct Step {
    std::string piece;
    std::vector<std::string> completed;
  } steps[] = {
      {R"({"enti)", {}},
      {R"(ties": [{"na)", {}},
      {R"(me": "Ru)", {}},
      {R"(st", "type": "tool", "x": {"y": 1})", {}},
      {R"(}, {"name": "a}b \"q\" {", "type")", {"Rust"}},
      {R"(: "person"}, {"name": bad}, {"name":"rust","type":"tool"}]})", {"a}b \"q\" {", "rust"}},
      {R"(, {"name": "after"})", {}},
  };
  for (const auto& s : steps) {
    text += s.piece;
    // The first step is split before the bracket too: nothing yet.
    const auto got = p.feed(text);
    EXPECT_EQ(names(got), s.completed) << s.piece;
    std::vector<std::string> got_names = names(got);
  }
}

class EntityExtraction : public ::testing::Test {
 protected:
  EntityExtraction() {
    ctx.secrets = &keychain_scope.deps;
    auto c = analytics_db::open_db_with_key(home / "analytics.db", db_test::kKeyA);
    if (!c) throw std::runtime_error(c.error().to_string());
    analytics_db::EntityRow row;
    row.canonical_name = "Rust";
    row.entity_type = "library";
    row.sources_count = 2;
    row.last_updated = 1'700'000'000;
    row.definition = "";  // found here all the same
    if (!analytics_db::upsert_entity(*c, row) || !analytics_db::add_entity_alias(*c, "Rust", "rustlang"))
      throw std::runtime_error("seed");
  }

  void own_endpoint() {
    ASSERT_TRUE(auth::set_llm_api_key("k-own", ctx));
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) {
      s.llm = LlmSettings{backend.url() + "/v1", "m1", std::nullopt};
    }));
  }
  void proxied() {
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url() + "/"; }));
    ASSERT_TRUE(keychain::update_secrets(keychain_scope.deps, [&](keychain::Secrets& s) {
      s.access_token = "jwt-1";
      s.refresh_token = "r1";
      s.token_expires_at = system_clock().unix_seconds() + 3600;
      return true;
    }));
  }
  static std::string args_event(const std::string& fragment) {
    json::Value call = json::Object{{"index", 0}, {"function", json::Object{{"arguments", fragment}}}};
    return "data: " +
           json::to_text(json::Value(json::Object{
               {"choices", json::Array{json::Object{{"delta", json::Object{{"tool_calls", json::Array{call}}}}}}}})) +
           "\n\n";
  }
  static Answer sse(std::vector<std::string> pieces) {
    return Answer::streamed(std::move(pieces), false, "text/event-stream");
  }

  Result<void, std::string> run(const std::string& text, bool wiki = true, bool broken_wiki = false) {
    got.clear();
    ee::Deps deps;
    deps.ctx = ctx;
    if (wiki)
      deps.open_wiki = [this, broken_wiki]() -> Res<sqlite::Connection> {
        auto c = analytics_db::open_db_with_key(home / "analytics.db", db_test::kKeyA);
        if (c && broken_wiki) db_test::exec_or_throw(*c, "DROP TABLE entity_aliases");
        return c;
      };
    return ee::extract_entities([this](const json::Value& m) { got.push_back(json::to_text(m)); }, text, deps);
  }

  const std::string ocr = "Rust and Tokio on the screen, with Alice in a call";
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

const std::string kRustFound =
    R"({"entity":{"match":{"aliases":["rustlang"],"canonical_name":"Rust","definition":"","entity_type":"library",)"
    R"("found":true,"last_updated_unix":1700000000,"sources_count":2},"name":"rust","type":"tool"},"type":"entity"})";

TEST_F(EntityExtraction, StreamsEntitiesAsTheirObjectsCompleteAcrossEvents) {
  own_endpoint();
  const std::string e1 = args_event(R"({"entities": [{"name": " rust ", "ty)");
  const std::string e2 = args_event(R"(pe": "tool"}, {"name": "RUST", "type": "tool"}, {"name": "Tok)");
  // "Жук" with its 4-byte neighbour split between two network chunks.
  const std::string e3 = args_event(
      "io\", \"type\": \"Tool\"}, {\"name\": \"\xD0\x96\xF0\x9F\x90\x9E\"}, {\"name\": \"   \"}, "
      "{\"name\": 5}, {\"name\": \"Alice\", \"type\": \"wizard\"}]}");
  const std::size_t cut = e3.find("\xF0\x9F") + 2;
  backend.script(
      "/v1/chat/completions",
      sse({e1.substr(0, 7), e1.substr(7) + e2.substr(0, 30), e2.substr(30) + e3.substr(0, cut), e3.substr(cut),
           "data:{\"ignored\":1}\n", "data: not json\n\n", "data: [DONE]\n\n", args_event(R"(, {"name": "late"})")}));
  ASSERT_TRUE(run(ocr));
  EXPECT_EQ(got,
            (std::vector<std::string>{
                kRustFound, R"({"entity":{"match":{"found":false},"name":"Tokio","type":"concept"},"type":"entity"})",
                "{\"entity\":{\"match\":{\"found\":false},\"name\":\"\xD0\x96\xF0\x9F\x90\x9E\",\"type\":\"concept\"},"
                "\"type\":\"entity\"}",
                R"({"entity":{"match":{"found":false},"name":"Alice","type":"concept"},"type":"entity"})",
                R"({"type":"done"})"}));
  const auto req = backend.received("/v1/chat/completions").at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer k-own");
  auto body = json::parse_value(req.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body->find("max_tokens")->as_u64(), 6000u);
  EXPECT_TRUE(body->find("stream")->get_bool());
  EXPECT_EQ(json::to_text(*body->find("tool_choice")), R"({"function":{"name":"emit_entities"},"type":"function"})");
  const auto& tool = body->find("tools")->get_array().at(0);
  EXPECT_EQ(
      tool.find("function")->find("parameters")->find("properties")->find("entities")->find("maxItems")->get_u64(),
      10u);
  const auto& messages = body->find("messages")->get_array();
  EXPECT_TRUE(messages[0].find("content")->get_string().starts_with(
      "You extract named entities from OCR text captured from the user's screen.\nCall the emit_entities tool exactly once."));
  EXPECT_EQ(messages[1].find("content")->get_string(), "OCR text:\n" + ocr);
}

TEST_F(EntityExtraction, ProxyStreamWithoutDoneAndWikiStates) {
  proxied();
  backend.script("/llm/chat", sse({args_event(R"({"entities":[{"name":"Rust","type":"tool"}]})")}));
  ASSERT_TRUE(run(ocr, /*wiki=*/false));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"entity":{"match":{"found":false},"name":"Rust","type":"tool"},"type":"entity"})",
                     R"({"type":"done"})"}));
  const auto req = backend.received("/llm/chat").at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer jwt-1");
  auto body = json::parse_value(req.body);
  EXPECT_EQ(body->find("feature")->get_string(), "entity_agent");
  EXPECT_EQ(body->find("max_tokens")->get_u64(), 700u);
  EXPECT_EQ(json::to_text(*body->find("extra")),
            R"({"stream":true,"tool_choice":{"function":{"name":"emit_entities"},"type":"function"}})");

  backend.script("/llm/chat", sse({args_event(R"({"entities":[{"name":"Rust","type":"tool"}]})")}));
  ASSERT_TRUE(run(ocr, true, /*broken_wiki=*/true));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find(R"("match":{"error":")"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find(R"("found":false)"), std::string::npos);
}

TEST_F(EntityExtraction, FailuresEndWithoutDone) {
  own_endpoint();
  backend.script("/v1/chat/completions", Answer::json(429, R"({"detail":"slow down"})"));
  auto r = run(ocr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(LLM stream failed 429 Too Many Requests: {"detail":"slow down"})");
  EXPECT_TRUE(got.empty());

  backend.script("/v1/chat/completions", sse({args_event(R"({"entities":[{"name":"Rust","type":"tool"})"),
                                              "data: {\"error\":{\"code\":1}}\n"}));
  r = run(ocr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(LLM stream error: {"code":1})");
  EXPECT_EQ(got, std::vector<std::string>{kRustFound.substr(0, kRustFound.find("\"name\":\"rust\"")) +
                                          R"("name":"Rust","type":"tool"},"type":"entity"})"});

  // One line past the bound.
  backend.script("/v1/chat/completions", sse({"data: " + std::string(std::size_t(1) << 20, 'x'), "\n"}));
  r = run(ocr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "LLM stream line longer than 1048576 bytes");
  EXPECT_TRUE(got.empty());
}

TEST_F(EntityExtraction, ShortTextsNeverReachTheModelAndConfigurationErrorsMap) {
  own_endpoint();
  const std::string short_text = "  " + std::string(29, 'a') + "\n";
  ASSERT_TRUE(run(short_text));
  EXPECT_EQ(got, std::vector<std::string>{R"({"type":"done"})"});
  EXPECT_EQ(backend.count("/v1/chat/completions"), 0u);

  EXPECT_EQ(ee::map_entity_llm_error(LlmError::transient(429, "rate")),
            "limit_exceeded:Too many requests. Please try again later.");
  EXPECT_EQ(ee::map_entity_llm_error(LlmError::transient(503, "x")), LlmError::transient(503, "x").to_string());
  EXPECT_EQ(ee::map_entity_llm_error(LlmError::missing_api_key()), LlmError::missing_api_key().to_string());
}

}  // namespace
}  // namespace entity_extractor_test
