#include "mcp/http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "base/text_util.h"
#include "platform/page_bridge.h"

namespace app_lib::mcp_server {

namespace {

constexpr std::string_view kHttpTarget = "app_lib::mcp_server";

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Unsigned decimal with an optional leading "+"; 0 when it does not parse.
std::uint64_t parse_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return 0;
  return n;
}

}  // namespace

// ---- reading

Result<McpHttpRequest, std::string> read_request(const ReadSome& read) {
  std::string buf;
  char chunk[kReadChunk];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    auto n = read(chunk, sizeof chunk);
    if (!n) return unexpected(std::move(n).error());
    if (*n == 0) return unexpected(std::string("connection closed"));
    // The terminator may straddle two reads.
    const std::size_t from = buf.size() >= 3 ? buf.size() - 3 : 0;
    buf.append(chunk, *n);
    head_end = buf.find("\r\n\r\n", from);
    if (head_end == std::string::npos && buf.size() > kMaxHeaderBytes)
      return unexpected(std::string("request headers too large"));
  }

  McpHttpRequest req;
  const std::string head = text_util::utf8_lossy(std::string_view(buf).substr(0, head_end));
  std::uint64_t length = 0;
  std::size_t start = 0;
  bool first = true;
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string_view line = std::string_view(head).substr(start, end - start);
    start = end + 2;
    if (first) {
      first = false;
      std::size_t i = 0;
      auto word = [&] {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t b = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        return std::string(line.substr(b, i - b));
      };
      req.method = word();
      req.path = word();
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (ascii_iequal(name, "content-length")) length = parse_length(value);
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  if (length > kMaxBodyBytes)
    return unexpected(fmt::format("Content-Length {} exceeds limit ({} bytes)", length, kMaxBodyBytes));

  const std::size_t body_start = head_end + 4;
  req.body = buf.substr(body_start, std::min<std::size_t>(length, buf.size() - body_start));
  while (req.body.size() < length) {
    const std::size_t want = std::min<std::size_t>(length - req.body.size(), 64 * 1024);
    const std::size_t at = req.body.size();
    req.body.resize(at + want);
    auto n = read(req.body.data() + at, want);
    if (!n) return unexpected(std::move(n).error());
    if (*n == 0) return unexpected(std::string("connection closed"));
    req.body.resize(at + *n);
  }
  return req;
}

// ---- request helpers

std::optional<std::string> header_value(const McpHttpRequest& req, std::string_view name) {
  for (const auto& [n, v] : req.headers)
    if (ascii_iequal(n, name)) return v.empty() ? std::nullopt : std::optional<std::string>(v);
  return std::nullopt;
}

std::string normalize_path(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path == "/") return "/";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool authorized(const McpHttpRequest& req, std::string_view token) {
  const std::string expected = "Bearer " + std::string(token);
  bool ok = false;
  for (const auto& [n, v] : req.headers) {
    if (!ascii_iequal(n, "authorization") || v.size() != expected.size()) continue;
    // Every byte is compared whatever the first difference.
    if (CRYPTO_memcmp(v.data(), expected.data(), expected.size()) == 0) ok = true;
  }
  return ok;
}

namespace {

// http(s)://localhost or 127.0.0.1, an optional ":<digits>", nothing more.
bool loopback_origin(std::string_view o) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!o.starts_with(scheme)) continue;
    std::string_view rest = o.substr(scheme.size());
    for (std::string_view host : {"localhost", "127.0.0.1"}) {
      if (!rest.starts_with(host)) continue;
      std::string_view port = rest.substr(host.size());
      if (port.empty()) return true;
      if (port.front() != ':' || port.size() == 1) return false;
      port.remove_prefix(1);
      return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
  }
  return false;
}

std::optional<std::string> first_origin(const McpHttpRequest& req) {
  for (const auto& [n, v] : req.headers)
    if (ascii_iequal(n, "origin")) return v;
  return std::nullopt;
}

}  // namespace

std::string pick_origin(const McpHttpRequest& req) {
  const auto o = first_origin(req);
  if (!o || o->empty()) return "*";
  static const std::string kPages = std::string(platform::kPageScheme) + "://";
  if (*o == "null" || loopback_origin(*o) || o->starts_with("app://") || o->starts_with(kPages)) return *o;
  return "";
}

bool origin_forbidden(const McpHttpRequest& req) { return pick_origin(req).empty(); }

// ---- writing

std::string reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "OK";
  }
}

namespace {

std::string head_lines(int code, std::optional<std::string_view> content_type, std::string_view origin,
                       const Headers& extra, std::size_t length) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", code, reason_phrase(code));
  if (content_type) out += fmt::format("Content-Type: {}\r\n", *content_type);
  if (!origin.empty()) out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", origin);
  for (const auto& [n, v] : extra) out += fmt::format("{}: {}\r\n", n, v);
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", length);
  return out;
}

}  // namespace

std::string http_response(int code, std::string_view content_type, std::string_view body, std::string_view origin,
                          const Headers& extra) {
  std::string out = head_lines(code, content_type, origin, extra, body.size());
  out += body;
  return out;
}

std::string http_empty_with_origin(int code, std::string_view origin, const Headers& extra) {
  return head_lines(code, std::nullopt, origin, extra, 0);
}

// ---- the listener

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 250));
}

std::string peer_text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return fmt::format("{}:{}", ip, ntohs(a.sin_port));
}

// Waits for `events` on `fd` in short steps until the deadline or a stop; false when it passed.
bool wait_for(int fd, short events, Clock::time_point deadline, const CancellationToken& stop) {
  for (;;) {
    if (stop.is_cancelled()) return false;
    const int step = ms_until(deadline);
    if (step <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, step);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

Result<void, std::string> write_all(int fd, std::string_view data, Clock::time_point deadline,
                                    const CancellationToken& stop) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(std::string(std::strerror(errno)));
    if (!wait_for(fd, POLLOUT, deadline, stop)) return unexpected(std::string("response not written in time"));
  }
  return {};
}

// Half-closes and reads what the client still sends, briefly, so that unread request bytes do not
// turn the close into a reset that could discard the response.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < 64 * 1024) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0) return;
    if (n > 0) {
      drained += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (!wait_for(fd, POLLIN, until, CancellationToken::none())) return;
  }
}

}  // namespace

struct Listener::Core {
  Fd listen;
  Fd wake;  // eventfd: the shutdown signal
  std::uint16_t port = 0;

  // The open connections in accept order. A connection's socket is closed by its own task only
  // after it left this list, and another thread shuts a socket down only while it is listed, so
  // a descriptor number is never touched after it could have been reused.
  struct Conn {
    int fd = -1;
    bool pending = true;  // its request is not complete yet
  };
  mutable std::mutex mu;
  std::list<std::shared_ptr<Conn>> open;
  std::size_t tasks = 0;  // connection tasks alive, the ones shut down but not ended yet included

  std::condition_variable ended;

  // Admits a new connection: when `max` are open, the oldest one still sending its request is
  // shut down to make room. Those that made room hold a thread until they end (at once, their
  // socket being shut down): past a few of them, it waits a moment for them. Null when every slot
  // serves a complete request, or when they did not end in time.
  std::shared_ptr<Conn> admit(int fd, std::size_t max) {
    constexpr std::size_t kEndingSlack = 4;
    std::unique_lock lk(mu);
    auto oldest_pending = [&] {
      return std::find_if(open.begin(), open.end(), [](const auto& c) { return c->pending; });
    };
    if (open.size() >= max) {
      if (oldest_pending() == open.end()) return nullptr;
      if (!ended.wait_for(lk, std::chrono::milliseconds(200), [&] { return tasks < max + kEndingSlack; }))
        return nullptr;
    }
    if (open.size() >= max) {  // still, after the wait
      auto victim = oldest_pending();
      if (victim == open.end()) return nullptr;
      ::shutdown((*victim)->fd, SHUT_RDWR);
      open.erase(victim);
    }
    open.push_back(std::make_shared<Conn>(Conn{fd, true}));
    ++tasks;
    return open.back();
  }
  bool listed(const std::shared_ptr<Conn>& c) const {
    std::lock_guard lk(mu);
    return std::find(open.begin(), open.end(), c) != open.end();
  }
  // The request is complete: the connection keeps its slot. False when it was made room of.
  bool complete(const std::shared_ptr<Conn>& c) {
    std::lock_guard lk(mu);
    if (std::find(open.begin(), open.end(), c) == open.end()) return false;
    c->pending = false;
    return true;
  }
  void release(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard lk(mu);
      open.remove(c);
      --tasks;
    }
    ended.notify_all();
  }
};

namespace {

void serve_connection(Fd& fd, Listener::Core& core, const std::shared_ptr<Listener::Core::Conn>& conn,
                      const sockaddr_in& peer, const RequestHandler& handler, const ServerLimits& limits,
                      const CancellationToken& stop) {
  const auto deadline = Clock::now() + limits.read_deadline;
  ReadSome read = [&](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
    for (;;) {
      const ssize_t r = ::recv(fd.get(), buf, n, 0);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return unexpected(std::string(std::strerror(errno)));
      if (!wait_for(fd.get(), POLLIN, deadline, stop))
        return unexpected(stop.is_cancelled()
                              ? std::string("server stopping")
                              : fmt::format("request not complete within {} ms", limits.read_deadline.count()));
    }
  };
  auto req = read_request(read);
  // A connection shut down to make room for a newer one is not worth a warning each: a flood of
  // them would fill the log.
  if (!req && core.listed(conn)) {
    log::warn(kHttpTarget, "[mcp] connection {} error: {}", peer_text(peer), req.error());
    return;
  }
  if (!req || !core.complete(conn)) {
    log::debug(kHttpTarget, "[mcp] connection {} closed to make room for a newer one", peer_text(peer));
    return;
  }
  const std::string response = handler(*req);
  if (auto w = write_all(fd.get(), response, Clock::now() + limits.write_deadline, stop); !w) {
    log::warn(kHttpTarget, "[mcp] connection {} error: {}", peer_text(peer), w.error());
    return;
  }
  linger_close(fd.get());
}

void accept_loop(const std::shared_ptr<Listener::Core>& core, runtime::Runtime& rt, const RequestHandler& handler,
                 const ServerLimits& limits, const CancellationToken& token) {
  log::info(kHttpTarget, "[mcp] listening on 127.0.0.1:{}", core->port);
  const int wake = core->wake.get();
  auto on_cancel = token.on_cancel([wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  for (;;) {
    pollfd fds[2] = {{core->wake.get(), POLLIN, 0}, {core->listen.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      log::warn(kHttpTarget, "[mcp] accept failed: {}", std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (fds[0].revents || token.is_cancelled()) {
      log::info(kHttpTarget, "[mcp] shutdown requested, stopping accept loop");
      core->listen.reset();
      return;
    }
    if (!fds[1].revents) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int c = ::accept4(core->listen.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
      log::warn(kHttpTarget, "[mcp] accept failed: {}", std::strerror(errno));
      // Out of descriptors or memory: the socket stays readable, so give the system a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto conn = core->admit(c, limits.max_connections);
    if (!conn) {
      ::close(c);
      continue;
    }
    rt.spawn(
          [core, c, conn, peer, handler, limits](const CancellationToken& stop) {
            Fd fd(c);
            // Leaves the list before `fd` closes the socket.
            struct Release {
              Listener::Core& k;
              const std::shared_ptr<Listener::Core::Conn>& conn;
              ~Release() { k.release(conn); }
            } release{*core, conn};
            serve_connection(fd, *core, conn, peer, handler, limits, stop);
          },
          runtime::TaskOptions{.name = "mcp_connection"})
        .detach();
  }
}

}  // namespace

Listener::Listener(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Listener::~Listener() { stop(); }

Result<std::unique_ptr<Listener>, std::string> Listener::bind(std::uint16_t port) {
  auto core = std::make_shared<Core>();
  core->listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (core->listen.get() < 0) return unexpected(std::string(std::strerror(errno)));
  const int one = 1;
  ::setsockopt(core->listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(core->listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(core->listen.get(), SOMAXCONN) != 0) {
    if (errno == EADDRINUSE) return unexpected(fmt::format("Port {} is already in use. Try another port.", port));
    return unexpected(std::string(std::strerror(errno)));
  }
  socklen_t len = sizeof addr;
  ::getsockname(core->listen.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  core->port = ntohs(addr.sin_port);
  core->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (core->wake.get() < 0) return unexpected(std::string(std::strerror(errno)));
  return std::unique_ptr<Listener>(new Listener(std::move(core)));
}

std::uint16_t Listener::port() const { return core_->port; }

std::size_t Listener::open_connections() const {
  std::lock_guard lk(core_->mu);
  return core_->open.size();
}

void Listener::start(runtime::Runtime& rt, RequestHandler handler, ServerLimits limits) {
  auto core = core_;
  accept_task_ = rt.spawn([core, &rt, handler = std::move(handler),
                           limits](const CancellationToken& token) { accept_loop(core, rt, handler, limits, token); },
                          runtime::TaskOptions{.name = "mcp_accept"});
}

void Listener::stop() {
  if (!core_) return;
  const std::uint64_t one = 1;
  (void)!::write(core_->wake.get(), &one, sizeof one);
  if (accept_task_.valid()) {
    (void)accept_task_.join();  // the loop closes the listening socket before it ends
    accept_task_ = {};
  }
  core_->listen.reset();
}

}  // namespace app_lib::mcp_server
