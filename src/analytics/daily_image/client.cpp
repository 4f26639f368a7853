// The backend side of the daily image: addresses, the status request and its classification, and
// the error mapping of the backend's answers.
#include <fmt/format.h>

#include "analytics/daily_image/daily_image.h"
#include "base/base64.h"
#include "base/cancel.h"
#include "base/text_util.h"
#include "http/http_client.h"

namespace app_lib::daily_image {

std::string BackendError::display() const {
  switch (kind) {
    case Kind::NotAuthenticated: return fmt::format("not authenticated: {}", text);
    case Kind::AlreadyGeneratedToday: return fmt::format("already generated today (at {})", text);
    case Kind::ProviderError: return fmt::format("provider error: {}", text);
    case Kind::ProviderNotConfigured: return "provider not configured on backend";
    case Kind::Network: return fmt::format("network error: {}", text);
    case Kind::Timeout: return fmt::format("timeout: {}", text);
    case Kind::Unexpected: return fmt::format("unexpected response: status={}, body={}", status, text);
  }
  return text;
}

std::string GenerateError::display() const {
  return local ? fmt::format("local: {}", message) : fmt::format("backend: {}", backend.display());
}

namespace client {

namespace {

using Kind = BackendError::Kind;

BackendError unexpected_answer(std::uint16_t status, std::string body) {
  return {Kind::Unexpected, std::move(body), status};
}

// detail.<member> of a JSON error body, when it is a string.
std::optional<std::string> detail_member(std::string_view body, std::string_view member) {
  auto v = json::parse_value(body);
  if (!v) return std::nullopt;
  const json::Value* detail = v->find("detail");
  if (!detail || !detail->is_object()) return std::nullopt;
  const json::Value* m = detail->find(member);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get_string();
}

std::string first(std::string_view body, std::size_t n) { return std::string(text_util::first_chars(body, n)); }

}  // namespace

std::string submit_url(std::string_view base) { return fmt::format("{}/llm/daily-image", base); }
std::string today_url(std::string_view base, std::string_view day) {
  return fmt::format("{}/llm/daily-image/today?date={}", base, day);
}

BackendError map_error(std::uint16_t status, std::string_view raw) {
  const std::string body = text_util::utf8_lossy(raw);
  const auto code = detail_member(body, "error");
  if (status == 401) return {Kind::NotAuthenticated, first(body, 200)};
  if (status == 409 && code == "already_generated_today")
    return {Kind::AlreadyGeneratedToday, detail_member(body, "generated_at").value_or("")};
  if (status == 502) return {Kind::ProviderError, first(body, 300)};
  if (status == 503 && code == "provider_not_configured") return {Kind::ProviderNotConfigured, ""};
  return unexpected_answer(status, first(body, 400));
}

BackendError failed_to_backend_error(std::string_view code, std::string_view message) {
  if (code == "provider_not_configured") return {Kind::ProviderNotConfigured, ""};
  return {Kind::ProviderError, fmt::format("{}: {}", code, message)};
}

StatusOutcome fetch_status(const auth::Context& ctx, const std::string& url, const std::string& token) {
  using O = StatusOutcome::Kind;
  StatusOutcome out;
  // The token goes only where the LLM client would send one.
  if (auto safe = http::check_credential_url(url); !safe) {
    out.kind = O::Failed;
    out.error = {Kind::Network,
                 fmt::format("refusing to send the access token to this address: {}", safe.error().message)};
    return out;
  }
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back({"Authorization", "Bearer " + token});
  req.timeout = kRequestTimeout;
  req.connect_timeout = std::min(req.connect_timeout, std::chrono::milliseconds(kRequestTimeout));
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    if (reply.error().kind == http::ErrorKind::Cancelled) throw TaskCancelled();
    out.kind = O::Transient;
    out.text = fmt::format("GET send failed: {}", reply.error().message);
    return out;
  }
  const std::uint16_t status = reply->status;
  if (status == 401) return out.kind = O::Unauthorized, out;
  if (status == 404) return out.kind = O::Pending, out;
  if (status == 410) return out.kind = O::Gone, out;
  const std::string body = reply->text();
  if (status != 200) {
    out.kind = O::Failed;
    out.error = map_error(status, body);
    return out;
  }
  auto v = json::parse_value(body);
  if (!v) {
    out.kind = O::Transient;
    out.text = fmt::format("invalid status JSON at 200: {}", v.error().text());
    return out;
  }
  const json::Value* s = v->find("status");
  const std::string state = s && s->is_string() ? s->get_string() : "";
  if (state == "pending" || state == "running") return out.kind = O::Pending, out;
  if (state == "done") {
    const json::Value* b64 = v->find("png_b64");
    if (!b64 || !b64->is_string()) return out.kind = O::Gone, out;
    auto bytes = base64_decode(b64->get_string());
    if (!bytes) {
      out.kind = O::Failed;
      out.error = unexpected_answer(200, fmt::format("invalid b64: {}", bytes.error()));
      return out;
    }
    out.kind = O::Done;
    out.png = std::move(*bytes);
    return out;
  }
  out.kind = O::Failed;
  if (state == "failed") {
    const json::Value* code = v->find("error_code");
    const json::Value* message = v->find("error_message");
    out.error = failed_to_backend_error(code && code->is_string() ? code->get_string() : "unknown",
                                        message && message->is_string() ? message->get_string() : "");
  } else {
    out.error = unexpected_answer(200, fmt::format("unknown status: {}", state));
  }
  return out;
}

}  // namespace client
}  // namespace app_lib::daily_image
