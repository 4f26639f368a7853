#include <gtest/gtest.h>

#include "analytics/llm/llm_error.h"
#include "commands/command_error.h"

using app_lib::Error;
using app_lib::analytics::llm::LlmError;
using app_lib::command_error::CommandError;
using app_lib::command_error::serialize_command_error;

TEST(LlmError, UserTextsAndCommandKinds) {
  struct Case {
    LlmError error;
    std::string text;
    std::string kind;
  };
  const Case cases[] = {
      {LlmError::missing_api_key(),
       "BYOK is not fully configured (API key, URL and model are all required). Set them under Settings \u2192 LLM.",
       "other"},
      {LlmError::not_authenticated("You are not signed in. Sign in to your account."),
       "Not authenticated: You are not signed in. Sign in to your account.", "not_authenticated"},
      {LlmError::transient(503, "bad gateway"), "LLM transient error (503): bad gateway", "other"},
      {LlmError::transient(std::nullopt, "auth: offline"), "LLM transient error: auth: offline", "other"},
      {LlmError::api_error(400, "nope"), "LLM API 400: nope", "other"},
      {LlmError::parse("no content in LLM response"), "LLM parse error: no content in LLM response", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.command_error_kind(), c.kind);
  }
}

TEST(LlmError, ApiErrorBodyCutAt300CharactersNotBytes) {
  std::string body;
  for (int i = 0; i < 800; ++i) body += "\u00e9";  // two bytes each
  auto text = LlmError::api_error(500, body).to_string();
  EXPECT_EQ(text, "LLM API 500: " + body.substr(0, 600));
}

TEST(CommandError, FromErrorWalksCauseChain) {
  // A command body wrapping an LLM error: the LLM error decides, not the outer text.
  Error not_signed_in(LlmError::not_authenticated("You are not signed in. Sign in to your account."),
                      "llm call failed");
  auto e1 = CommandError::from_error(std::move(not_signed_in).context("goal suggestions failed"));
  EXPECT_EQ(e1,
            (CommandError{"not_authenticated", "Not authenticated: You are not signed in. Sign in to your account."}));

  // No LLM error: kind other and the outermost text alone.
  Error db("disk I/O error");
  auto e2 = CommandError::from_error(db.context("load goals for 2026-01-02"));
  EXPECT_EQ(e2, (CommandError{"other", "load goals for 2026-01-02"}));

  // Two LLM errors: the outer one decides.
  Error inner(LlmError::not_authenticated("expired"), "inner");
  Error outer(LlmError::parse("bad"), "outer", inner);
  EXPECT_EQ(CommandError::from_error(outer.context("ctx")), (CommandError{"other", "LLM parse error: bad"}));

  EXPECT_EQ(CommandError::from_error(Error("")), (CommandError{"other", ""}));
}

TEST(CommandError, SerializedCompactWithKindThenMessage) {
  EXPECT_EQ(serialize_command_error({"not_authenticated", "Say \"hi\"\n"}),
            R"({"kind":"not_authenticated","message":"Say \"hi\"\n"})");
}
