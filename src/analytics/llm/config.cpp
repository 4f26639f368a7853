#include "analytics/llm/config.h"

#include <cstdlib>

#include "account/auth.h"
#include "base/text_util.h"

namespace app_lib::analytics::llm::config {
namespace {

// Set, valid UTF-8 and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !text_util::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

std::optional<std::string> effective_byok_key(const AppSettings& settings, const auth::Context& ctx) {
  if (auto k = env_text(kEnvKey)) return k;
  std::optional<std::string> stored;
  if (std::string k = auth::get_llm_api_key(ctx); !k.empty()) stored = std::move(k);
  if (!settings.llm) return stored;
  const bool enabled = settings.llm->byok_enabled ? *settings.llm->byok_enabled : stored.has_value();
  return enabled ? stored : std::nullopt;
}

std::optional<std::string> byok_api_url(const AppSettings& settings) {
  if (auto u = env_text(kEnvUrl)) return u;
  if (settings.llm && settings.llm->api_url && !settings.llm->api_url->empty()) return settings.llm->api_url;
  return std::nullopt;
}

std::optional<std::string> byok_model(const AppSettings& settings) {
  if (auto m = env_text(kEnvModel)) return m;
  if (settings.llm && settings.llm->model && !settings.llm->model->empty()) return settings.llm->model;
  return std::nullopt;
}

bool byok_active(const auth::Context& ctx) { return effective_byok_key(storage::load_settings(), ctx).has_value(); }

std::string strip_chat_completions_suffix(std::string_view url) {
  url = without_trailing_slashes(url);
  constexpr std::string_view kSuffix = "/chat/completions";
  if (url.ends_with(kSuffix)) url.remove_suffix(kSuffix.size());
  return std::string(url);
}

std::string chat_url(const Proxied& config) {
  return std::string(without_trailing_slashes(config.backend_url)) + "/llm/chat";
}
std::string chat_url(const Byok& config) {
  return std::string(without_trailing_slashes(config.api_url)) + "/chat/completions";
}

Result<LlmConfig, LlmError> LlmConfig::resolve(const auth::Context& ctx) {
  const AppSettings settings = storage::load_settings();
  if (auto key = effective_byok_key(settings, ctx)) {
    auto url = byok_api_url(settings);
    if (!url) return unexpected(LlmError::missing_api_key());
    auto model = byok_model(settings);
    if (!model) return unexpected(LlmError::missing_api_key());
    return LlmConfig(Byok{strip_chat_completions_suffix(*url), std::move(*model), std::move(*key)});
  }
  auto token = auth::get_valid_access_token(ctx);
  if (!token) {
    const auth::TokenError& e = token.error();
    switch (e.kind) {
      case auth::TokenError::Kind::NotSignedIn:
      case auth::TokenError::Kind::Expired: return unexpected(LlmError::not_authenticated(e.display()));
      case auth::TokenError::Kind::Other: return unexpected(LlmError::transient(std::nullopt, "auth: " + e.message));
    }
  }
  return LlmConfig(Proxied{auth::backend_url(), std::move(token).value()});
}

LlmConfig LlmConfig::with_refreshed_jwt(std::string jwt) const {
  if (const Proxied* p = proxied()) return LlmConfig(Proxied{p->backend_url, std::move(jwt)});
  return *this;
}

}  // namespace app_lib::analytics::llm::config
