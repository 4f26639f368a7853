#pragma once
// The wire side of the local MCP server: a minimal HTTP/1.1 server of our own on 127.0.0.1. One
// request per connection, "Connection: close" on every answer, no keep-alive, no chunked bodies,
// no TLS. Reads are bounded in size (65,536 header bytes, 1,048,576 body bytes) and in time (a
// short deadline for the whole request, another for the response), and at most a fixed number of
// connections are open at once. When all are taken, the oldest one still sending its request makes
// room for the new one, so sockets that send nothing or trickle cannot lock clients out; only
// when every slot serves a complete request is a new connection closed at once. A request that
// breaks a limit is closed without an answer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"

namespace app_lib::mcp_server {

inline constexpr std::size_t kReadChunk = 1024;
inline constexpr std::size_t kMaxHeaderBytes = 65'536;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;

// One parsed request: method and path as sent (empty when absent), the header lines in order
// (name and value trimmed; names keep their case) and exactly Content-Length body bytes.
struct McpHttpRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Reads up to `n` bytes into `buf`: how many (0 at the end of the stream), or an error text.
using ReadSome = std::function<Result<std::size_t, std::string>(char* buf, std::size_t n)>;

// Reads one request: 1024-byte reads into a growing buffer until CR LF CR LF, then the body.
// Errors: "connection closed", "request headers too large", "Content-Length {} exceeds limit ({}
// bytes)", or the reader's own.
Result<McpHttpRequest, std::string> read_request(const ReadSome& read);

// The first header of that name (ASCII case ignored), its value when not empty.
std::optional<std::string> header_value(const McpHttpRequest& req, std::string_view name);
// The path without its query and trailing slashes ("/" stays "/").
std::string normalize_path(std::string_view path);
// Whether some Authorization header is exactly "Bearer <token>", compared in constant time.
bool authorized(const McpHttpRequest& req, std::string_view token);
// The CORS origin to answer with: "*" without an Origin header; the origin itself when allowed
// ("null", http(s) on the loopback host with an optional port, "app://…", the pages' own scheme);
// "" for any other origin.
std::string pick_origin(const McpHttpRequest& req);
// An Origin header is present and not allowed: the request is refused with 403.
bool origin_forbidden(const McpHttpRequest& req);

using Headers = std::vector<std::pair<std::string, std::string>>;
// "HTTP/1.1 {code} {reason}", Content-Type, the CORS block when `origin` is not empty, the extra
// headers in order, Content-Length, "Connection: close", a blank line and the body.
std::string http_response(int code, std::string_view content_type, std::string_view body, std::string_view origin,
                          const Headers& extra);
std::string http_empty_with_origin(int code, std::string_view origin, const Headers& extra);
std::string reason_phrase(int code);

// Bounds of one listener run.
struct ServerLimits {
  // The whole request, from the accept. Clients send it at once; a loopback megabyte takes
  // milliseconds.
  std::chrono::milliseconds read_deadline{2'000};
  std::chrono::milliseconds write_deadline{10'000};  // the whole response
  std::size_t max_connections = 64;                  // open at once
  std::chrono::milliseconds tool_deadline{20'000};   // the database work of one tool call
};

// Answers one request with the complete response bytes.
using RequestHandler = std::function<std::string(const McpHttpRequest& req)>;

// A bound listening socket on 127.0.0.1 and, once started, its accept loop. Each accepted
// connection is served by its own task; it owns the handler's shared state through `handler`.
class Listener {
 public:
  // SO_REUSEADDR, so a stop followed by a start rebinds at once. Errors: "Port {} is already in
  // use. Try another port." when the address is taken, else the system's text.
  static Result<std::unique_ptr<Listener>, std::string> bind(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const;
  // Starts the accept loop on `rt`.
  void start(runtime::Runtime& rt, RequestHandler handler, ServerLimits limits);
  // Sends the shutdown and returns once the accept loop has closed the listening socket.
  // Connections already accepted run to their end.
  void stop();
  // Connections open now (still sending their request, or being answered).
  std::size_t open_connections() const;

  struct Core;

 private:
  explicit Listener(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
  runtime::TaskHandle<void> accept_task_;
};

}  // namespace app_lib::mcp_server
