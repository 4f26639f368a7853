// The listener under load on loopback, bounded in count and time: concurrent clients calling tools
// all get their answers; a flood of idle connections keeps threads and memory bounded, the older
// ones are closed at once to make room, the held ones at the read deadline, and the server then
// serves again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using namespace mcp_test;

// A number from /proc/self/status ("Threads", "VmRSS" in kB).
long proc_status(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

class McpLoad : public ::testing::Test {
 protected:
  void start(ServerLimits limits) {
    for (int d = 1; d <= 3; ++d)
      for (uint32_t h = 8; h < 12; ++h) {
        auto r = db_test::episode(fmt::format("2025-03-0{}", d), h, 1);
        r.title = fmt::format("kettle work {} {}", d, h);
        r.entities_json = R"([{"name":"Kettle"}])";
        s.episode(r);
      }
    s.entity("Kettle", "tool", 4);
    ctx = std::make_shared<ServeContext>();
    ctx->token = "tlcp_load";
    ctx->tools = s.env();
    auto l = Listener::bind(free_port());
    ASSERT_TRUE(l);
    server = std::move(*l);
    server->start(
        rt, [c = ctx](const McpHttpRequest& r) { return handle_request(r, *c); }, limits);
  }
  std::string call(const std::string& tool, const std::string& args, int id) {
    return exchange(
        server->port(),
        post(ctx->token,
             fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                         id, tool, args)));
  }
  McpSandbox s;
  runtime::Runtime rt;
  std::shared_ptr<ServeContext> ctx;
  std::unique_ptr<Listener> server;
};

TEST_F(McpLoad, TwentyClientsWithAFixedMixAllSucceed) {
  start({});
  const std::pair<const char*, const char*> mix[] = {
      {"search_context_memory", R"({"query":"kettle","limit":5})"},
      {"get_episode", R"({"date":"2025-03-02","hour":9,"anchor_rank":1})"},
      {"find_entity_mentions", R"({"name":"kettle"})"},
      {"list_open_questions", R"({"date_from":"2025-03-01"})"},
      {"get_entity_profile", R"({"name":"Kettle"})"},
      {"list_dates", "{}"},
  };
  std::atomic<int> ok{0}, failed{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> clients;
  for (int c = 0; c < 20; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < 200 && std::chrono::steady_clock::now() < until; ++i) {
        const auto& [tool, args] = mix[(c + i) % std::size(mix)];
        const std::string a = call(tool, args, i);
        if (a.starts_with("HTTP/1.1 200 OK") && body_of(a).find("\"result\":{\"content\"") != std::string::npos)
          ++ok;
        else
          ++failed;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GE(ok.load(), 20);
}

TEST_F(McpLoad, IdleFloodIsBounded) {
  ServerLimits limits;
  limits.read_deadline = std::chrono::milliseconds(1500);
  start(limits);
  const long threads_before = proc_status("Threads");
  const long rss_before = proc_status("VmRSS");
  std::vector<int> fds;
  for (int i = 0; i < 500; ++i) fds.push_back(connect_to(server->port()));
  ASSERT_TRUE(test_support::eventually([&] { return server->open_connections() == limits.max_connections; },
                                       std::chrono::seconds(10)));
  // Everything past the cap is closed at once (the older ones, to make room), well before the
  // deadline.
  auto closed = [&] {
    int n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) ++n;
    }
    return n;
  };
  const int expected_closed = 500 - static_cast<int>(limits.max_connections);
  EXPECT_TRUE(test_support::eventually([&] { return closed() >= expected_closed; }, std::chrono::milliseconds(1000)));
  EXPECT_EQ(server->open_connections(), limits.max_connections);
  const long threads_during = proc_status("Threads");
  const long rss_during = proc_status("VmRSS");
  // The held ones end at the deadline.
  for (int fd : fds) {
    EXPECT_EQ(read_until_closed(fd, std::chrono::seconds(10)), "");
    ::close(fd);
  }
  // Connections shut down to make room end on their own threads, and the pool may start a thread
  // before an ending one is idle again: bounded all the same, far below one per socket.
  EXPECT_LE(threads_during - threads_before, static_cast<long>(limits.max_connections) + 32);
  EXPECT_LE(rss_during - rss_before, 64 * 1024);  // kB
  ASSERT_TRUE(test_support::eventually([&] { return server->open_connections() == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(exchange(server->port(), "GET /health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(call("list_dates", "{}", 1).starts_with("HTTP/1.1 200 OK"));
}

}  // namespace
}  // namespace app_lib::mcp_server
