#pragma once
// Which transport a language-model call takes, decided afresh for every call: the user's own
// OpenAI-compatible endpoint when an own key is in force, otherwise the backend's proxy with the
// signed-in user's access token.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "analytics/llm/llm_error.h"
#include "base/result.h"
#include "account/auth.h"
#include "settings/settings_file.h"

namespace app_lib::analytics::llm::config {

inline constexpr const char* kEnvKey = "TALLOWEN_LLM_KEY";
inline constexpr const char* kEnvUrl = "TALLOWEN_LLM_URL";
inline constexpr const char* kEnvModel = "TALLOWEN_LLM_MODEL";

struct Proxied {
  std::string backend_url;
  std::string jwt;
  bool operator==(const Proxied&) const = default;
};

struct Byok {
  std::string api_url;  // already cut by strip_chat_completions_suffix
  std::string model;
  std::string api_key;
  bool operator==(const Byok&) const = default;
};

class LlmConfig {
 public:
  using Variant = std::variant<Proxied, Byok>;
  LlmConfig(Variant v) : v_(std::move(v)) {}

  // Reads the settings, the environment and the secret record again on every call; may refresh
  // the access token over the network (it blocks: run it on a task).
  static Result<LlmConfig, LlmError> resolve(const auth::Context& ctx = {});

  // A proxied copy carrying `jwt`; an own-endpoint configuration unchanged.
  LlmConfig with_refreshed_jwt(std::string jwt) const;

  const Proxied* proxied() const { return std::get_if<Proxied>(&v_); }
  const Byok* byok() const { return std::get_if<Byok>(&v_); }
  bool operator==(const LlmConfig&) const = default;

 private:
  Variant v_;
};

// The own endpoint's key in force: TALLOWEN_LLM_KEY, else the stored key when the own endpoint is
// enabled (byok_enabled, or unset with a stored key, or no llm settings at all).
std::optional<std::string> effective_byok_key(const AppSettings& settings, const auth::Context& ctx = {});
// TALLOWEN_LLM_URL, else llm.api_url when not empty (not yet cut).
std::optional<std::string> byok_api_url(const AppSettings& settings);
// TALLOWEN_LLM_MODEL, else llm.model when not empty.
std::optional<std::string> byok_model(const AppSettings& settings);
// Whether an own key is in force (URL and model not looked at).
bool byok_active(const auth::Context& ctx = {});
// Trailing "/" removed, then one trailing "/chat/completions".
std::string strip_chat_completions_suffix(std::string_view url);
// Where a chat request goes: the base address without trailing "/", then "/llm/chat" (the
// backend's proxy) or "/chat/completions" (the own endpoint).
std::string chat_url(const Proxied& config);
std::string chat_url(const Byok& config);

}  // namespace app_lib::analytics::llm::config
