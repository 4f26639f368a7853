#pragma once
// The account: session tokens and the own LLM key kept in the secret record, the backend's base
// address, access-token validity and refresh at the backend, and the signed-in user's profile.
//
// Every operation takes a Context: the secret record's stores, and for the backend requests the
// client, the clock that times the waits between attempts and the token that abandons them (a
// cancelled call throws TaskCancelled). Those that talk to the backend block their caller: run
// them on a task. Nothing here logs a token, a key or a code.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "http/http_client.h"
#include "json/json.h"
#include "account/keychain.h"

namespace app_lib::auth {

struct UserInfo {
  std::string id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> picture_url;
  std::optional<std::string> created_at;  // as the backend writes it, never interpreted
  std::optional<int64_t> expires_in;      // seconds the access token has left

  bool operator==(const UserInfo&) const = default;
  // Compact object; absent name, picture_url and created_at are written as null, an absent
  // expires_in is left out.
  void write_json(json::Writer& w) const;
};

constexpr auto json_record(UserInfo*) {
  using json::field;
  return json::record<UserInfo>("UserInfo", field("id", &UserInfo::id), field("email", &UserInfo::email),
                                field("name", &UserInfo::name), field("picture_url", &UserInfo::picture_url),
                                field("created_at", &UserInfo::created_at),
                                field("expires_in", &UserInfo::expires_in).skip_if_none());
}

inline constexpr std::string_view kLogTarget = "app_lib::auth";

// The backend used when the settings name none.
inline constexpr std::string_view kDefaultBackendUrl = "https://api.orvo.ai";
// Hosts of backends that are no longer served; a stored address naming one is reset at start-up.
inline constexpr std::array<std::string_view, 2> kRetiredBackendHosts = {"orvo-api.fly.dev", "backend.orvo-app.net"};

// What the account operations work on. Default-constructed: the application's secret record,
// the shared HTTP client, the system clock, never cancelled.
struct Context {
  const keychain::Deps* secrets = nullptr;  // null: keychain::default_deps()
  http::CallContext net;

  const keychain::Deps& keychain() const { return secrets ? *secrets : keychain::default_deps(); }
  Clock& clock() const { return net.time(); }
  // Over another secret record, on the shared client and system clock.
  static Context over(const keychain::Deps& deps) {
    Context c;
    c.secrets = &deps;
    return c;
  }
};

// ---- token store and backend address ----

// The settings' backend_url verbatim when present (even empty), else kDefaultBackendUrl.
std::string backend_url();

struct StoredTokens {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};
// Both absent when the record cannot be read.
StoredTokens load_tokens(const Context& ctx = {});
// Stores the pair with the expiry now + lifetime (bounded to 0..1 day). False when the record
// could not be written.
bool save_tokens(std::string_view access_token, std::string_view refresh_token, int64_t lifetime_secs,
                 const Context& ctx = {});
// Removes both tokens and the expiry, keeping every other member; failures are ignored.
void clear_tokens(const Context& ctx = {});
// Seconds until the stored access token expires; -1 when unknown.
int64_t token_expires_in_secs(const Context& ctx = {});
// The own LLM key; empty when none is stored or the record cannot be read.
std::string get_llm_api_key(const Context& ctx = {});
// Empty removes the key; stored exactly as given. Error: the secret store's (a locked keyring).
Res<void> set_llm_api_key(std::string_view key, const Context& ctx = {});
// Start-up: removes a stored backend_url that names a retired host, reporting on standard error.
void reset_legacy_backend_url();

// ---- token validity and refresh ----

// The failure of one backend account call.
struct AuthError {
  enum class Kind { TokenExpired, RefreshInvalid, RateLimited, Other };
  Kind kind = Kind::Other;
  std::string message;  // Other only

  static AuthError other(std::string message) { return {Kind::Other, std::move(message)}; }
  // "token_expired", "refresh_invalid", "rate_limited", or the message of Other. Also the display
  // text and the command-result string.
  std::string code_text() const;
  bool operator==(const AuthError&) const = default;
};

// Why no usable access token can be handed out.
struct TokenError {
  enum class Kind { NotSignedIn, Expired, Other };
  Kind kind = Kind::Other;
  std::string message;  // Other only

  static TokenError other(std::string message) { return {Kind::Other, std::move(message)}; }
  // "You are not signed in. Sign in to your account.", "Your session has expired. Sign in again.",
  // "Temporary authorization error: {message}".
  std::string display() const;
  bool operator==(const TokenError&) const = default;
};

struct RefreshedToken {
  std::string access_token;
  int64_t expires_in = 3600;
};

// The stored access token when it has more than 60 s left; otherwise a refresh.
Result<std::string, TokenError> get_valid_access_token(const Context& ctx = {});
// Renews the tokens at the backend (three attempts, 1 s and 3 s apart; a refused token is tried
// once more only if another refresh has stored a newer one meanwhile) and stores the new pair.
// A refused refresh token is cleared only while it is still the stored one. One refresh runs at a
// time per secret record: a call that finds one running waits for its result. A refresh stopped
// by replace_session answers NotSignedIn and stores nothing.
Result<RefreshedToken, TokenError> refresh_access_token(const Context& ctx = {});
// Sign-in and sign-out: stops a refresh in flight, so nothing it returns is stored afterwards,
// and runs `write` (storing or clearing the tokens) in the same step.
void replace_session(const Context& ctx, const std::function<void()>& write = {});
// get_valid_access_token with the error's display text.
Result<std::string, std::string> require_access_token(const Context& ctx = {});

// ---- profile ----

// GET /auth/me. expires_in of the result: the given one, else the stored token's remaining
// seconds when positive, else absent (the backend's own value is never kept).
Result<UserInfo, AuthError> fetch_user_info(std::string_view access_token, std::optional<int64_t> expires_in,
                                            const Context& ctx = {});

// The tokens of a successful /auth/refresh or /auth/google/callback reply.
struct TokenReply {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 3600;
};
// Error: the JSON reader's text, "no access_token" or "no refresh_token". expires_in is bounded
// to 0..1 day.
Result<TokenReply, std::string> parse_token_reply(std::string_view body);

// The account requests' limits: a backend that never answers is a failure, not a hang.
http::Request account_request(std::string method, std::string url);

}  // namespace app_lib::auth

namespace app_lib::json {
// The body of the backend's account reply.
Res<auth::UserInfo> parse_bytes_user_info(std::span<const std::uint8_t> bytes);
Res<auth::UserInfo> parse_bytes_user_info(std::string_view bytes);
std::string to_text_user_info(const auth::UserInfo& user);
}  // namespace app_lib::json
