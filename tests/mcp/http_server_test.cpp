// The HTTP side: the request reader over scripted reads, the request helpers and the exact answer
// layout, then a real listener on a free loopback port: limits closed without an answer, origins,
// rebinding, the connection slots and deadlines, and what request text reaches the log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "mcp/http_server.h"
#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using namespace mcp_test;

// Hands out the given pieces one read at a time (split further at the read size), then the end.
ReadSome script(std::deque<std::string> pieces) {
  auto q = std::make_shared<std::deque<std::string>>(std::move(pieces));
  return [q](char* buf, std::size_t n) -> Result<std::size_t, std::string> {
    if (q->empty()) return std::size_t{0};
    std::string& front = q->front();
    const std::size_t k = std::min(n, front.size());
    std::memcpy(buf, front.data(), k);
    front.erase(0, k);
    if (front.empty()) q->pop_front();
    return k;
  };
}

TEST(McpHttpRead, HeadersInPiecesAndBodies) {
  auto r = read_request(script({"POST /mcp?x HTTP/1.1\r\nHost: a\r", "\n\r", "\nbody"}));
  ASSERT_TRUE(r) << r.error();  // no Content-Length: an empty body, the rest is dropped
  EXPECT_EQ(r->path, "/mcp?x");
  EXPECT_EQ(r->body, "");
  auto split = read_request(script({"GET /health HTTP/1.1\r\nX:  v  \r\nno colon\r\n\r", "\n"}));
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->method, "GET");
  EXPECT_EQ(split->path, "/health");
  ASSERT_EQ(split->headers.size(), 1u);
  EXPECT_EQ(split->headers[0], (std::pair<std::string, std::string>{"X", "v"}));

  const std::string head = "POST /mcp HTTP/1.1\r\ncontent-length: 5\r\nContent-Length: +4\r\n\r\n";
  auto together = read_request(script({head + "abcdEXTRA"}));
  auto later = read_request(script({head, "ab", "cd"}));
  ASSERT_TRUE(together && later);
  EXPECT_EQ(together->body, "abcd");
  EXPECT_EQ(later->body, "abcd");
  auto nan = read_request(script({"POST /mcp HTTP/1.1\r\nContent-Length: five\r\n\r\nabc"}));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->body, "");
  EXPECT_EQ(read_request(script({head, "ab"})).error(), "connection closed");
  EXPECT_EQ(read_request(script({})).error(), "connection closed");
}

TEST(McpHttpRead, Limits) {
  EXPECT_TRUE(read_request(script({"GET / HTTP/1.1\r\nA: " + std::string(65'000, 'a') + "\r\n\r\n"})));
  EXPECT_EQ(read_request(script({"GET / HTTP/1.1\r\nA: " + std::string(65'537, 'a')})).error(),
            "request headers too large");
  const std::string max = "POST /mcp HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n";
  auto ok = read_request(script({max, std::string(1'048'576, '{')}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.size(), 1'048'576u);
  EXPECT_EQ(read_request(script({"POST /mcp HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"})).error(),
            "Content-Length 1048577 exceeds limit (1048576 bytes)");
}

TEST(McpHttpRequestHelpers, TokenPathAndHeaders) {
  auto req = [](std::vector<std::pair<std::string, std::string>> h) { return McpHttpRequest{"POST", "/mcp", h, ""}; };
  EXPECT_TRUE(authorized(req({{"authorization", "Bearer tok"}}), "tok"));
  EXPECT_FALSE(authorized(req({{"Authorization", "bearer tok"}}), "tok"));
  EXPECT_TRUE(authorized(req({{"Authorization", "Bearer nope"}, {"AUTHORIZATION", "Bearer tok"}}), "tok"));
  EXPECT_FALSE(authorized(req({{"Authorization", "Bearer tok2"}}), "tok"));
  EXPECT_FALSE(authorized(req({}), "tok"));
  EXPECT_EQ(header_value(req({{"X", ""}, {"x", "second"}}), "x"), std::nullopt);
  EXPECT_EQ(normalize_path("/mcp/?a=1"), "/mcp");
  EXPECT_EQ(normalize_path("/"), "/");
  EXPECT_EQ(normalize_path("//"), "");
  EXPECT_EQ(http_response(418, "text/plain", "hi", "", {{"A", "b"}}),
            "HTTP/1.1 418 OK\r\nContent-Type: text/plain\r\nA: b\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
}

// A listener serving a real tool context on a free port.
class McpListener : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    auto ctx = std::make_shared<ServeContext>();
    ctx->token = "tlcp_t";
    ctx->tools = s.env();
    auto l = Listener::bind(free_port());
    ASSERT_TRUE(l) << l.error();
    listener = std::move(*l);
    listener->start(
        rt, [ctx](const McpHttpRequest& r) { return handle_request(r, *ctx); }, limits);
  }
  std::uint16_t port() const { return listener->port(); }
  McpSandbox s;
  runtime::Runtime rt;
  std::unique_ptr<Listener> listener;
};

TEST_F(McpListener, AnswersAndLimitsOverTheWire) {
  start();
  EXPECT_EQ(body_of(exchange(port(), post("tlcp_t", R"({"id":1,"method":"ping"})"))),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // Headers in small writes, the terminator split between two of them.
  int fd = connect_to(port());
  for (std::string_view part : {"GET /hea", "lth HTTP/1.1\r\nHost: x\r", "\n\r", "\n"}) {
    send_all(fd, part);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(read_until_closed(fd).value_or("").starts_with("HTTP/1.1 200 OK"));
  ::close(fd);
  EXPECT_EQ(exchange(port(), "GET / HTTP/1.1\r\nA: " + std::string(65'537, 'a')), "");
  EXPECT_EQ(exchange(port(), "POST /mcp HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"), "");
  EXPECT_TRUE(exchange(port(), post("tlcp_t", "{}", "Origin: https://evil.example\r\n"))
                  .starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_TRUE(exchange(port(), post("tlcp_t", "{}")).starts_with("HTTP/1.1 202"));
  EXPECT_EQ(exchange(port(), "POST /mcp HTTP/1.1\r\nauthorization: bearer tlcp_t\r\nContent-Length: 2\r\n\r\n{}")
                .substr(0, 25),
            "HTTP/1.1 401 Unauthorized");
}

TEST_F(McpListener, PortInUseAndRebindAfterStop) {
  start();
  auto taken = Listener::bind(port());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), fmt::format("Port {} is already in use. Try another port.", port()));
  // Clients that just closed leave their sockets in TIME_WAIT: the next bind still succeeds.
  for (int i = 0; i < 5; ++i) ASSERT_NE(exchange(port(), "GET /health HTTP/1.1\r\n\r\n"), "<no connection>");
  const std::uint16_t p = port();
  listener->stop();
  EXPECT_EQ(connect_to(p), -1);
  auto again = Listener::bind(p);
  ASSERT_TRUE(again) << again.error();
}

// Sockets that never finish their request cannot lock clients out: a new connection pushes out
// the oldest unfinished one, and unfinished ones end at the short read deadline however slowly
// they trickle. Only connections serving complete requests keep their slots.
TEST_F(McpListener, UnfinishedRequestsMakeRoom) {
  ServerLimits limits;
  limits.max_connections = 4;
  limits.read_deadline = std::chrono::milliseconds(400);
  start(limits);
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_to(port()));
  ASSERT_TRUE(test_support::eventually([&] { return listener->open_connections() == 4; }, std::chrono::seconds(5)));
  log::Capture logs;
  const std::string ping = post("tlcp_t", R"({"id":1,"method":"ping"})");
  EXPECT_EQ(body_of(exchange(port(), ping)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(read_until_closed(idle[0], std::chrono::milliseconds(200)), "");  // the oldest made room
  EXPECT_FALSE(logs.contains(log::Level::warn, "error: connection closed"));

  // A trickle of header bytes does not stretch the deadline.
  int slow = connect_to(port());
  const auto t0 = std::chrono::steady_clock::now();
  std::optional<std::string> got;
  for (int i = 0; i < 40 && !got; ++i) {
    send_all(slow, "x");
    got = read_until_closed(slow, std::chrono::milliseconds(50));
  }
  EXPECT_EQ(got, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  ::close(slow);
  for (int fd : idle) {
    EXPECT_EQ(read_until_closed(fd, std::chrono::seconds(5)), "");
    ::close(fd);
  }
  EXPECT_TRUE(logs.contains(log::Level::warn, "error: request not complete within 400 ms"));
  ASSERT_TRUE(test_support::eventually([&] { return listener->open_connections() == 0; }, std::chrono::seconds(5)));
}

TEST_F(McpListener, SlotsServingCompleteRequestsAreKept) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> serving{0};
  auto l = Listener::bind(free_port());
  ASSERT_TRUE(l);
  listener = std::move(*l);
  ServerLimits limits;
  limits.max_connections = 2;
  listener->start(
      rt,
      [&](const McpHttpRequest&) {
        ++serving;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        return http_response(200, "text/plain", "done", "", {});
      },
      limits);
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 2; ++i)
    clients.emplace_back([&] {
      if (exchange(port(), "GET /health HTTP/1.1\r\n\r\n").ends_with("done")) ++answered;
    });
  ASSERT_TRUE(test_support::eventually([&] { return serving.load() == 2; }, std::chrono::seconds(5)));
  // Both slots serve complete requests: a new connection is closed at once, nobody is pushed out.
  EXPECT_EQ(exchange(port(), "GET /health HTTP/1.1\r\n\r\n"), "");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), 2);
}

// Header text reaches the log escaped: a line feed in a header cannot write a line of its own.
TEST_F(McpListener, HeaderTextCannotForgeALogLine) {
  start();
  log::Capture logs;
  const std::string a = exchange(port(),
                                 "GET /health HTTP/1.1\r\nUser-Agent: curl\n2026-01-01 00:00:00.000 [error] "
                                 "app_lib: forged\x1b[2J\r\n\r\n");
  EXPECT_TRUE(a.starts_with("HTTP/1.1 200 OK")) << a;
  ASSERT_TRUE(test_support::eventually([&] { return logs.contains(log::Level::info, "[mcp] GET /health"); },
                                       std::chrono::seconds(5)));
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.message.find_first_of("\n\r\x1b"), std::string::npos) << line.message;
    EXPECT_NE(line.level, log::Level::error) << line.message;
  }
  EXPECT_TRUE(
      logs.contains(log::Level::info, R"(ua="curl\n2026-01-01 00:00:00.000 [error] app_lib: forged\u{1b}[2J")"));
}

}  // namespace
}  // namespace app_lib::mcp_server
