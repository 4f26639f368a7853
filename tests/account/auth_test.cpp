// Token store, refresh, profile and the account commands against the fake backend.
#include "account/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/auth_commands.h"
#include "base/logging.h"
#include "account/keychain.h"
#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/thread_wait.h"

using namespace app_lib;
using namespace app_lib::auth;
using test_support::Answer;

namespace {

// A signed-out user with a private home, an in-memory secret record, the fake backend as the
// backend address, and a virtual clock that jumps over the waits between attempts.
class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    auto saved = storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); });
    if (!saved) throw std::runtime_error(saved.error().to_string());
    ctx.net.clock = &clock;
    ctx.secrets = &keychain_scope.deps;
  }

  int64_t now() const { return clock.unix_seconds(); }
  void store(std::optional<std::string> access, std::optional<std::string> refresh, std::optional<int64_t> expires_at) {
    ASSERT_TRUE(keychain::update_secrets(keychain_scope.deps, [&](keychain::Secrets& s) {
      s.access_token = access;
      s.refresh_token = refresh;
      s.token_expires_at = expires_at;
      return true;
    }));
  }
  keychain::Secrets record() const { return keychain::try_load_secrets(keychain_scope.deps).value(); }
  static std::string refresh_ok(const std::string& access, const std::string& refresh, const std::string& extra = "") {
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + "\"" + extra + "}";
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  VirtualClock clock{VirtualClock::Options{.auto_advance = true}};
  auth::Context ctx;
};

// ---------------------------------------------------------------- token store

TEST_F(AccountTest, TokensAreStoredAndClearedTogetherKeepingOtherMembers) {
  ASSERT_TRUE(keychain::update_secrets(keychain_scope.deps, [](keychain::Secrets& s) {
    s.db_key_wrapped = keychain::WrappedKey{1, "plain-v2", std::string(64, '0')};
    return true;
  }));
  ASSERT_TRUE(save_tokens("a1", "r1", 3600, ctx));
  EXPECT_EQ(record().token_expires_at, now() + 3600);
  EXPECT_EQ(token_expires_in_secs(ctx), 3600);
  auto t = load_tokens(ctx);
  EXPECT_EQ(t.access_token, "a1");
  EXPECT_EQ(t.refresh_token, "r1");

  clear_tokens(ctx);
  auto r = record();
  EXPECT_FALSE(r.access_token || r.refresh_token || r.token_expires_at);
  EXPECT_TRUE(r.db_key_wrapped);

  // A record holding only tokens goes away entirely.
  keychain::clear_secrets(keychain_scope.deps);
  ASSERT_TRUE(save_tokens("a", "r", 10, ctx));
  clear_tokens(ctx);
  EXPECT_FALSE(keychain_scope.record());
  EXPECT_EQ(token_expires_in_secs(ctx), -1);
}

TEST_F(AccountTest, OwnLlmKey) {
  EXPECT_EQ(get_llm_api_key(ctx), "");
  ASSERT_TRUE(set_llm_api_key(" sk-1 ", ctx));
  EXPECT_EQ(get_llm_api_key(ctx), " sk-1 ");
  ASSERT_TRUE(save_tokens("a", "r", 10, ctx));
  ASSERT_TRUE(set_llm_api_key("", ctx));
  EXPECT_EQ(get_llm_api_key(ctx), "");
  EXPECT_EQ(load_tokens(ctx).access_token, "a");
  // An unreadable record reads as no key, is never replaced, and the write says so.
  keychain_scope.set_record("garbage");
  EXPECT_EQ(get_llm_api_key(ctx), "");
  EXPECT_FALSE(set_llm_api_key("sk-2", ctx));
  EXPECT_EQ(keychain_scope.record(), "garbage");
  EXPECT_FALSE(load_tokens(ctx).access_token);
}

TEST_F(AccountTest, BackendAddressSettingAndItsChecks) {
  ASSERT_TRUE(auth_set_backend_url("https://api.example.test/"));
  EXPECT_EQ(auth_get_backend_url(), "https://api.example.test/");
  ASSERT_TRUE(auth_set_backend_url(""));
  EXPECT_EQ(backend_url(), kDefaultBackendUrl);
  for (const char* bad :
       {"http://api.example.test", "ftp://127.0.0.1", "http://localhost@evil.test", "api.example.test",
        // libcurl connects to 127.0.0.2 here: the part before "@" is a user name.
        "http://127.0.0.1\\@127.0.0.2:8080", "https://user:pw@api.example.test"}) {
    auto r = auth_set_backend_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("https://"), std::string::npos);
  }
  EXPECT_EQ(backend_url(), kDefaultBackendUrl);
  ASSERT_TRUE(auth_set_google_client_id("client-1"));
  EXPECT_EQ(storage::load_settings().google_client_id, "client-1");
  ASSERT_TRUE(auth_set_google_client_id(""));
  EXPECT_FALSE(storage::load_settings().google_client_id);
}

TEST_F(AccountTest, RetiredBackendAddressIsResetAtStartUp) {
  ASSERT_TRUE(storage::update_settings(
      [](AppSettings& s) { s.backend_url = "https://" + std::string(kRetiredBackendHosts[1]) + "/api/v1"; }));
  reset_legacy_backend_url();
  EXPECT_FALSE(storage::load_settings().backend_url);
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "https://api.example.test"; }));
  reset_legacy_backend_url();
  EXPECT_EQ(storage::load_settings().backend_url, "https://api.example.test");
}

// ---------------------------------------------------------------- validity and refresh

TEST_F(AccountTest, StoredTokenIsUsedOnlyWithMoreThanSixtySecondsLeft) {
  struct Case {
    std::optional<int64_t> left;
    bool refreshes;
  } cases[] = {{61, false}, {60, true}, {-5, true}, {std::nullopt, true}};
  for (const auto& c : cases) {
    store("old", "r1", c.left ? std::optional(now() + *c.left) : std::nullopt);
    const auto before = backend.count("/auth/refresh");
    if (c.refreshes)
      backend.script("/auth/refresh", Answer::json(200, refresh_ok("new", "r2", R"(,"expires_in":1.5)")));
    auto t = get_valid_access_token(ctx);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, c.refreshes ? "new" : "old");
    EXPECT_EQ(backend.count("/auth/refresh") - before, c.refreshes ? 1u : 0u);
    if (c.refreshes) {
      EXPECT_EQ(record().token_expires_at, now() + 3600);  // a fraction counts as absent
    }
  }
}

TEST_F(AccountTest, RefreshRequestCarriesOnlyTheRefreshToken) {
  store("a0", "r-old", std::nullopt);
  backend.script("/auth/refresh", Answer::json(200, refresh_ok("a1", "r-new", R"(,"expires_in":120)")));
  auto r = refresh_access_token(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_token, "a1");
  EXPECT_EQ(r->expires_in, 120);
  auto got = backend.received("/auth/refresh");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, R"({"refresh_token":"r-old"})");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(got[0].has_header("Authorization"));
  EXPECT_EQ(load_tokens(ctx).refresh_token, "r-new");
  EXPECT_EQ(record().token_expires_at, now() + 120);
}

TEST_F(AccountTest, ServerErrorsAreRetriedTwiceWithOneAndThreeSecondWaits) {
  store("a0", "r1", std::nullopt);
  for (int i = 0; i < 3; ++i) backend.script("/auth/refresh", Answer::json(500, "{}"));
  log::Capture cap;
  const auto start = clock.elapsed();
  auto r = require_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Temporary authorization error: refresh failed: HTTP 500");
  EXPECT_EQ(backend.count("/auth/refresh"), 3u);
  EXPECT_EQ(clock.elapsed() - start, std::chrono::seconds(4));
  auto warnings = cap.find(log::Level::warn, "[auth] refresh transient error", "app_lib::auth");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "[auth] refresh transient error (attempt 1): refresh failed: HTTP 500 — retry in 1s");
  EXPECT_EQ(warnings[1].message, "[auth] refresh transient error (attempt 2): refresh failed: HTTP 500 — retry in 3s");
  EXPECT_EQ(load_tokens(ctx).refresh_token, "r1");
}

TEST_F(AccountTest, RateLimitIsNotRetried) {
  store("a0", "r1", std::nullopt);
  backend.script("/auth/refresh", Answer::json(429, "{}"));
  log::Capture cap;
  auto r = refresh_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TokenError::other("rate_limited"));
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(0));
  EXPECT_TRUE(cap.find(log::Level::warn, "[auth]").empty());
}

TEST_F(AccountTest, MalformedSuccessIsRetriedAndStoresNothing) {
  store("a0", "r1", std::nullopt);
  backend.set_fallback("/auth/refresh", Answer::json(200, R"({"access_token":"x"})"));
  auto r = refresh_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TokenError::other("no refresh_token"));
  EXPECT_EQ(backend.count("/auth/refresh"), 3u);
  EXPECT_EQ(load_tokens(ctx).access_token, "a0");
}

TEST_F(AccountTest, RefusedRefreshTokenIsClearedWhenStillStored) {
  store("a0", "r1", now() + 10);
  backend.script("/auth/refresh", Answer::json(401, "{}"));
  auto r = require_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Your session has expired. Sign in again.");
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);
  EXPECT_FALSE(load_tokens(ctx).access_token);
  EXPECT_FALSE(load_tokens(ctx).refresh_token);
}

TEST_F(AccountTest, SecondPassUsesATokenStoredMeanwhileAndClearsNothing) {
  store("a0", "r1", std::nullopt);
  Answer refused = Answer::json(401, "{}");
  refused.before = [this] { ASSERT_TRUE(save_tokens("a-other", "r-other", 3600, ctx)); };
  backend.script("/auth/refresh", refused);
  backend.script("/auth/refresh", Answer::json(200, refresh_ok("a2", "r2")));
  auto r = refresh_access_token(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_token, "a2");
  auto got = backend.received("/auth/refresh");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].body, R"({"refresh_token":"r-other"})");
  EXPECT_EQ(load_tokens(ctx).refresh_token, "r2");

  // Refused twice, the newer token is refused as well: cleared, as it is the stored one.
  Answer refused_again = Answer::json(403, "{}");
  refused_again.before = [this] { ASSERT_TRUE(save_tokens("a3", "r3", 3600, ctx)); };
  backend.script("/auth/refresh", refused_again);
  backend.script("/auth/refresh", Answer::json(401, "{}"));
  auto again = refresh_access_token(ctx);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, TokenError::Kind::Expired);
  EXPECT_FALSE(load_tokens(ctx).refresh_token);
}

TEST_F(AccountTest, NotSignedInSendsNothing) {
  store(std::nullopt, "r1", std::nullopt);
  EXPECT_EQ(get_valid_access_token(ctx).error().kind, TokenError::Kind::NotSignedIn);
  store("a", std::nullopt, std::nullopt);
  EXPECT_EQ(refresh_access_token(ctx).error().kind, TokenError::Kind::NotSignedIn);
  keychain_scope.set_record("garbage");
  auto r = get_valid_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TokenError::Kind::Other);
  EXPECT_TRUE(r.error().message.starts_with("keychain read failed: "));
  EXPECT_EQ(backend.received().size(), 0u);
}

TEST_F(AccountTest, BackendThatNeverAnswersIsATransientFailure) {
  store("a0", "r1", std::nullopt);
  backend.set_fallback("/auth/refresh", Answer::hang());
  auth::Context fast = ctx;
  struct ShortTimeouts final : http::Client {
    Result<http::Response, http::HttpError> send(const http::Request& req, const CancellationToken& c) override {
      http::Request r = req;
      r.timeout = std::chrono::milliseconds(200);
      return http::shared_client().send(r, c);
    }
  } short_client;
  fast.net.http = &short_client;
  auto r = refresh_access_token(fast);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TokenError::Kind::Other);
  EXPECT_TRUE(r.error().message.starts_with("Cannot reach the backend: ")) << r.error().message;
  EXPECT_EQ(backend.count("/auth/refresh"), 3u);
}

TEST_F(AccountTest, CredentialsAreNotSentToAPlainHttpBackend) {
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "http://backend.example.test"; }));
  store("a0", "r1", std::nullopt);
  auto r = refresh_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("refusing to send credentials"), std::string::npos);
  auto user = fetch_user_info("a0", std::nullopt, ctx);
  ASSERT_FALSE(user);
  EXPECT_NE(user.error().message.find("refusing to send credentials"), std::string::npos);
}

// The user-info trick against a real server on another loopback address: nothing reaches it.
TEST_F(AccountTest, ARefreshTokenNeverGoesToTheHostAfterAUserName) {
  test_support::FakeBackend elsewhere("127.0.0.2");
  elsewhere.set_fallback("/auth/refresh", Answer::json(200, refresh_ok("a1", "r2")));
  ASSERT_TRUE(storage::update_settings(
      [&](AppSettings& s) { s.backend_url = "http://127.0.0.1\\@127.0.0.2:" + std::to_string(elsewhere.port()); }));
  store("a0", "r1", std::nullopt);
  auto r = refresh_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TokenError::Kind::Other);
  EXPECT_TRUE(elsewhere.received().empty());
  // A malformed address is a configuration error: one refusal, no retries.
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "https://bad host"; }));
  log::Capture cap;
  r = refresh_access_token(ctx);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("malformed address"), std::string::npos) << r.error().message;
  EXPECT_TRUE(cap.find(log::Level::warn, "[auth] refresh transient error").empty());
}

// A backend that rotates refresh tokens refuses a used one. Two callers needing a token at once
// must not both spend the stored one: the second waits for the first's result.
TEST_F(AccountTest, TwoRefreshesAtOnceLeaveTheUserSignedIn) {
  store("a0", "r1", std::nullopt);
  Answer first = Answer::json(200, refresh_ok("a1", "r2"));
  // Held until the second caller waits: on this refresh, or (the fault) on a request of its own.
  // Seen blocked twice, 50 ms apart, so that a moment on some other lock does not count.
  std::atomic<pid_t> second{0};
  first.before = [&second] {
    while (!second.load()) std::this_thread::yield();
    test_support::wait_until_blocked(second.load(), std::chrono::milliseconds(1500));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    test_support::wait_until_blocked(second.load(), std::chrono::milliseconds(1500));
  };
  backend.script("/auth/refresh", first);
  backend.set_fallback("/auth/refresh", Answer::json(401, "{}"));  // r1 is spent

  std::optional<Result<std::string, TokenError>> a, b;
  std::thread ta([&] { a = get_valid_access_token(ctx); });
  ASSERT_TRUE(backend.wait_for("/auth/refresh", 1));
  std::thread tb([&] {
    second = test_support::current_tid();
    b = get_valid_access_token(ctx);
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(*a);
  ASSERT_TRUE(*b) << "the second refresh signed the user out";
  EXPECT_EQ(**a, "a1");
  EXPECT_EQ(**b, "a1");
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);
  EXPECT_EQ(load_tokens(ctx).refresh_token, "r2");
}

TEST_F(AccountTest, ASignOutDuringASlowRefreshStaysSignedOut) {
  store("a0", "r1", std::nullopt);
  Answer slow = Answer::json(200, refresh_ok("a1", "r2"));
  // Answered once the sign-out has cleared the tokens (or after two seconds).
  slow.before = [this] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (load_tokens(ctx).refresh_token && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  backend.script("/auth/refresh", slow);
  backend.set_fallback("/auth/logout", Answer::json(200, "{}"));

  std::optional<Result<std::string, TokenError>> refreshed;
  std::thread t([&] { refreshed = get_valid_access_token(ctx); });
  ASSERT_TRUE(backend.wait_for("/auth/refresh", 1));
  auth_logout(ctx);
  t.join();
  ASSERT_FALSE(*refreshed);
  EXPECT_EQ(refreshed->error().kind, TokenError::Kind::NotSignedIn);
  EXPECT_FALSE(auth_is_logged_in(ctx)) << "the refresh signed the user in again";
  EXPECT_FALSE(load_tokens(ctx).refresh_token);
  EXPECT_EQ(backend.count("/auth/logout"), 1u);
}

TEST_F(AccountTest, AHugeLifetimeIsBoundedAndTheTokenStillRenews) {
  store("a0", "r1", std::nullopt);
  backend.script("/auth/refresh", Answer::json(200, refresh_ok("a1", "r2", R"(,"expires_in":9223372036854775807)")));
  auto r = refresh_access_token(ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->expires_in, 86400);
  EXPECT_EQ(record().token_expires_at, now() + 86400);
  EXPECT_EQ(*get_valid_access_token(ctx), "a1");
  // A day later it is due like any other.
  clock.advance(std::chrono::seconds(86400 - 60));
  backend.script("/auth/refresh", Answer::json(200, refresh_ok("a2", "r3", R"(,"expires_in":-5)")));
  EXPECT_EQ(*get_valid_access_token(ctx), "a2");
  EXPECT_EQ(record().token_expires_at, now());
}

// ---------------------------------------------------------------- profile and commands

TEST_F(AccountTest, ProfileRequestAndItsFailures) {
  store("a0", "r1", now() + 3599);
  backend.script("/auth/me", Answer::json(200, R"({"email":"u@x.test","id":"u1","expires_in":5,"extra":1})"));
  auto user = auth_get_user(ctx);
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->expires_in, 3599);
  EXPECT_EQ(json::to_text_user_info(**user),
            R"({"id":"u1","email":"u@x.test","name":null,"picture_url":null,"created_at":null,"expires_in":3599})");
  EXPECT_EQ(backend.received("/auth/me")[0].header("Authorization"), "Bearer a0");

  struct Case {
    Answer answer;
    std::string error_prefix;
  } cases[] = {
      {Answer::json(403, "{}"), "Backend returned error 403 Forbidden"},
      {Answer::json(500, "{}"), "Backend returned error 500 Internal Server Error"},
      {Answer::json(200, R"({"id":"u1"})"), "Failed to parse the response: "},
      {Answer::json(200, "not json"), "Failed to parse the response: "},
  };
  for (auto& c : cases) {
    backend.script("/auth/me", c.answer);
    auto r = auth_get_user(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
  }
  EXPECT_EQ(backend.count("/auth/refresh"), 0u);

  // Expired but still accepted: no expires_in at all.
  store("a0", "r1", now());
  backend.script("/auth/me", Answer::json(200, R"({"email":"u@x.test","id":"u1"})"));
  auto expired = auth_get_user(ctx);
  ASSERT_TRUE(expired && *expired);
  EXPECT_FALSE((*expired)->expires_in);
}

TEST_F(AccountTest, GetUserRefreshesOnceAfterA401) {
  store("a0", "r1", now() + 1000);
  backend.script("/auth/me", Answer::json(401, "{}"));
  backend.script("/auth/refresh", Answer::json(200, refresh_ok("a1", "r2", R"(,"expires_in":1800)")));
  backend.script("/auth/me", Answer::json(200, R"({"id":"u1","email":"u@x.test","name":"U"})"));
  auto user = auth_get_user(ctx);
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->expires_in, 1800);
  EXPECT_EQ((*user)->name, "U");
  auto me = backend.received("/auth/me");
  ASSERT_EQ(me.size(), 2u);
  EXPECT_EQ(me[1].header("Authorization"), "Bearer a1");
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);

  // Refresh refused: signed out, null. Rate limited: the bare code.
  backend.script("/auth/me", Answer::json(401, "{}"));
  backend.script("/auth/refresh", Answer::json(429, "{}"));
  EXPECT_EQ(auth_get_user(ctx).error(), "rate_limited");
  backend.script("/auth/me", Answer::json(401, "{}"));
  backend.script("/auth/refresh", Answer::json(401, "{}"));
  auto gone = auth_get_user(ctx);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(auth_is_logged_in(ctx));
}

TEST_F(AccountTest, LogoutTellsTheBackendOnlyWithBothTokens) {
  store("a0", "r1", now() - 100);
  EXPECT_TRUE(auth_is_logged_in(ctx));  // expiry not looked at
  auth_logout(ctx);
  auto got = backend.received("/auth/logout");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer a0");
  EXPECT_EQ(got[0].body, R"({"refresh_token":"r1"})");
  EXPECT_FALSE(auth_is_logged_in(ctx));

  store(std::nullopt, "r1", std::nullopt);
  auth_logout(ctx);
  EXPECT_EQ(backend.count("/auth/logout"), 1u);
  EXPECT_FALSE(load_tokens(ctx).refresh_token);

  // Backend gone: the tokens are forgotten all the same.
  store("a0", "r1", std::nullopt);
  int port = 0;
  {
    test_support::FakeBackend gone;
    port = gone.port();
  }
  ASSERT_TRUE(auth_set_backend_url("http://127.0.0.1:" + std::to_string(port)));
  auth_logout(ctx);
  EXPECT_FALSE(auth_is_logged_in(ctx));
  EXPECT_EQ(auth_get_user(ctx).value(), std::nullopt);
}

}  // namespace
