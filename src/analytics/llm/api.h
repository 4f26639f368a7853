#pragma once
// The language-model client: request bodies, reply readers, the transport to the backend proxy
// (/llm/chat) and to an own OpenAI-compatible endpoint (/chat/completions), and the three call
// modes the rest of the application uses.
//
//   auto cfg = config::LlmConfig::resolve(ctx);
//   if (!cfg) return ...;
//   LlmCallOptions opts{.timeout = 120s, .temperature = 0.3f, .max_tokens = 800};
//   auto answer = api::call_json(*cfg, "stage_a", system_text, user_text, opts, ctx);
//
// Calls block their caller (run them on a task); a cancelled ctx.net.cancel stops the request in
// flight and any pause (TaskCancelled is thrown). Bodies, keys and tokens are never logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/llm/config.h"
#include "analytics/llm/llm_error.h"
#include "analytics/llm/retry.h"
#include "analytics/llm/chat_records.h"
#include "base/result.h"
#include "http/http_client.h"
#include "json/json.h"

namespace app_lib::analytics::llm {

// The one set of call defaults (`options_with`): a caller names its temperature and token budget,
// and sets what else differs (a longer timeout) on the result.
struct LlmCallOptions {
  std::chrono::milliseconds timeout{120'000};  // one request, from sending to the whole reply
  RetryPolicy retry;
  float temperature = 0.3f;
  std::uint32_t max_tokens = 800;  // the own endpoint never gets less than 6000
};

inline LlmCallOptions options_with(float temperature, std::uint32_t max_tokens) {
  LlmCallOptions o;
  o.temperature = temperature;
  o.max_tokens = max_tokens;
  return o;
}

// The result of a tool-calling request.
struct ToolCallResult {
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> content;
  bool operator==(const ToolCallResult&) const = default;
};

}  // namespace app_lib::analytics::llm

namespace app_lib::analytics::llm::api {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::llm::api";
inline constexpr std::uint32_t kByokMinMaxTokens = 6000;

// ---- bodies (objects keep their members in byte order) ----

json::Value build_proxied_body(std::string_view feature, std::string_view mode, std::string_view system,
                               std::string_view user, const LlmCallOptions& options);
json::Value build_byok_chat_body(const config::Byok& config, std::string_view system, std::string_view user,
                                 const LlmCallOptions& options, bool json_mode);
json::Value build_proxied_tool_body(std::string_view feature, const std::vector<json::Value>& messages,
                                    const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                    const std::optional<std::string>& force_tool);
json::Value build_byok_tool_body(const config::Byok& config, const std::vector<json::Value>& messages,
                                 const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                 const std::optional<std::string>& force_tool);
// {"function":{"name":n},"type":"function"}
json::Value forced_tool_choice(std::string_view name);

// ---- replies ----

// 401 NotAuthenticated (200 chars), 429 and 5xx Transient (300), others ApiError (800).
LlmError map_proxied_error(std::uint16_t status, std::string_view body);
// 429 and 5xx Transient (300), others (401 included) ApiError (800).
LlmError map_byok_error(std::uint16_t status, std::string_view body);
Result<ProxiedChatResponse, LlmError> read_proxied_body(std::string_view body);
Result<json::Value, LlmError> read_byok_body(std::string_view body);
Result<std::string, LlmError> extract_message_content(const json::Value& reply);
Result<ToolCallResult, LlmError> parse_tool_call_response(const json::Value& reply);
// Trims, drops a leading "```json" and any leading/trailing "```", then reads one JSON document.
Result<json::Value, LlmError> parse_json_strip_codeblocks(std::string_view text);

// ---- transport (one attempt each) ----

Result<ProxiedChatResponse, LlmError> proxied_call(std::chrono::milliseconds timeout, const config::Proxied& config,
                                                   const json::Value& body, const auth::Context& ctx = {});
Result<json::Value, LlmError> byok_call(std::chrono::milliseconds timeout, const config::Byok& config,
                                        const json::Value& body, const auth::Context& ctx = {});
// The retry loop around proxied_call; after a 401 one token refresh and one more full series.
Result<ProxiedChatResponse, LlmError> send_with_retry(const config::Proxied& config, const json::Value& body,
                                                      const LlmCallOptions& options, const auth::Context& ctx = {});

// ---- call modes ----

Result<json::Value, LlmError> call_json(const config::LlmConfig& config, std::string_view feature,
                                        std::string_view system, std::string_view user, const LlmCallOptions& options,
                                        const auth::Context& ctx = {});
Result<std::string, LlmError> call_text(const config::LlmConfig& config, std::string_view feature,
                                        std::string_view system, std::string_view user, const LlmCallOptions& options,
                                        const auth::Context& ctx = {});
Result<ToolCallResult, LlmError> tool_call_request(const config::LlmConfig& config, std::string_view feature,
                                                   const std::vector<json::Value>& messages,
                                                   const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                                   const std::optional<std::string>& force_tool = std::nullopt,
                                                   const auth::Context& ctx = {});
Result<ToolCallResult, LlmError> chat_with_tools(const config::LlmConfig& config, std::string_view feature,
                                                 const std::vector<json::Value>& messages,
                                                 const std::vector<json::Value>& tools,
                                                 const std::optional<std::string>& force_tool,
                                                 const LlmCallOptions& options, const auth::Context& ctx = {});

}  // namespace app_lib::analytics::llm::api
