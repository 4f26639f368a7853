// The connections the MCP server keeps between tool calls: reused, bounded, closed when idle, never
// kept inside a transaction, and never reused once analytics.db was replaced.
#include "mcp/tool_connections.h"

#include <gtest/gtest.h>

#include <thread>

#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::McpSandbox;

bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ToolConnections, ReusedBoundedAndClosedWhenIdle) {
  McpSandbox s;
  ToolConnections pool({.max_idle = 2, .idle_close = std::chrono::milliseconds(300)});
  auto a = pool.take(s.data_dir(), s.keys());
  ASSERT_TRUE(a) << a.error().to_string();
  sqlite3* first = a->conn.handle();
  pool.give_back(std::move(*a));
  EXPECT_EQ(pool.idle(), 1u);
  auto again = pool.take(s.data_dir(), s.keys());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->conn.handle(), first);
  EXPECT_EQ(pool.idle(), 0u);

  // Three at once come back; two wait, and those go once idle for the limit.
  auto b = pool.take(s.data_dir(), s.keys()), c = pool.take(s.data_dir(), s.keys());
  ASSERT_TRUE(b && c);
  pool.give_back(std::move(*again));
  pool.give_back(std::move(*b));
  pool.give_back(std::move(*c));
  EXPECT_EQ(pool.idle(), 2u);
  EXPECT_TRUE(eventually([&] { return pool.idle() == 0; }));

  // One left inside a transaction is closed, not kept.
  auto d = pool.take(s.data_dir(), s.keys());
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->conn.exec("BEGIN; SELECT COUNT(*) FROM episode_expansions"));
  pool.give_back(std::move(*d));
  EXPECT_EQ(pool.idle(), 0u);
}

// Through the server's socket: a call after analytics.db was replaced reads the new file, not the
// deleted one a kept connection still had open.
TEST(ToolConnections, ACallAfterTheFileWasReplacedReadsTheNewOne) {
  McpSandbox s;
  s.episode(db_test::episode("2025-03-01", 10, 1));
  runtime::Runtime rt;
  auto ctx = std::make_shared<ServeContext>();
  ctx->token = "tlcp_pooltest";
  ctx->tools = s.env();
  ctx->tools.connections = std::make_shared<ToolConnections>();
  auto l = Listener::bind(mcp_test::free_port());
  ASSERT_TRUE(l) << l.error();
  auto server = std::move(*l);
  server->start(rt, [ctx](const McpHttpRequest& r) { return handle_request(r, *ctx); }, {});
  auto dates = [&] {
    const std::string a = mcp_test::exchange(
        server->port(),
        mcp_test::post(ctx->token, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_dates"}})"));
    auto v = mcp_test::parse(mcp_test::body_of(a));
    return mcp_test::text(*v.find("result")->find("structuredContent")->find("dates"));
  };
  EXPECT_EQ(dates(), R"([{"date":"2025-03-01","episode_count":1}])");
  EXPECT_EQ(dates(), R"([{"date":"2025-03-01","episode_count":1}])");
  EXPECT_TRUE(eventually([&] { return ctx->tools.connections->idle() == 1; }));

  for (const char* f : {"analytics.db", "analytics.db-wal", "analytics.db-shm"})
    std::filesystem::remove(s.data_dir() / f);
  {
    auto fresh = analytics_db::open_db(s.data_dir(), s.keys());
    ASSERT_TRUE(fresh) << fresh.error().to_string();
    db_test::write_episode(*fresh, db_test::episode("2025-04-02", 9, 1));
  }
  EXPECT_EQ(dates(), R"([{"date":"2025-04-02","episode_count":1}])");
  server->stop();
}

}  // namespace
}  // namespace app_lib::mcp_server
