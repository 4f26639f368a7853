// Which transport a model call takes, against the fake backend for the token refresh.
#include "analytics/llm/config.h"

#include <gtest/gtest.h>

#include "account/auth.h"
#include "account/keychain.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::analytics::llm;
using namespace app_lib::analytics::llm::config;
using test_support::Answer;
using test_support::ScopedEnv;

namespace {

class LlmConfigTest : public ::testing::Test {
 protected:
  LlmConfigTest() {
    auto saved = storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); });
    if (!saved) throw std::runtime_error(saved.error().to_string());
    ctx.net.clock = &clock;
    ctx.secrets = &keychain_scope.deps;
  }
  void settings_llm(std::optional<LlmSettings> llm) {
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.llm = llm; }));
  }
  void signed_in(std::optional<int64_t> left) {
    ASSERT_TRUE(keychain::update_secrets(keychain_scope.deps, [&](keychain::Secrets& s) {
      s.access_token = "jwt-1";
      s.refresh_token = "r1";
      s.token_expires_at = left ? std::optional(clock.unix_seconds() + *left) : std::nullopt;
      return true;
    }));
  }

  test_support::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv key_env{kEnvKey, std::nullopt};
  ScopedEnv url_env{kEnvUrl, std::nullopt};
  ScopedEnv model_env{kEnvModel, std::nullopt};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  VirtualClock clock{VirtualClock::Options{.auto_advance = true}};
  auth::Context ctx;
};

TEST_F(LlmConfigTest, RouteFollowsSettingsEnvironmentAndSecrets) {
  struct Case {
    const char* name;
    std::optional<std::string> env_key, env_url, env_model, stored_key;
    std::optional<LlmSettings> llm;
    std::optional<LlmConfig> expected;  // nullopt: MissingApiKey
  };
  const LlmSettings full{"http://127.0.0.1:1/v1/chat/completions/", "m1", std::nullopt};
  const LlmSettings disabled{"http://127.0.0.1:1/v1", "m1", false};
  const LlmSettings empty_model{"http://127.0.0.1:1/v1", "", std::nullopt};
  const LlmConfig proxied(Proxied{"", "jwt-1"});  // backend filled in below
  const Case cases[] = {
      {"env key alone", "k-env", {}, {}, {}, {}, std::nullopt},
      {"empty env key is ignored", "", {}, {}, {}, full, proxied},
      {"stored key, own endpoint off", {}, {}, {}, "k-stored", disabled, proxied},
      {"stored key, switch unset",
       {},
       {},
       {},
       "k-stored",
       full,
       LlmConfig(Byok{"http://127.0.0.1:1/v1", "m1", "k-stored"})},
      {"no llm settings, env url and model",
       {},
       "http://localhost:2/api//",
       "m-env",
       "k-stored",
       std::nullopt,
       LlmConfig(Byok{"http://localhost:2/api", "m-env", "k-stored"})},
      {"no llm settings, no url", {}, {}, {}, "k-stored", std::nullopt, std::nullopt},
      {"empty model counts as none", {}, {}, {}, "k-stored", empty_model, std::nullopt},
      {"env key wins over a disabled switch",
       "k-env",
       {},
       {},
       "k-stored",
       disabled,
       LlmConfig(Byok{"http://127.0.0.1:1/v1", "m1", "k-env"})},
  };
  signed_in(3600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv k(kEnvKey, c.env_key), u(kEnvUrl, c.env_url), m(kEnvModel, c.env_model);
    ASSERT_TRUE(auth::set_llm_api_key(c.stored_key.value_or(""), ctx));
    settings_llm(c.llm);
    auto r = LlmConfig::resolve(ctx);
    if (!c.expected) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is<LlmError::MissingApiKey>());
    } else if (c.expected->proxied()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, LlmConfig(Proxied{backend.url(), "jwt-1"}));
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.expected);
    }
  }
  EXPECT_EQ(backend.received().size(), 0u);
}

TEST_F(LlmConfigTest, ProxyTokenIsRefreshedWithSixtySecondsOrLessLeft) {
  signed_in(61);
  ASSERT_EQ(LlmConfig::resolve(ctx)->proxied()->jwt, "jwt-1");
  for (std::optional<int64_t> left : {std::optional<int64_t>(60), std::optional<int64_t>()}) {
    signed_in(left);
    backend.script("/auth/refresh", Answer::json(200, R"({"access_token":"jwt-2","refresh_token":"r2"})"));
    auto r = LlmConfig::resolve(ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->proxied()->jwt, "jwt-2");
  }
  EXPECT_EQ(backend.count("/auth/refresh"), 2u);
}

TEST_F(LlmConfigTest, TokenFailuresMapToLlmErrors) {
  auto r = LlmConfig::resolve(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LlmError::not_authenticated("You are not signed in. Sign in to your account."));
  EXPECT_EQ(backend.received().size(), 0u);

  signed_in(std::nullopt);
  backend.script("/auth/refresh", Answer::json(401, "{}"));
  EXPECT_EQ(LlmConfig::resolve(ctx).error(), LlmError::not_authenticated("Your session has expired. Sign in again."));

  signed_in(std::nullopt);
  backend.script("/auth/refresh", Answer::json(429, "{}"));
  EXPECT_EQ(LlmConfig::resolve(ctx).error(), LlmError::transient(std::nullopt, "auth: rate_limited"));

  keychain_scope.set_record("garbage");
  auto unreadable = LlmConfig::resolve(ctx);
  ASSERT_FALSE(unreadable);
  auto* t = unreadable.error().get_if<LlmError::Transient>();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->source.starts_with("auth: keychain read failed: ")) << t->source;
}

TEST(LlmConfigUrl, StripChatCompletionsSuffix) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://x.test/api/chat/completions/", "https://x.test/api"},
      {"https://x.test/api//", "https://x.test/api"},
      {"https://x.test/api//chat/completions", "https://x.test/api/"},
      {"/chat/completions", ""},
      {"https://x.test/v1/chat/completions/chat/completions", "https://x.test/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_chat_completions_suffix(c.in), c.out) << c.in;
}

TEST(LlmConfigUrl, RefreshedJwtOnlyChangesTheProxy) {
  LlmConfig p(Proxied{"https://b.test", "old"});
  EXPECT_EQ(p.with_refreshed_jwt("new"), LlmConfig(Proxied{"https://b.test", "new"}));
  LlmConfig b(Byok{"https://o.test", "m", "k"});
  EXPECT_EQ(b.with_refreshed_jwt("new"), b);
}

}  // namespace
