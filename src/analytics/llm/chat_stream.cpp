#include "analytics/llm/chat_stream.h"

#include <fmt/format.h>

#include <optional>

#include "base/text_util.h"

namespace app_lib::analytics::llm::chat_stream {

namespace {
std::string too_long() { return fmt::format("LLM stream line longer than {} bytes", kMaxLineBytes); }

Result<Next, std::string> hand(std::string_view raw, const LineHandler& on_line) {
  std::string decoded;
  if (!text_util::is_valid_utf8(raw)) {
    decoded = text_util::utf8_lossy(raw);
    raw = decoded;
  }
  return on_line(text_util::trim_unicode(raw));
}
}  // namespace

std::string status_text(std::uint16_t status) {
  if (http::reason_phrase(status).empty()) return std::to_string(status) + " <unknown status code>";
  return http::status_line(status);
}

Route route_for(const config::LlmConfig& cfg) {
  if (const auto* p = cfg.proxied()) return {config::chat_url(*p), p->jwt};
  const auto& b = *cfg.byok();
  return {config::chat_url(b), b.api_key};
}

Result<Next, std::string> LineSplitter::feed(std::string_view bytes, const LineHandler& on_line) {
  const std::size_t scanned = buf_.size();
  buf_.append(bytes);
  std::size_t start = 0;
  for (std::size_t nl = buf_.find('\n', scanned); nl != std::string::npos; nl = buf_.find('\n', start)) {
    if (nl - start > kMaxLineBytes) return unexpected(too_long());
    auto r = hand(std::string_view(buf_).substr(start, nl - start), on_line);
    start = nl + 1;
    if (!r || *r == Next::Stop) {
      buf_.clear();
      return r;
    }
  }
  buf_.erase(0, start);
  if (buf_.size() > kMaxLineBytes) return unexpected(too_long());
  return Next::Continue;
}

Result<Next, std::string> LineSplitter::finish(const LineHandler& on_line) {
  if (buf_.empty()) return Next::Continue;
  std::string last = std::move(buf_);
  buf_.clear();
  return hand(last, on_line);
}

std::string_view data_payload(std::string_view line) {
  if (line.size() <= 5 || !line.starts_with("data: ")) return {};
  return text_util::trim_unicode(line.substr(6));
}

Result<void, std::string> post(const config::LlmConfig& cfg, const std::string& body, std::chrono::milliseconds timeout,
                               const http::CallContext& net, const LineHandler& on_line) {
  const Route route = route_for(cfg);
  if (auto ok = http::check_credential_url(route.url); !ok) return unexpected(ok.error().message);
  LineSplitter lines;
  std::optional<std::string> failed;  // the handler's error or a bound, which stopped the transfer
  bool stopped = false;
  http::Request req;
  req.method = "POST";
  req.url = route.url;
  req.headers = {{"Authorization", "Bearer " + route.bearer}, {"Content-Type", "application/json"}};
  req.body = body;
  req.connect_timeout = kConnectTimeout;
  req.timeout = timeout;
  req.on_body = [&](std::string_view chunk, std::optional<std::uint64_t>) {
    auto r = lines.feed(chunk, on_line);
    if (!r) {
      failed = std::move(r.error());
      return false;
    }
    stopped = *r == Next::Stop;
    return !stopped;
  };
  auto reply = net.client().send(req, net.cancel);
  if (failed) return unexpected(std::move(*failed));
  if (stopped) return {};
  if (!reply) return unexpected(reply.error().message);
  if (!reply->success())
    return unexpected(fmt::format("LLM stream failed {}: {}", status_text(reply->status), reply->text()));
  auto last = lines.finish(on_line);
  if (!last) return unexpected(std::move(last.error()));
  return {};
}

}  // namespace app_lib::analytics::llm::chat_stream
