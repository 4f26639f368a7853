// Account commands and the sign-in through the backend.
#include "commands/auth_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "base/logging.h"
#include "base/text_util.h"
#include "account/db_key_source.h"
#include "account/keychain.h"
#include "account/oauth_callback_page.h"
#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "settings/settings_file.h"

extern char** environ;

namespace app_lib::auth {
namespace {

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string errno_text(int err) { return std::strerror(err); }

// One owner per socket.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Waits for `fd` to become readable until `deadline` or cancellation; polls in short slices so a
// cancelled token is seen promptly.
WaitStatus wait_readable(int fd, Clock& clock, Clock::Instant deadline, const CancellationToken& cancel,
                         std::string& error) {
  for (;;) {
    if (cancel.is_cancelled()) return WaitStatus::Cancelled;
    auto now = clock.now();
    if (now >= deadline) return WaitStatus::Timeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 200)));
    if (rc > 0) return WaitStatus::Ready;
    if (rc < 0 && errno != EINTR) {
      error = errno_text(errno);
      return WaitStatus::Timeout;
    }
  }
}

// The request head of one connection: read until the blank line, 8192 bytes, the peer's close or
// the limit, whichever comes first.
Result<std::string, std::string> read_request(int fd, std::chrono::milliseconds limit,
                                              const CancellationToken& cancel) {
  constexpr std::size_t kMax = 8192;
  std::string buf;
  Clock& clock = system_clock();
  const auto deadline = clock.deadline_in(limit);
  while (buf.size() < kMax && buf.find("\r\n\r\n") == std::string::npos) {
    std::string err;
    auto st = wait_readable(fd, clock, deadline, cancel, err);
    if (!err.empty()) return unexpected(err);
    if (st == WaitStatus::Cancelled) throw TaskCancelled();
    if (st == WaitStatus::Timeout) break;
    char chunk[2048];
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, kMax - buf.size()), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return unexpected(errno_text(errno));
    }
    if (n == 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return buf;
}

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<std::string> state;
};

CallbackQuery parse_callback(std::string_view raw) {
  const std::string text = text_util::utf8_lossy(raw);
  std::string_view first = text;
  if (auto lf = first.find('\n'); lf != std::string_view::npos) first = first.substr(0, lf);
  if (first.ends_with('\r')) first.remove_suffix(1);
  // The second whitespace-separated word.
  std::string_view target;
  {
    std::string_view rest = first;
    auto skip_ws = [&] {
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    };
    skip_ws();
    auto end = rest.find_first_of(" \t");
    if (end != std::string_view::npos) {
      rest = rest.substr(end);
      skip_ws();
      target = rest.substr(0, rest.find_first_of(" \t"));
    }
  }
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);
  CallbackQuery out;
  for (;;) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
      if (key == "error" && !out.error) out.error = std::string(value);
      if (key == "state" && !out.state) out.state = std::string(value);
      if (key == "code" && !out.code) {
        std::string decoded = http::percent_decode(value);
        out.code = text_util::is_valid_utf8(decoded) ? decoded : std::string(value);
      }
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return out;
}

void answer_bad_request(int fd) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
      "Connection: close\r\n\r\nBad Request";
  std::size_t off = 0;
  while (off < kReply.size()) {
    ssize_t n = ::send(fd, kReply.data() + off, kReply.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

std::string random_state() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("no random bytes for the sign-in state");
  return keychain::to_hex(bytes);
}

}  // namespace

// ---- commands ----

std::string auth_get_backend_url() { return backend_url(); }

Result<void, std::string> auth_set_backend_url(const std::string& url) {
  if (!url.empty())
    if (auto ok = http::check_credential_url(url); !ok)
      return unexpected(
          "Backend address must be https:// (or http:// on 127.0.0.1 or localhost), without a user name: " +
          ok.error().message);
  auto saved = storage::update_settings([&](AppSettings& s) {
    if (url.empty())
      s.backend_url.reset();
    else
      s.backend_url = url;
  });
  if (!saved) return unexpected(saved.error().to_string());
  return {};
}

Result<void, std::string> auth_set_google_client_id(const std::string& client_id) {
  auto saved = storage::update_settings([&](AppSettings& s) {
    if (client_id.empty())
      s.google_client_id.reset();
    else
      s.google_client_id = client_id;
  });
  if (!saved) return unexpected(saved.error().to_string());
  return {};
}

Result<std::optional<UserInfo>, std::string> auth_get_user(const Context& ctx) {
  auto tokens = load_tokens(ctx);
  if (!tokens.access_token) return std::optional<UserInfo>{};
  auto first = fetch_user_info(*tokens.access_token, std::nullopt, ctx);
  if (first) return std::optional<UserInfo>(std::move(first).value());
  if (first.error().kind != AuthError::Kind::TokenExpired) return unexpected(first.error().code_text());
  auto refreshed = refresh_access_token(ctx);
  if (!refreshed) {
    if (refreshed.error().kind == TokenError::Kind::Other) return unexpected(refreshed.error().message);
    return std::optional<UserInfo>{};
  }
  auto second = fetch_user_info(refreshed->access_token, refreshed->expires_in, ctx);
  if (!second) return unexpected(second.error().code_text());
  return std::optional<UserInfo>(std::move(second).value());
}

void auth_logout(const Context& ctx) {
  // A refresh in flight would otherwise store fresh tokens after the sign-out.
  replace_session(ctx);
  auto tokens = load_tokens(ctx);
  if (tokens.access_token && tokens.refresh_token) {
    http::Request req = account_request("POST", trim_trailing_slashes(backend_url()) + "/auth/logout");
    if (http::is_safe_credential_url(req.url)) {
      req.headers.push_back({"Authorization", "Bearer " + *tokens.access_token});
      req.headers.push_back({"Content-Type", "application/json"});
      req.body = json::to_text(json::Value(json::Object{{"refresh_token", *tokens.refresh_token}}));
      (void)ctx.net.client().send(req, ctx.net.cancel);  // the outcome does not matter
    }
  }
  replace_session(ctx, [&] { clear_tokens(ctx); });
}

bool auth_is_logged_in(const Context& ctx) { return load_tokens(ctx).access_token.has_value(); }

// ---- sign-in ----

bool write_callback_response(int fd, std::string_view page) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  reply.append(page);
  std::size_t off = 0;
  while (off < reply.size()) {
    ssize_t n = ::send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::string local_time_zone() {
  std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::detectHostTimeZone());
  if (!tz) return "UTC";
  icu::UnicodeString id;
  tz->getID(id);
  std::string out;
  id.toUTF8String(out);
  if (out.empty() || out == "Etc/Unknown") return "UTC";
  return out;
}

Result<void, std::string> open_in_browser(const std::string& url) {
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return unexpected(errno_text(rc));
  // Not waited for by the sign-in; this thread only reaps it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::string unreachable_service_message(std::string_view base, std::string_view reason) {
  return "Cannot reach the sign-in service at " + std::string(base) + ": " + std::string(reason) +
         ". Sign-in needs the account backend; its address is the backend_url setting.";
}

namespace {

// Any reply at all, whatever its status, shows the service is there.
Result<void, std::string> check_service(const std::string& base, const LoginDeps& deps, const Context& ctx) {
  if (auto safe = http::check_credential_url(base + "/auth/google/callback"); !safe)
    return unexpected(unreachable_service_message(base, safe.error().message));
  http::Request probe = account_request("GET", base + "/");
  probe.connect_timeout = deps.service_check_limit;
  probe.timeout = deps.service_check_limit;
  probe.max_reply_bytes = 64 * 1024;
  auto reply = ctx.net.client().send(probe, ctx.net.cancel);
  if (reply || reply.error().status || reply.error().kind == http::ErrorKind::TooLarge) return {};
  if (reply.error().kind == http::ErrorKind::Cancelled) throw TaskCancelled();
  return unexpected(unreachable_service_message(base, reply.error().message));
}

// The log's form of a failure: a backend's reply body may echo what the request carried.
std::string loggable(const std::string& error) {
  constexpr std::string_view kBackendReturned = "Backend returned ";
  std::string line = error;
  if (line.starts_with(kBackendReturned))
    if (auto colon = line.find(':', kBackendReturned.size()); colon != std::string::npos) line.erase(colon);
  return std::string(text_util::first_chars(line, 400));
}

Result<UserInfo, std::string> sign_in(const LoginDeps& deps, const Context& ctx) {
  using oauth_callback_page::failure_page;
  const AppSettings settings = storage::load_settings();
  const std::string client_id = settings.google_client_id.value_or(std::string(kDefaultGoogleClientId));
  const std::string base = settings.backend_url.value_or(std::string(kDefaultBackendUrl));
  if (auto up = check_service(trim_trailing_slashes(base), deps, ctx); !up) return unexpected(std::move(up.error()));

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return unexpected("Failed to start local server: " + errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 8) != 0)
    return unexpected("Failed to start local server: " + errno_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return unexpected(errno_text(errno));

  const std::string redirect = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string state = random_state();
  const std::string auth_url = std::string(kGoogleAuthEndpoint) + "?client_id=" + client_id +
                               "&redirect_uri=" + http::percent_encode(redirect) +
                               "&response_type=code&scope=email%20profile%20openid&access_type=offline"
                               "&prompt=consent&state=" +
                               state;
  auto opened = deps.open_browser ? deps.open_browser(auth_url) : open_in_browser(auth_url);
  if (!opened) return unexpected("Failed to open browser: " + opened.error());

  // Accept until a request carries this sign-in's state; anything else is answered 400.
  Clock& clock = system_clock();
  const auto deadline = clock.deadline_in(deps.browser_wait);
  Fd conn;
  CallbackQuery query;
  for (;;) {
    std::string err;
    auto st = wait_readable(listener.get(), clock, deadline, ctx.net.cancel, err);
    if (!err.empty()) return unexpected(err);
    if (st == WaitStatus::Cancelled) throw TaskCancelled();
    if (st == WaitStatus::Timeout) return unexpected(std::string("Timeout: sign-in not completed within 2 minutes."));
    Fd c(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return unexpected(errno_text(errno));
    }
    auto request = read_request(c.get(), deps.request_read_limit, ctx.net.cancel);
    if (!request) continue;  // a connection that failed to deliver does not end the sign-in
    CallbackQuery q = parse_callback(*request);
    if (!q.state || *q.state != state) {
      answer_bad_request(c.get());
      continue;
    }
    conn = std::move(c);
    query = std::move(q);
    break;
  }
  listener = Fd();  // later connections are refused

  auto fail_with_page = [&](const std::string& page_message, std::string result) -> Result<UserInfo, std::string> {
    (void)write_callback_response(conn.get(), failure_page(page_message));
    return unexpected(std::move(result));
  };

  if (!query.code) {
    std::string message = !query.error                      ? "Google didn't return an auth code."
                          : *query.error == "access_denied" ? "You cancelled the sign-in. Try again."
                                                            : "Google returned an error: " + *query.error;
    return fail_with_page(message, message);
  }

  const std::string exchange_url = trim_trailing_slashes(base) + "/auth/google/callback";
  if (auto ok = http::check_credential_url(exchange_url); !ok)
    return fail_with_page("Couldn't reach the backend. Check your connection and try again.",
                          "Backend request error: " + ok.error().message);
  http::Request req = account_request("POST", exchange_url);
  req.headers.push_back({"Content-Type", "application/json"});
  const std::string tz = deps.time_zone ? deps.time_zone() : local_time_zone();
  req.body = json::to_text(json::Value(json::Object{{"code", *query.code},
                                                    {"redirect_uri", redirect},
                                                    {"timezone", tz.empty() ? std::string("UTC") : tz}}));
  auto reply = ctx.net.client().send(req, ctx.net.cancel);
  if (!reply) {
    if (reply.error().kind == http::ErrorKind::Cancelled) throw TaskCancelled();
    return fail_with_page("Couldn't reach the backend. Check your connection and try again.",
                          "Backend request error: " + reply.error().message);
  }
  if (!reply->success())
    return fail_with_page("Sign-in failed. Please try again.",
                          "Backend returned " + http::status_line(reply->status) + ": " + reply->text());
  auto tokens = parse_token_reply(reply->body);
  if (!tokens) return fail_with_page("Sign-in failed. Please try again.", tokens.error());

  bool stored = false;
  replace_session(ctx,
                  [&] { stored = save_tokens(tokens->access_token, tokens->refresh_token, tokens->expires_in, ctx); });
  if (!stored)
    return fail_with_page("Sign-in failed. Please try again.",
                          "Signed in, but the session could not be stored in the secret store.");
  (void)storage::update_settings([](AppSettings& s) {
    if (s.had_successful_login != true) s.had_successful_login = true;
  });

  auto user = fetch_user_info(tokens->access_token, tokens->expires_in, ctx);
  if (!user) return fail_with_page("Sign-in completed but the profile failed to load.", user.error().code_text());

  (void)write_callback_response(conn.get(), oauth_callback_page::success_page());
  conn = Fd();
  if (deps.bring_to_front) deps.bring_to_front();
  return std::move(user).value();
}

}  // namespace

Result<UserInfo, std::string> login_with_google(const LoginDeps& deps, const Context& ctx) {
  auto r = sign_in(deps, ctx);
  if (!r) log::warn(kLogTarget, "sign-in failed: {}", loggable(r.error()));
  return r;
}

}  // namespace app_lib::auth

// ---- the rows: each command of this wing and its body ----

namespace app_lib {

namespace {

using ipc::JsonText;

auth::Context auth_context(const CommandContext& c) { return auth::Context{.secrets = &secret_deps(c), .net = {}}; }

Res<std::string> auth_get_backend_url(const CommandContext&) { return auth::auth_get_backend_url(); }
Res<JsonText> auth_get_user(const CommandContext& c) {
  auto u = auth::auth_get_user(auth_context(c));
  if (!u) return unexpected(Error(std::move(u.error())));
  return JsonText{*u ? json::to_text_user_info(**u) : std::string("null")};
}
Res<bool> auth_is_logged_in(const CommandContext& c) { return auth::auth_is_logged_in(auth_context(c)); }

Res<JsonText> auth_login(const CommandContext& c) {
  auth::LoginDeps deps;
  deps.bring_to_front = c.app.bring_to_front;
  if (c.app.open_url)  // the launcher's checks apply to the sign-in page too
    deps.open_browser = [open = c.app.open_url,
                         settle = deps.browser_settle](const std::string& url) -> Result<void, std::string> {
      if (auto r = open(url, settle); !r) {
        // The sign-in names the step itself.
        std::string why = r.error().message();
        if (why.starts_with(kOpenUrlFailed)) why.erase(0, kOpenUrlFailed.size());
        return unexpected(std::move(why));
      }
      return {};
    };
  auto u = auth::login_with_google(deps, auth_context(c));
  if (!u) return unexpected(Error(std::move(u.error())));
  return JsonText{json::to_text_user_info(*u)};
}

Res<void> auth_logout(const CommandContext& c) {
  auth::auth_logout(auth_context(c));
  return {};
}
Res<void> auth_set_backend_url(const CommandContext&, std::string url) {
  if (auto r = auth::auth_set_backend_url(url); !r) return unexpected(Error(std::move(r.error())));
  return {};
}
Res<void> auth_set_google_client_id(const CommandContext&, std::string id) {
  if (auto r = auth::auth_set_google_client_id(id); !r) return unexpected(Error(std::move(r.error())));
  return {};
}

// The keyring's trouble for the window's banner (null when the database key can be had), and the
// banner's "Try again": the keyring is asked anew.
Res<std::optional<std::string>> get_keyring_problem(const CommandContext& c) {
  if (auto w = db_key::keyring_write_problem(secret_deps(c))) return w;
  return db_key::keyring_problem(db_keys(c), data_folder(c));
}
Res<std::optional<std::string>> retry_keyring(const CommandContext& c) {
  const keychain::Deps& secrets = secret_deps(c);
  const auto trouble = keychain::keyring_write_trouble(secrets);
  const auto* kind = trouble ? trouble->find<keychain::KeychainError>() : nullptr;
  keychain::forget_keyring_answer(secrets);
  // After a refused write, trying again is writing again: the database key, which the window needs
  // first (the keyring shows its prompt once more).
  if (kind && *kind == keychain::KeychainError::WriteRefused)
    if (auto has = db_keys(c).has_entry(); has && !*has) (void)db_keys(c).get_or_create();
  return get_keyring_problem(c);
}

}  // namespace

void add_account_commands(CommandRegistry& reg) {
  reg.add<cmd::auth_get_backend_url>(auth_get_backend_url);
  reg.add<cmd::auth_get_user>(auth_get_user);
  reg.add<cmd::auth_is_logged_in>(auth_is_logged_in);
  reg.add<cmd::auth_login>(auth_login);
  reg.add<cmd::auth_logout>(auth_logout);
  reg.add<cmd::auth_set_backend_url>(auth_set_backend_url);
  reg.add<cmd::auth_set_google_client_id>(auth_set_google_client_id);
  reg.add<cmd::get_keyring_problem>(get_keyring_problem);
  reg.add<cmd::retry_keyring>(retry_keyring);
}

}  // namespace app_lib
