#include "surface/overlay_answer.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "analytics/llm/api.h"
#include "analytics/llm/chat_stream.h"
#include "analytics/llm/config.h"
#include "base/text_util.h"
#include "http/http_client.h"
#include "settings/settings_file.h"

namespace app_lib::overlay {
namespace {

using json::Array;
using json::Object;
using json::Value;
namespace llm = analytics::llm;
namespace chat_stream = llm::chat_stream;

// The overlay's body: the proxy takes the messages as they are, the own endpoint streams.
Value request_body(const llm::config::LlmConfig& cfg, Array messages) {
  if (cfg.proxied()) return Object{{"messages", std::move(messages)}, {"extra", Object{}}};
  return Object{{"model", cfg.byok()->model}, {"messages", std::move(messages)}, {"stream", true}};
}

// A reply that is one JSON document rather than an event stream (the backend's proxy answers so):
// its content, or why it reads as no answer.
Result<std::string, std::string> whole_reply_content(const llm::config::LlmConfig& cfg, std::string_view body) {
  if (cfg.proxied()) {
    auto r = llm::api::read_proxied_body(body);
    if (!r) return unexpected(r.error().to_string());
    if (!r->content) return unexpected(llm::LlmError::parse("proxied response: content is null").to_string());
    return std::move(*r->content);
  }
  auto v = llm::api::read_byok_body(body);
  if (!v) return unexpected(v.error().to_string());
  auto c = llm::api::extract_message_content(*v);
  if (!c) return unexpected(c.error().to_string());
  return std::move(*c);
}

bool is_event_stream(std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string mime = text_util::to_lower_unicode(text_util::trim_unicode(content_type.substr(0, semi)));
  return mime == "text/event-stream";
}

}  // namespace

std::string system_message(std::string_view profile_text) {
  if (profile_text.empty()) return std::string(kSystemPrompt);
  return fmt::format("{}\n\n{}:\n{}", kSystemPrompt, "User profile", profile_text);
}

std::string user_message(std::string_view question, std::string_view ocr_text) {
  if (ocr_text.empty()) return std::string(question);
  return fmt::format("{}\n\n---\nOn-screen text (OCR):\n{}", question, ocr_text);
}

json::Value chunk_message(std::string text) { return Object{{"type", "chunk"}, {"text", std::move(text)}}; }
json::Value done_message() { return Object{{"type", "done"}}; }

Result<bool, std::string> AnswerStreamReader::feed(std::string_view bytes, const OnText& on_text) {
  auto r = lines_.feed(bytes, [&](std::string_view l) -> Result<chat_stream::Next, std::string> {
    std::string_view payload = chat_stream::data_payload(l);
    if (payload.empty()) return chat_stream::Next::Continue;
    saw_events_ = true;
    if (payload == "[DONE]") return chat_stream::Next::Stop;
    auto v = json::parse_value(payload);
    if (!v) return chat_stream::Next::Continue;
    const Value* choices = v->find("choices");
    if (!choices || !choices->is_array() || choices->get_array().empty()) return chat_stream::Next::Continue;
    const Value* delta = choices->get_array()[0].find("delta");
    const Value* content = delta ? delta->find("content") : nullptr;
    if (content && content->is_string() && !content->get_string().empty()) on_text(content->get_string());
    return chat_stream::Next::Continue;
  });
  if (!r) return unexpected(std::move(r).error());
  return *r == chat_stream::Next::Stop;
}

Result<void, std::string> stream_overlay_answer(const AnswerSink& send, std::string_view question,
                                                std::string_view ocr_text, const auth::Context& ctx) {
  auto cfg = llm::config::LlmConfig::resolve(ctx);
  if (!cfg) return unexpected(cfg.error().to_string());

  const std::string user = user_message(question, ocr_text);
  const std::string system = system_message(storage::format_user_profile_for_llm(storage::load_user_profile()));
  Array messages{Object{{"role", "system"}, {"content", system}}, Object{{"role", "user"}, {"content", user}}};
  const chat_stream::Route route = chat_stream::route_for(*cfg);

  // A token or key goes only to https, or to http on this machine.
  if (auto ok = http::check_credential_url(route.url); !ok)
    return unexpected(fmt::format("Cannot reach the server: {}", ok.error().message));

  AnswerStreamReader reader;
  bool done = false;
  std::optional<std::string> failed;  // a line past the bound, which stopped the transfer
  std::string whole;                  // kept while the reply does not look like an event stream
  const auto on_text = [&](std::string text) { send(chunk_message(std::move(text))); };

  http::Request req;
  req.method = "POST";
  req.url = route.url;
  req.headers = {{"Authorization", "Bearer " + route.bearer}, {"Content-Type", "application/json"}};
  req.body = json::to_text(request_body(*cfg, std::move(messages)));
  req.connect_timeout = kConnectTimeout;
  req.timeout = kAnswerTimeout;
  req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t>) {
    if (!reader.saw_events()) whole.append(chunk);
    auto fed = reader.feed(chunk, on_text);
    if (!fed) {
      failed = std::move(fed).error();
      return false;
    }
    done = *fed;
    if (reader.saw_events()) whole.clear();
    return !done;  // nothing after the terminator is read
  };
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (failed) return unexpected(std::move(*failed));
  if (done) {
    send(done_message());
    return {};
  }
  if (!reply) {
    const http::HttpError& e = reply.error();
    if (e.status) return unexpected(e.message);  // the reply had begun: the stream broke
    return unexpected(fmt::format("Cannot reach the server: {}", e.message));
  }
  if (!reply->success())
    return unexpected(fmt::format("Server error {} — {}", chat_stream::status_text(reply->status), reply->text()));

  if (!reader.saw_events() && !is_event_stream(reply->content_type)) {
    auto content = whole_reply_content(*cfg, whole);
    if (!content) return unexpected(std::move(content).error());
    if (!content->empty()) on_text(std::move(*content));
  }
  send(done_message());
  return {};
}

}  // namespace app_lib::overlay
