// Token store, backend address, token refresh and the profile request.
#include "account/auth.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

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

// One refresh at a time per secret record: a refresh that finds another running waits for its
// result instead of sending the same refresh token again (a backend that rotates refresh tokens
// refuses the second and would sign the user out). A sign-in or sign-out starts a new session:
// the running refresh is stopped and nothing it returns is stored afterwards.
struct Flight {
  std::optional<Result<RefreshedToken, TokenError>> result;
  bool abandoned = false;  // its own caller gave up: a waiter takes over
  CancellationToken stop;  // cancelled when the session is replaced
};

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<Flight> flight;  // the refresh running now
  std::uint64_t session = 0;       // bumped by every sign-in and sign-out
};

// Keyed by the record's shared state, so every copy of one keychain::Deps meets the same gate.
Gate& gate_for(const keychain::Deps& deps) {
  static std::mutex mu;
  static std::vector<std::pair<std::weak_ptr<void>, std::shared_ptr<Gate>>> gates;
  std::lock_guard lk(mu);
  std::erase_if(gates, [](const auto& g) { return g.first.expired(); });
  const std::shared_ptr<void> key = deps.state;
  static Gate unkeyed;
  if (!key) return unkeyed;
  for (auto& [k, g] : gates)
    if (k.lock() == key) return *g;
  gates.emplace_back(key, std::make_shared<Gate>());
  return *gates.back().second;
}

// The lifetime the backend gave, bounded: a day at most (an access token is short-lived; a larger
// figure would only postpone the refresh), and 0 for an already expired one.
constexpr int64_t kMaxTokenLifetimeSecs = 24 * 60 * 60;
int64_t bounded_lifetime(int64_t secs) { return std::clamp<int64_t>(secs, 0, kMaxTokenLifetimeSecs); }

// Read afresh for every attempt.
std::string refresh_url() { return trim_trailing_slashes(backend_url()) + "/auth/refresh"; }

Result<TokenReply, AuthError> refresh_attempt(const std::string& refresh_token, const Context& ctx) {
  http::Request req = account_request("POST", refresh_url());
  if (auto ok = http::check_credential_url(req.url); !ok)
    return unexpected(AuthError::other("Cannot reach the backend: " + ok.error().message));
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
  if (auto ok = http::check_credential_url(refresh_url()); !ok)
    return unexpected(AuthError::other("Cannot reach the backend: " + ok.error().message));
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
    s.token_expires_at = now + bounded_lifetime(lifetime_secs);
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

Res<void> set_llm_api_key(std::string_view key, const Context& ctx) {
  auto r = keychain::update_secrets(ctx.keychain(), [&](keychain::Secrets& s) {
    if (key.empty()) {
      if (!s.llm_api_key) return false;
      s.llm_api_key.reset();
    } else {
      s.llm_api_key = std::string(key);
    }
    return true;
  });
  if (!r) return unexpected(std::move(r.error()));
  return {};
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
    if (auto n = e->as_i64()) out.expires_in = bounded_lifetime(*n);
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

namespace {

// One refresh as the leader of its flight. Tokens are stored only while `session` is still the
// gate's session, under the gate's lock, so a sign-out never sees them come back.
Result<RefreshedToken, TokenError> refresh_once(const Context& ctx, Gate& gate, std::uint64_t session) {
  std::optional<std::string> rejected;
  for (int pass = 1; pass <= 2; ++pass) {
    auto rec = keychain::try_load_secrets(ctx.keychain());
    if (!rec) return unexpected(TokenError::other("keychain read failed: " + rec.error().to_string()));
    if (!rec->refresh_token) return unexpected(TokenError{TokenError::Kind::NotSignedIn, {}});
    if (rejected && *rec->refresh_token == *rejected) break;
    auto r = send_refresh(*rec->refresh_token, ctx);
    if (r) {
      std::lock_guard lk(gate.mu);
      if (gate.session != session) return unexpected(TokenError{TokenError::Kind::NotSignedIn, {}});
      // A failed write is not reported: the new token still serves this caller.
      (void)save_tokens(r->access_token, r->refresh_token, r->expires_in, ctx);
      return RefreshedToken{std::move(r->access_token), r->expires_in};
    }
    if (r.error().kind != AuthError::Kind::RefreshInvalid) return unexpected(TokenError::other(r.error().code_text()));
    rejected = *rec->refresh_token;
  }
  // Clear only the refused token: a newer one stored meanwhile stays.
  std::lock_guard lk(gate.mu);
  (void)keychain::update_secrets(ctx.keychain(), [&](keychain::Secrets& s) {
    if (!s.refresh_token || *s.refresh_token != *rejected) return false;
    s.access_token.reset();
    s.refresh_token.reset();
    s.token_expires_at.reset();
    return true;
  });
  return unexpected(TokenError{TokenError::Kind::Expired, {}});
}

}  // namespace

Result<RefreshedToken, TokenError> refresh_access_token(const Context& ctx) {
  Gate& gate = gate_for(ctx.keychain());
  // Registered before the gate's lock is taken: a token cancelled already runs it at once.
  auto wake = ctx.net.cancel.on_cancel([&gate] {
    std::lock_guard l(gate.mu);
    gate.cv.notify_all();
  });
  std::unique_lock lk(gate.mu);
  for (;;) {
    if (ctx.net.cancel.is_cancelled()) throw TaskCancelled();
    if (std::shared_ptr<Flight> running = gate.flight) {
      gate.cv.wait(lk, [&] { return running->result || running->abandoned || ctx.net.cancel.is_cancelled(); });
      if (running->result) return *running->result;
      continue;  // cancelled, or its caller gave up: lead the next one
    }
    auto flight = std::make_shared<Flight>();
    gate.flight = flight;
    const std::uint64_t session = gate.session;
    lk.unlock();

    // Stopped by this caller's token or by a new session.
    Context run = ctx;
    run.net.cancel = ctx.net.cancel.child();
    auto stop = flight->stop.on_cancel([c = run.net.cancel]() mutable { c.cancel(); });
    std::optional<Result<RefreshedToken, TokenError>> result;
    std::exception_ptr failure;
    try {
      result = refresh_once(run, gate, session);
    } catch (const TaskCancelled&) {
      // Stopped by a sign-out: the session it refreshed is over.
      if (ctx.net.cancel.is_cancelled())
        failure = std::current_exception();
      else
        result = unexpected(TokenError{TokenError::Kind::NotSignedIn, {}});
    } catch (...) {
      failure = std::current_exception();
    }
    lk.lock();
    if (gate.flight == flight) gate.flight.reset();
    if (result)
      flight->result = result;
    else
      flight->abandoned = true;
    gate.cv.notify_all();
    lk.unlock();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

void replace_session(const Context& ctx, const std::function<void()>& write) {
  Gate& gate = gate_for(ctx.keychain());
  std::lock_guard lk(gate.mu);
  ++gate.session;
  if (gate.flight) gate.flight->stop.cancel();
  if (write) write();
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
  if (auto ok = http::check_credential_url(req.url); !ok)
    return unexpected(AuthError::other("Cannot reach the backend: " + ok.error().message));
  req.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    rethrow_cancelled(reply.error(), ctx.net.cancel);
    return unexpected(AuthError::other("Cannot reach the backend: " + reply.error().message));
  }
  if (reply->status == 401) return unexpected(AuthError{AuthError::Kind::TokenExpired, {}});
  if (!reply->success())
    return unexpected(AuthError::other("Backend returned error " + http::status_line(reply->status)));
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
