#pragma once
// Outgoing HTTP: one shared client (libcurl, TLS through OpenSSL) behind a small interface, so
// callers can be tested against a local server or a fake.
//
//   http::Request req{.method = "POST", .url = base + "/auth/refresh", .body = json_text};
//   req.headers.push_back({"Content-Type", "application/json"});
//   auto reply = ctx.client().send(req, ctx.cancel);
//   if (!reply) ...                  // transport failure, time-out, cancellation, oversize reply
//   else if (reply->status == 200) ...
//
// Every request has a connect time-out and an overall time-out; a cancelled token stops the
// transfer. Only http and https are spoken, redirects are not followed, and the reply body is
// bounded in size. Connections are reused between requests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"

namespace app_lib::http {

inline constexpr std::size_t kDefaultMaxReplyBytes = std::size_t(32) << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty, or always for POST
  std::chrono::milliseconds connect_timeout{10'000};
  // From sending to the whole reply body; 0: no overall limit (a long download that keeps moving).
  std::chrono::milliseconds timeout{60'000};
  // When both are set, a transfer slower than `low_speed_bytes` per second for `low_speed_window`
  // ends with a Timeout whose message says so.
  std::uint64_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_window{0};
  std::size_t max_reply_bytes = kDefaultMaxReplyBytes;
  // When set, the body of a 2xx reply is handed over chunk by chunk as it arrives instead of being
  // kept in Response::body (of other replies only the first kErrorBodyKeep bytes are kept);
  // `total` is the Content-Length when the reply has one. max_reply_bytes still bounds the sum.
  // Returning false stops the transfer.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body;
  // The largest chunk handed to on_body at once (libcurl's receive buffer); 0: libcurl's default.
  std::size_t receive_buffer_bytes = 0;
};

// What a streamed request keeps of a reply that is not a success.
inline constexpr std::size_t kErrorBodyKeep = 64 * 1024;

struct Response {
  std::uint16_t status = 0;
  std::string content_type;                                    // as the server sent it, possibly empty
  std::string body;                                            // raw bytes
  std::optional<std::uint64_t> content_length = std::nullopt;  // as announced, when it was

  bool success() const { return status >= 200 && status <= 299; }
  // The body as UTF-8 text, decoded with the charset the content type names (UTF-8 when it names
  // none); undecodable bytes become U+FFFD.
  std::string text() const;
};

enum class ErrorKind {
  Connect,    // no connection (refused, unreachable, name not found, TLS handshake)
  Timeout,    // the connect or overall time-out passed
  Cancelled,  // the caller's token was cancelled
  TooLarge,   // the reply body passed the request's bound
  Stopped,    // the body receiver asked to stop
  Refused,    // the request was not sent (an address this client does not speak to)
  Other,
};

struct HttpError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  // Set when the reply's status line had arrived before the failure (a body that failed to read).
  std::optional<std::uint16_t> status;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Response, HttpError> send(const Request& request, const CancellationToken& cancel) = 0;
};

// The process-wide libcurl client, built on first use.
Client& shared_client();

// What an outgoing call runs on: the client, the clock that times its waits, and the token that
// abandons it. Default-constructed, it is the shared client on the system clock, never cancelled.
struct CallContext {
  Client* http = nullptr;
  Clock* clock = nullptr;
  CancellationToken cancel = CancellationToken::none();

  Client& client() const { return http ? *http : shared_client(); }
  Clock& time() const { return clock ? *clock : system_clock(); }
};

// Standard reason phrase of a status ("Internal Server Error"), empty for unknown codes.
std::string_view reason_phrase(std::uint16_t status);
// "500 Internal Server Error" (just "599" for an unknown code).
std::string status_line(std::uint16_t status);

// Whether an address may carry a credential (a token, an API key), judged by the URL parser the
// client itself sends with (libcurl's), on the scheme and host it will connect to: the address
// must parse, hold no user name or password, and be https://, or http:// to a loopback host
// (127.0.0.1, localhost, [::1]). Error: why not; `malformed` tells an address that does not
// parse at all (a configuration error, not worth a retry).
struct UrlRefusal {
  bool malformed = false;
  std::string message;
};
Result<void, UrlRefusal> check_credential_url(std::string_view url);
inline bool is_safe_credential_url(std::string_view url) { return check_credential_url(url).has_value(); }

// Every byte other than ASCII letters, digits and "-_.~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// "%XX" to the byte; malformed escapes and "+" stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace app_lib::http
