#include "analytics/llm/api.h"

#include <algorithm>

#include "account/auth.h"
#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::analytics::llm::api {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::string cut(std::string_view s, std::size_t n) {
  if (text_util::is_valid_utf8(s)) return std::string(text_util::first_chars(s, n));
  return std::string(text_util::first_chars(text_util::utf8_lossy(s), n));
}

Array two_messages(std::string_view system, std::string_view user) {
  return Array{Object{{"content", system}, {"role", "system"}}, Object{{"content", user}, {"role", "user"}}};
}

// One POST with a bearer credential; the reply's text or the transport failure as an LlmError.
struct Reply {
  std::uint16_t status;
  std::string text;
};
Result<Reply, LlmError> post(std::chrono::milliseconds timeout, const std::string& url, const std::string& bearer,
                             const Value& body, const auth::Context& ctx) {
  // A refused or malformed address is the configuration's fault: never retried.
  if (auto ok = http::check_credential_url(url); !ok) return unexpected(LlmError::api_error(0, ok.error().message));
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + bearer}, {"Content-Type", "application/json"}};
  req.body = json::to_text(body);
  req.timeout = timeout;
  req.connect_timeout = std::min(timeout, std::chrono::milliseconds(10'000));
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    const http::HttpError& e = reply.error();
    if (e.kind == http::ErrorKind::Cancelled || ctx.net.cancel.is_cancelled()) throw TaskCancelled();
    if (e.status) return unexpected(LlmError::transient(e.status, "failed to read body: " + e.message));
    return unexpected(LlmError::transient(std::nullopt, e.message));
  }
  return Reply{reply->status, reply->text()};
}

template <class T>
Result<T, LlmError> with_retry(const LlmCallOptions& options, const auth::Context& ctx,
                               const std::function<Result<T, LlmError>()>& attempt) {
  return retry::run<T>(options.retry, ctx.clock(), ctx.net.cancel, attempt);
}

Result<json::Value, LlmError> byok_with_retry(const config::Byok& cfg, const Value& body, const LlmCallOptions& options,
                                              const auth::Context& ctx) {
  return with_retry<json::Value>(options, ctx, [&] { return byok_call(options.timeout, cfg, body, ctx); });
}

// The answer text of a chat call on either transport.
Result<std::string, LlmError> chat_content(const config::LlmConfig& config, std::string_view feature,
                                           std::string_view system, std::string_view user,
                                           const LlmCallOptions& options, bool json_mode, const auth::Context& ctx) {
  if (const config::Proxied* p = config.proxied()) {
    auto body = build_proxied_body(feature, json_mode ? "json" : "text", system, user, options);
    auto r = send_with_retry(*p, body, options, ctx);
    if (!r) return unexpected(std::move(r.error()));
    if (!r->content) return unexpected(LlmError::parse("proxied response: content is null"));
    return std::move(*r->content);
  }
  const config::Byok& b = *config.byok();
  auto reply = byok_with_retry(b, build_byok_chat_body(b, system, user, options, json_mode), options, ctx);
  if (!reply) return unexpected(std::move(reply.error()));
  return extract_message_content(*reply);
}

}  // namespace

// ---- bodies ----

json::Value build_proxied_body(std::string_view feature, std::string_view mode, std::string_view system,
                               std::string_view user, const LlmCallOptions& options) {
  return Object{{"feature", feature},
                {"max_tokens", options.max_tokens},
                {"messages", two_messages(system, user)},
                {"mode", mode},
                {"temperature", options.temperature}};
}

json::Value build_byok_chat_body(const config::Byok& config, std::string_view system, std::string_view user,
                                 const LlmCallOptions& options, bool json_mode) {
  Object o{{"max_tokens", std::max(options.max_tokens, kByokMinMaxTokens)},
           {"messages", two_messages(system, user)},
           {"model", config.model},
           {"temperature", options.temperature}};
  if (json_mode) o.insert_or_assign("response_format", Object{{"type", "json_object"}});
  return o;
}

json::Value build_proxied_tool_body(std::string_view feature, const std::vector<json::Value>& messages,
                                    const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                    const std::optional<std::string>& force_tool) {
  Object o{{"feature", feature}, {"max_tokens", options.max_tokens},   {"messages", Array(messages)},
           {"mode", "tool"},     {"temperature", options.temperature}, {"tools", Array(tools)}};
  if (force_tool) o.insert_or_assign("extra", Object{{"tool_choice", forced_tool_choice(*force_tool)}});
  return o;
}

json::Value build_byok_tool_body(const config::Byok& config, const std::vector<json::Value>& messages,
                                 const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                 const std::optional<std::string>& force_tool) {
  Object o{{"max_tokens", std::max(options.max_tokens, kByokMinMaxTokens)},
           {"messages", Array(messages)},
           {"model", config.model},
           {"temperature", options.temperature}};
  if (!tools.empty()) {
    o.insert_or_assign("tool_choice", force_tool ? forced_tool_choice(*force_tool) : Value("auto"));
    o.insert_or_assign("tools", Array(tools));
  }
  return o;
}

json::Value forced_tool_choice(std::string_view name) {
  return Object{{"function", Object{{"name", name}}}, {"type", "function"}};
}

// ---- replies ----

LlmError map_proxied_error(std::uint16_t status, std::string_view body) {
  if (status == 401) return LlmError::not_authenticated(cut(body, 200));
  if (status == 429 || (status >= 500 && status <= 599)) return LlmError::transient(status, cut(body, 300));
  return LlmError::api_error(status, cut(body, 800));
}

LlmError map_byok_error(std::uint16_t status, std::string_view body) {
  if (status == 429 || (status >= 500 && status <= 599)) return LlmError::transient(status, cut(body, 300));
  return LlmError::api_error(status, cut(body, 800));
}

Result<ProxiedChatResponse, LlmError> read_proxied_body(std::string_view body) {
  auto r = json::from_text<ProxiedChatResponse>(body);
  if (!r)
    return unexpected(LlmError::parse("invalid /llm/chat response: " + r.error().text() + "; body: " + cut(body, 400)));
  return std::move(r).value();
}

Result<json::Value, LlmError> read_byok_body(std::string_view body) {
  auto r = json::parse_value(body);
  if (!r)
    return unexpected(LlmError::parse("invalid response JSON: " + r.error().text() + "; body: " + cut(body, 400)));
  return std::move(r).value();
}

Result<std::string, LlmError> extract_message_content(const json::Value& reply) {
  auto r = json::from_value<ResponseContentOnly>(reply);
  if (!r) return unexpected(LlmError::parse("missing choices/message: " + r.error().text()));
  if (r->choices.empty() || !r->choices[0].message.content)
    return unexpected(LlmError::parse("no content in LLM response"));
  return std::move(*r->choices[0].message.content);
}

Result<ToolCallResult, LlmError> parse_tool_call_response(const json::Value& reply) {
  auto r = json::from_value<ToolCallApiResponse>(reply);
  if (!r) return unexpected(LlmError::parse("parse tool-call response: " + r.error().text()));
  if (r->choices.empty()) return unexpected(LlmError::parse("empty choices in tool-call response"));
  ToolCallMessage& m = r->choices[0].message;
  return ToolCallResult{m.tool_calls.value_or(std::vector<ToolCall>{}), std::move(m.content)};
}

Result<json::Value, LlmError> parse_json_strip_codeblocks(std::string_view text) {
  std::string_view t = text_util::trim_unicode(text);
  if (t.starts_with("```json")) t.remove_prefix(7);
  while (t.starts_with("```")) t.remove_prefix(3);
  while (t.ends_with("```")) t.remove_suffix(3);
  t = text_util::trim_unicode(t);
  auto v = json::parse_value(t);
  if (!v)
    return unexpected(LlmError::parse("LLM content is not JSON: " + v.error().text() + "; content: " + cut(text, 400)));
  return std::move(v).value();
}

// ---- transport ----

Result<ProxiedChatResponse, LlmError> proxied_call(std::chrono::milliseconds timeout, const config::Proxied& config,
                                                   const json::Value& body, const auth::Context& ctx) {
  auto reply = post(timeout, config::chat_url(config), config.jwt, body, ctx);
  if (!reply) return unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return unexpected(map_proxied_error(reply->status, reply->text));
  return read_proxied_body(reply->text);
}

Result<json::Value, LlmError> byok_call(std::chrono::milliseconds timeout, const config::Byok& config,
                                        const json::Value& body, const auth::Context& ctx) {
  auto reply = post(timeout, config::chat_url(config), config.api_key, body, ctx);
  if (!reply) return unexpected(std::move(reply.error()));
  if (reply->status < 200 || reply->status > 299) return unexpected(map_byok_error(reply->status, reply->text));
  return read_byok_body(reply->text);
}

Result<ProxiedChatResponse, LlmError> send_with_retry(const config::Proxied& config, const json::Value& body,
                                                      const LlmCallOptions& options, const auth::Context& ctx) {
  auto series = [&](const config::Proxied& cfg) {
    return with_retry<ProxiedChatResponse>(options, ctx, [&] { return proxied_call(options.timeout, cfg, body, ctx); });
  };
  auto result = series(config);
  if (result || !result.error().is<LlmError::NotAuthenticated>()) return result;
  auto refreshed = auth::refresh_access_token(ctx);
  if (!refreshed) {
    log::warn(kLogTarget, "[llm] refresh-on-401 failed: {}", refreshed.error().display());
    return result;
  }
  config::LlmConfig renewed = config::LlmConfig(config).with_refreshed_jwt(std::move(refreshed->access_token));
  return series(*renewed.proxied());
}

// ---- call modes ----

Result<json::Value, LlmError> call_json(const config::LlmConfig& config, std::string_view feature,
                                        std::string_view system, std::string_view user, const LlmCallOptions& options,
                                        const auth::Context& ctx) {
  auto content = chat_content(config, feature, system, user, options, true, ctx);
  if (!content) return unexpected(std::move(content.error()));
  return parse_json_strip_codeblocks(*content);
}

Result<std::string, LlmError> call_text(const config::LlmConfig& config, std::string_view feature,
                                        std::string_view system, std::string_view user, const LlmCallOptions& options,
                                        const auth::Context& ctx) {
  return chat_content(config, feature, system, user, options, false, ctx);
}

Result<ToolCallResult, LlmError> tool_call_request(const config::LlmConfig& config, std::string_view feature,
                                                   const std::vector<json::Value>& messages,
                                                   const std::vector<json::Value>& tools, const LlmCallOptions& options,
                                                   const std::optional<std::string>& force_tool,
                                                   const auth::Context& ctx) {
  if (const config::Proxied* p = config.proxied()) {
    auto r = send_with_retry(*p, build_proxied_tool_body(feature, messages, tools, options, force_tool), options, ctx);
    if (!r) return unexpected(std::move(r.error()));
    return ToolCallResult{r->tool_calls ? collect_tool_calls(*r->tool_calls) : std::vector<ToolCall>{},
                          std::move(r->content)};
  }
  const config::Byok& b = *config.byok();
  auto reply = byok_with_retry(b, build_byok_tool_body(b, messages, tools, options, force_tool), options, ctx);
  if (!reply) return unexpected(std::move(reply.error()));
  return parse_tool_call_response(*reply);
}

Result<ToolCallResult, LlmError> chat_with_tools(const config::LlmConfig& config, std::string_view feature,
                                                 const std::vector<json::Value>& messages,
                                                 const std::vector<json::Value>& tools,
                                                 const std::optional<std::string>& force_tool,
                                                 const LlmCallOptions& options, const auth::Context& ctx) {
  return tool_call_request(config, feature, messages, tools, options, force_tool, ctx);
}

}  // namespace app_lib::analytics::llm::api
