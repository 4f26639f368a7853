// Sign-in through the backend: the test plays the browser against the loopback listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "commands/auth_commands.h"
#include "base/logging.h"
#include "account/keychain.h"
#include "account/oauth_callback_page.h"
#include "settings/settings_file.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::auth;
using test_support::Answer;

namespace {

// Sends the parts one after another on one connection and reads the reply until the server closes.
std::string browse(int port, const std::vector<std::string>& parts) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<refused>";
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // lets the reads split
    (void)::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    auto saved = storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); });
    if (!saved) throw std::runtime_error(saved.error().to_string());
    ctx.secrets = &keychain_scope.deps;
    deps.open_browser = [this](const std::string& url) -> Result<void, std::string> {
      opened.set_value(url);
      return {};
    };
    deps.bring_to_front = [this] { ++brought_to_front; };
    deps.time_zone = [] { return std::string("Europe/Berlin"); };
  }

  // Starts the sign-in; returns the authorization address it opened.
  std::string start() {
    result = std::async(std::launch::async, [this] { return login_with_google(deps, ctx); });
    auto f = opened.get_future();
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("not opened");
    auth_url = f.get();
    std::smatch m;
    if (!std::regex_search(auth_url, m, std::regex("127\\.0\\.0\\.1%3A([0-9]+)&"))) throw std::runtime_error(auth_url);
    port = std::stoi(m[1]);
    std::regex_search(auth_url, m, std::regex("&state=([0-9a-f]+)$"));
    state = m[1];
    return auth_url;
  }
  Result<UserInfo, std::string> finish() { return result.get(); }

  void script_success() {
    backend.script("/auth/google/callback",
                   Answer::json(200, R"({"access_token":"acc-XYZ","refresh_token":"ref-XYZ","expires_in":900})"));
    backend.script("/auth/me", Answer::json(200, R"({"id":"u1","email":"u@x.test","name":"Ann"})"));
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::TestKeychain keychain_scope;
  test_support::FakeBackend backend;
  auth::Context ctx;
  LoginDeps deps;
  std::promise<std::string> opened;
  int brought_to_front = 0;
  std::future<Result<UserInfo, std::string>> result;
  std::string auth_url, state;
  int port = 0;
};

TEST_F(LoginTest, FullSignInIgnoringAStrayRequestAndReadingASplitOne) {
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.google_client_id = "my:client/id"; }));
  script_success();
  log::Capture cap;
  start();
  EXPECT_TRUE(auth_url.starts_with(
      "https://accounts.google.com/o/oauth2/auth?client_id=my:client/id&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
      std::to_string(port) +
      "&response_type=code&scope=email%20profile%20openid&access_type=offline&prompt=consent&state="))
      << auth_url;
  EXPECT_GE(state.size(), 32u);

  // A request without the state (a favicon, another local process) is refused; so is silence.
  EXPECT_TRUE(browse(port, {get("/favicon.ico")}).starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(browse(port, {get("/?code=stolen&state=0000")}).starts_with("HTTP/1.1 400"));
  browse(port, {});
  const std::string target = "/?state=" + state + "&error=access_denied&code=4%2F0Abc&scope=email";
  const std::string request = get(target);
  std::string page = browse(port, {request.substr(0, 20), request.substr(20)});
  auto user = finish();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->id, "u1");
  EXPECT_EQ(user->expires_in, 900);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
  EXPECT_NE(page.find("Signed in"), std::string::npos);
  EXPECT_NE(page.find("progress-bar"), std::string::npos);
  EXPECT_EQ(brought_to_front, 1);

  auto exchange = backend.received("/auth/google/callback");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].body, R"({"code":"4/0Abc","redirect_uri":"http://127.0.0.1:)" + std::to_string(port) +
                                  R"(","timezone":"Europe/Berlin"})");
  EXPECT_FALSE(exchange[0].has_header("Authorization"));
  EXPECT_EQ(backend.received("/auth/me")[0].header("Authorization"), "Bearer acc-XYZ");
  EXPECT_EQ(load_tokens(ctx).refresh_token, "ref-XYZ");
  EXPECT_EQ(storage::load_settings().had_successful_login, true);
  // Later connections are refused.
  EXPECT_EQ(browse(port, {get("/?state=" + state + "&code=again")}), "<refused>");

  for (const auto& line : cap.lines())
    for (const std::string secret : {"acc-XYZ", "ref-XYZ", "4/0Abc", "4%2F0Abc", state.c_str()})
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
}

TEST_F(LoginTest, ProviderErrorsEndTheSignInWithoutContactingTheBackend) {
  struct Case {
    std::string query;  // after the state
    std::string message;
  } cases[] = {
      {"&error=access_denied", "You cancelled the sign-in. Try again."},
      {"&error=invalid_scope", "Google returned an error: invalid_scope"},
      {"", "Google didn't return an auth code."},
      {"&error=%3Cscript%3E<b>", "Google returned an error: %3Cscript%3E<b>"},
  };
  for (const auto& c : cases) {
    opened = {};
    start();
    std::string page = browse(port, {get("/?state=" + state + c.query)});
    auto r = finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_NE(page.find(oauth_callback_page::html_escape(c.message)), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("Sign-in failed"), std::string::npos);
  }
  // Only the check that the service answers reached it.
  EXPECT_EQ(backend.received().size(), backend.count("/"));
  EXPECT_EQ(brought_to_front, 0);
}

TEST_F(LoginTest, BackendFailuresShowTheirPages) {
  struct Case {
    Answer exchange;
    std::optional<Answer> profile;
    std::string page;
    std::string result;
    bool stored;
  } cases[] = {
      {Answer::text(500, "boom"), std::nullopt, "Sign-in failed. Please try again.",
       "Backend returned 500 Internal Server Error: boom", false},
      {Answer::json(200, R"({"access_token":"a"})"), std::nullopt, "Sign-in failed. Please try again.",
       "no refresh_token", false},
      {Answer::json(200, R"({"refresh_token":"r"})"), std::nullopt, "Sign-in failed. Please try again.",
       "no access_token", false},
      {Answer::json(200, R"({"access_token":"a","refresh_token":"r"})"), Answer::json(401, "{}"),
       "Sign-in completed but the profile failed to load.", "token_expired", true},
  };
  for (auto& c : cases) {
    keychain::clear_secrets(keychain_scope.deps);
    opened = {};
    backend.script("/auth/google/callback", c.exchange);
    if (c.profile) backend.script("/auth/me", *c.profile);
    start();
    std::string page = browse(port, {get("/?code=&state=" + state)});
    auto r = finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.result);
    EXPECT_NE(page.find(c.page), std::string::npos);
    EXPECT_EQ(auth_is_logged_in(ctx), c.stored);
  }
  // An empty code is still exchanged.
  EXPECT_NE(backend.received("/auth/google/callback")[0].body.find(R"("code":"")"), std::string::npos);
}

TEST_F(LoginTest, FailedTokenStoreFailsTheSignIn) {
  script_success();
  keychain_scope.set_record("unreadable");
  start();
  std::string page = browse(port, {get("/?code=c1&state=" + state)});
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not be stored"), std::string::npos);
  EXPECT_NE(page.find("Sign-in failed"), std::string::npos);
  EXPECT_EQ(backend.count("/auth/me"), 0u);
}

TEST_F(LoginTest, NoBrowserRequestTimesOut) {
  deps.browser_wait = std::chrono::milliseconds(200);
  start();
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Timeout: sign-in not completed within 2 minutes.");
}

TEST_F(LoginTest, BrowserThatCannotBeStarted) {
  deps.open_browser = [](const std::string&) -> Result<void, std::string> {
    return unexpected(std::string("No such file or directory"));
  };
  log::Capture cap;
  auto r = login_with_google(deps, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open browser: No such file or directory");
  auto lines = cap.find(log::Level::warn, "sign-in failed", kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "sign-in failed: Failed to open browser: No such file or directory");
}

// Without a backend the sign-in ends before any browser opens, naming the address it tried, the
// reason and the setting; one log line per attempt, without the backend's reply body.
TEST_F(LoginTest, UnreachableServiceFailsAtOnceNamingItsAddress) {
  int closed_port = 0;
  {
    test_support::FakeBackend gone;
    closed_port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  const std::string gone_url = "http://127.0.0.1:" + std::to_string(closed_port);
  bool opened_browser = false;
  deps.open_browser = [&](const std::string&) -> Result<void, std::string> {
    opened_browser = true;
    return {};
  };
  struct Case {
    std::string backend_url;
    std::string starts;
  } cases[] = {
      {gone_url + "/", "Cannot reach the sign-in service at " + gone_url + ": "},
      {"http://backend.example", "Cannot reach the sign-in service at http://backend.example: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend_url);
    ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = c.backend_url; }));
    log::Capture cap;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = login_with_google(deps, ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    EXPECT_NE(r.error().find("its address is the backend_url setting"), std::string::npos) << r.error();
    EXPECT_EQ(cap.find(log::Level::warn, "sign-in failed: " + c.starts, kLogTarget).size(), 1u);
  }
  EXPECT_FALSE(opened_browser);

  // A backend that answers, whatever the status, lets the sign-in go on; a refused exchange is
  // logged by its status alone.
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); }));
  backend.script("/", Answer::text(404, "not here"));
  backend.script("/auth/google/callback", Answer::text(400, "bad code secret-code-echo"));
  deps.open_browser = [this](const std::string& url) -> Result<void, std::string> {
    opened.set_value(url);
    return {};
  };
  log::Capture cap;
  start();
  browse(port, {get("/?code=secret-code-echo&state=" + state)});
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Backend returned 400 Bad Request: bad code secret-code-echo");
  auto lines = cap.find(log::Level::warn, "sign-in failed", kLogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "sign-in failed: Backend returned 400 Bad Request");
}

TEST(CallbackPage, EscapesInsertedTextsButNotMarkup) {
  std::string page = oauth_callback_page::render_page("error", "<svg/>", "T&C", "<img src=x onerror=1>", "<hr>");
  EXPECT_NE(page.find("T&amp;C"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=1&gt;"), std::string::npos);
  EXPECT_NE(page.find("<svg/>"), std::string::npos);
  EXPECT_NE(page.find("<hr>"), std::string::npos);
  EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_NE(page.find("<title>ORVO.AI — Sign in</title>"), std::string::npos);
}

}  // namespace
