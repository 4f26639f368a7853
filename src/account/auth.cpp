// Token store, backend address, token refresh and the profile request.
#include "account/auth.h"

#include <cstdio>

#include "base/logging.h"
#include "account/keychain.h"
#include "settings/settings_file.h"

namespace app_lib::auth {
namespace {

int64_t unix_now(Clock& clock) {
  int64_t now = clock.unix_seconds();
  return now < 0 ? 0 : now;
}

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A transfer abandoned by the caller's token unwinds the task.
void rethrow_cancelled(const http::HttpError& e, const CancellationToken& cancel) {
  if (e.kind == http::ErrorKind::Cancelled || cancel.is_cancelled()) throw TaskCancelled();
}

// Read afresh for every attempt.
std::string refresh_url() { return trim_trailing_slashes(backend_url()) + "/auth/refresh"; }

Result<TokenReply, AuthError> refresh_attempt(const std::string& refresh_token, const Context& ctx) {
  http::Request req = account_request("POST", refresh_url());
  if (!http::is_safe_credential_url(req.url))
    return unexpected(AuthError::other("Cannot reach the backend: " + http::unsafe_url_message(req.url)));
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::to_text(json::Value(json::Object{{"refresh_token", refresh_token}}));
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    rethrow_cancelled(reply.error(), ctx.net.cancel);
    return unexpected(AuthError::other("Cannot reach the backend: " + reply.error().message));
  }
  if (reply->success()) {
    auto tokens = parse_token_reply(reply->body);
    if (!tokens) return unexpected(AuthError::other(tokens.error()));
    return std::move(tokens).value();
  }
  if (reply->status == 401 || reply->status == 403) return unexpected(AuthError{AuthError::Kind::RefreshInvalid, {}});
  if (reply->status == 429) return unexpected(AuthError{AuthError::Kind::RateLimited, {}});
  return unexpected(AuthError::other("refresh failed: HTTP " + std::to_string(reply->status)));
}

// Up to three attempts with the same refresh token, 1 s and 3 s apart. An address that may not
// carry the token is refused once, without attempts.
Result<TokenReply, AuthError> send_refresh(const std::string& refresh_token, const Context& ctx) {
  if (std::string url = refresh_url(); !http::is_safe_credential_url(url))
    return unexpected(AuthError::other("Cannot reach the backend: " + http::unsafe_url_message(url)));
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    auto r = refresh_attempt(refresh_token, ctx);
    if (r) return r;
    const AuthError& e = r.error();
    if (e.kind == AuthError::Kind::RefreshInvalid || e.kind == AuthError::Kind::RateLimited) return r;
    if (attempt == kAttempts) return r;
    const int delay = attempt == 1 ? 1 : 3;
    log::warn(kLogTarget, "[auth] refresh transient error (attempt {}): {} — retry in {}s", attempt, e.code_text(),
              delay);
    if (!ctx.clock().sleep_for(std::chrono::seconds(delay), ctx.net.cancel)) throw TaskCancelled();
  }
}

}  // namespace

// ---- token store and backend address ----

std::string backend_url() {
  auto settings = storage::load_settings();
  if (settings.backend_url) return *settings.backend_url;
  return std::string(kDefaultBackendUrl);
}

StoredTokens load_tokens(const Context& ctx) {
  auto rec = keychain::try_load_secrets(ctx.keychain());
  if (!rec) return {};
  return {rec->access_token, rec->refresh_token};
}

bool save_tokens(std::string_view access_token, std::string_view refresh_token, int64_t lifetime_secs,
                 const Context& ctx) {
  const int64_t now = unix_now(ctx.clock());
  auto r = keychain::update_secrets(ctx.keychain(), [&](keychain::Secrets& s) {
    s.access_token = std::string(access_token);
    s.refresh_token = std::string(refresh_token);
    s.token_expires_at = now + lifetime_secs;
    return true;
  });
  return r.has_value();
}

void clear_tokens(const Context& ctx) {
  (void)keychain::update_secrets(ctx.keychain(), [](keychain::Secrets& s) {
    s.access_token.reset();
    s.refresh_token.reset();
    s.token_expires_at.reset();
    return true;
  });
}

int64_t token_expires_in_secs(const Context& ctx) {
  auto rec = keychain::try_load_secrets(ctx.keychain());
  if (!rec || !rec->token_expires_at) return -1;
  return *rec->token_expires_at - unix_now(ctx.clock());
}

std::string get_llm_api_key(const Context& ctx) {
  auto rec = keychain::try_load_secrets(ctx.keychain());
  if (!rec || !rec->llm_api_key) return {};
  return *rec->llm_api_key;
}

void set_llm_api_key(std::string_view key, const Context& ctx) {
  (void)keychain::update_secrets(ctx.keychain(), [&](keychain::Secrets& s) {
    if (key.empty())
      s.llm_api_key.reset();
    else
      s.llm_api_key = std::string(key);
    return true;
  });
}

void reset_legacy_backend_url() {
  auto settings = storage::load_settings();
  if (!settings.backend_url) return;
  bool retired = false;
  for (auto host : kRetiredBackendHosts) retired = retired || settings.backend_url->find(host) != std::string::npos;
  if (!retired) return;
  auto saved = storage::update_settings([](AppSettings& s) { s.backend_url.reset(); });
  if (saved)
    std::fprintf(stderr, "[auth] legacy backend_url reset to default: %s\n", std::string(kDefaultBackendUrl).c_str());
  else
    std::fprintf(stderr, "[auth] failed to reset legacy backend_url: %s\n", saved.error().to_string().c_str());
}

// ---- errors ----

std::string AuthError::code_text() const {
  switch (kind) {
    case Kind::TokenExpired: return "token_expired";
    case Kind::RefreshInvalid: return "refresh_invalid";
    case Kind::RateLimited: return "rate_limited";
    case Kind::Other: return message;
  }
  return message;
}

std::string TokenError::display() const {
  switch (kind) {
    case Kind::NotSignedIn: return "You are not signed in. Sign in to your account.";
    case Kind::Expired: return "Your session has expired. Sign in again.";
    case Kind::Other: return "Temporary authorization error: " + message;
  }
  return message;
}

// ---- refresh ----

http::Request account_request(std::string method, std::string url) {
  http::Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.connect_timeout = std::chrono::seconds(10);
  req.timeout = std::chrono::seconds(30);
  req.max_reply_bytes = std::size_t(1) << 20;
  return req;
}

Result<TokenReply, std::string> parse_token_reply(std::string_view body) {
  auto v = json::parse_value(body);
  if (!v) return unexpected(v.error().text());
  const json::Value* access = v->find("access_token");
  if (!access || !access->is_string()) return unexpected(std::string("no access_token"));
  const json::Value* refresh = v->find("refresh_token");
  if (!refresh || !refresh->is_string()) return unexpected(std::string("no refresh_token"));
  TokenReply out;
  out.access_token = access->get_string();
  out.refresh_token = refresh->get_string();
  if (const json::Value* e = v->find("expires_in"); e && (e->is_i64() || e->is_u64()))
    if (auto n = e->as_i64()) out.expires_in = *n;
  return out;
}

Result<std::string, TokenError> get_valid_access_token(const Context& ctx) {
  auto rec = keychain::try_load_secrets(ctx.keychain());
  if (!rec) return unexpected(TokenError::other("keychain read failed: " + rec.error().to_string()));
  if (!rec->access_token) return unexpected(TokenError{TokenError::Kind::NotSignedIn, {}});
  if (rec->token_expires_at && *rec->token_expires_at - unix_now(ctx.clock()) > 60) return *rec->access_token;
  auto refreshed = refresh_access_token(ctx);
  if (!refreshed) return unexpected(std::move(refreshed.error()));
  return std::move(refreshed->access_token);
}

Result<RefreshedToken, TokenError> refresh_access_token(const Context& ctx) {
  std::optional<std::string> rejected;
  for (int pass = 1; pass <= 2; ++pass) {
    auto rec = keychain::try_load_secrets(ctx.keychain());
    if (!rec) return unexpected(TokenError::other("keychain read failed: " + rec.error().to_string()));
    if (!rec->refresh_token) return unexpected(TokenError{TokenError::Kind::NotSignedIn, {}});
    if (rejected && *rec->refresh_token == *rejected) break;
    auto r = send_refresh(*rec->refresh_token, ctx);
    if (r) {
      // A failed write is not reported: the new token still serves this caller.
      (void)save_tokens(r->access_token, r->refresh_token, r->expires_in, ctx);
      return RefreshedToken{std::move(r->access_token), r->expires_in};
    }
    if (r.error().kind != AuthError::Kind::RefreshInvalid) return unexpected(TokenError::other(r.error().code_text()));
    rejected = *rec->refresh_token;
  }
  // Clear only the refused token: a newer one stored by another refresh stays.
  (void)keychain::update_secrets(ctx.keychain(), [&](keychain::Secrets& s) {
    if (!s.refresh_token || *s.refresh_token != *rejected) return false;
    s.access_token.reset();
    s.refresh_token.reset();
    s.token_expires_at.reset();
    return true;
  });
  return unexpected(TokenError{TokenError::Kind::Expired, {}});
}

Result<std::string, std::string> require_access_token(const Context& ctx) {
  auto t = get_valid_access_token(ctx);
  if (!t) return unexpected(t.error().display());
  return std::move(t).value();
}

// ---- profile ----

Result<UserInfo, AuthError> fetch_user_info(std::string_view access_token, std::optional<int64_t> expires_in,
                                            const Context& ctx) {
  http::Request req = account_request("GET", trim_trailing_slashes(backend_url()) + "/auth/me");
  if (!http::is_safe_credential_url(req.url))
    return unexpected(AuthError::other("Cannot reach the backend: " + http::unsafe_url_message(req.url)));
  req.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    rethrow_cancelled(reply.error(), ctx.net.cancel);
    return unexpected(AuthError::other("Cannot reach the backend: " + reply.error().message));
  }
  if (reply->status == 401) return unexpected(AuthError{AuthError::Kind::TokenExpired, {}});
  if (!reply->success()) return unexpected(AuthError::other("Backend returned error " + http::status_line(reply->status)));
  auto user = json::parse_bytes_user_info(std::string_view(reply->body));
  if (!user) return unexpected(AuthError::other("Failed to parse the response: " + user.error().text()));
  UserInfo out = std::move(user).value();
  out.expires_in.reset();
  if (expires_in) {
    out.expires_in = expires_in;
  } else if (int64_t left = token_expires_in_secs(ctx); left > 0) {
    out.expires_in = left;
  }
  return out;
}

}  // namespace app_lib::auth
