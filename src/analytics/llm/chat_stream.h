#pragma once
// One streamed chat request, shared by the entity extraction and the entity agent: a POST to the
// backend's proxy ("/llm/chat", the user's access token) or the user's own endpoint
// ("/chat/completions", the user's key), read as server-sent events. The raw bytes are kept and
// cut at line feeds, and only whole lines are decoded, so a character split between two network
// chunks arrives whole.
//
//   auto r = chat_stream::post(cfg, body, 120s, ctx.net, [&](std::string_view line) { ... });
//   // r.error(): "LLM stream failed 429 Too Many Requests: {body}", a transport failure, …
//
// The token or key goes only into the Authorization header (never logged), and only to an address
// the LLM client would send it to. Bounded: one line ≤ 1 MiB, an error body ≤ 64 KiB.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "analytics/llm/config.h"
#include "base/result.h"
#include "http/http_client.h"

namespace app_lib::analytics::llm::chat_stream {

inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxArgumentBytes = std::size_t(1) << 20;

// The address of a streamed chat call for this configuration, and its bearer credential.
struct Route {
  std::string url;
  std::string bearer;
};
Route route_for(const config::LlmConfig& cfg);

// "429 Too Many Requests", or "599 <unknown status code>" for a code with no reason phrase.
std::string status_text(std::uint16_t status);

// What a line handler says: go on, stop reading (the answer is complete), or fail with a text.
enum class Next { Continue, Stop };
using LineHandler = std::function<Result<Next, std::string>(std::string_view line)>;

// Cuts raw bytes into lines at line feeds; each whole line is decoded (invalid UTF-8 as U+FFFD)
// and trimmed before the handler sees it. A line past kMaxLineBytes is an error.
class LineSplitter {
 public:
  Result<Next, std::string> feed(std::string_view bytes, const LineHandler& on_line);
  // The last line when the stream ended without a line feed after it.
  Result<Next, std::string> finish(const LineHandler& on_line);

 private:
  std::string buf_;
};

// The data payload of an event line: the trimmed text after "data: ", or empty for any other line
// (including "data:" without the space).
std::string_view data_payload(std::string_view line);

// POSTs `body` (JSON text) and hands every line of a 2xx reply to `on_line` as it arrives.
// Errors: the address refused, the transport's failure, "LLM stream failed {status}: {body}", a
// line too long, or the handler's own error.
Result<void, std::string> post(const config::LlmConfig& cfg, const std::string& body, std::chrono::milliseconds timeout,
                               const http::CallContext& net, const LineHandler& on_line);

}  // namespace app_lib::analytics::llm::chat_stream
