// One parsed request through the routing and the JSON-RPC methods, in process: the order of the
// checks, ids and notifications, sessions, the headers of each answer, and the origin rules.
#include <gtest/gtest.h>

#include "base/logging.h"
#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::McpSandbox;
using mcp_test::body_of;

class McpJsonRpc : public ::testing::Test {
 protected:
  McpJsonRpc() {
    ctx.token = "tlcp_secret";
    ctx.tools = s.env();
  }
  McpHttpRequest post(std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
                      std::string token = "tlcp_secret") {
    McpHttpRequest r{"POST", "/mcp", {}, std::move(body)};
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    for (auto& h : headers) r.headers.push_back(std::move(h));
    return r;
  }
  std::string answer(const McpHttpRequest& r) { return handle_request(r, ctx); }
  static std::string status_line(const std::string& a) { return a.substr(0, a.find("\r\n")); }
  static std::string header(const std::string& a, const std::string& name) {
    auto p = a.find("\r\n" + name + ": ");
    if (p == std::string::npos || p > a.find("\r\n\r\n")) return "<none>";
    p += name.size() + 4;
    return a.substr(p, a.find("\r\n", p) - p);
  }
  McpSandbox s;
  ServeContext ctx;
};

TEST_F(McpJsonRpc, ChecksRunInOrder) {
  ctx.sessions->ids.insert("tlsess_known");
  const std::vector<std::pair<std::string, std::string>> stale = {{"Mcp-Session-Id", "tlsess_stale"}};
  EXPECT_EQ(body_of(answer(post("not json", stale, "wrong"))), R"({"error":"unauthorized"})");
  EXPECT_EQ(status_line(answer(post("not json", stale, "wrong"))), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(body_of(answer(post("not json", stale))), R"({"error":"unknown session"})");
  const std::string bad = answer(post("not json", {{"mcp-session-id", "tlsess_known"}}));
  EXPECT_EQ(status_line(bad), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(body_of(bad).starts_with(R"({"error":"invalid json: )")) << bad;
  EXPECT_EQ(answer(post(R"({"jsonrpc":"2.0","method":"ping"})")),
            "HTTP/1.1 202 Accepted\r\nAccess-Control-Allow-Origin: *\r\nVary: Origin\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  // A batch, or any JSON that is not an object, is a notification: accepted, nothing run.
  EXPECT_EQ(status_line(answer(post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])"))), "HTTP/1.1 202 Accepted");
  EXPECT_EQ(status_line(answer(post("7"))), "HTTP/1.1 202 Accepted");
}

TEST_F(McpJsonRpc, PingEchoesItsId) {
  EXPECT_EQ(body_of(answer(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"))), R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(body_of(answer(post(R"({"id":null,"method":"ping"})"))), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(body_of(answer(post(R"({"id":"a","method":"resources/list"})"))),
            R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})");
  const std::string a = answer(post(R"({"id":1,"method":"ping"})"));
  EXPECT_EQ(header(a, "Mcp-Protocol-Version"), "2025-06-18");
  EXPECT_EQ(header(a, "Access-Control-Expose-Headers"), "Mcp-Protocol-Version");
}

TEST_F(McpJsonRpc, InitializeIssuesSessions) {
  const std::string a = answer(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_EQ(body_of(a),
            R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Access to the local ORVO.AI memory: Context Memory (day contexts, FTS search, episodes, open questions) and the entity-wiki memory graph. Reads are always available. When memory-graph writes are enabled by the user, resolve a name with `resolve_entity` first, then record facts with `upsert_entity_fact`.","protocolVersion":"2025-06-18","serverInfo":{"name":"ORVO.AI","version":"0.8.4"}}})");
  const std::string sid = header(a, "Mcp-Session-Id");
  EXPECT_EQ(sid.size(), 31u);
  EXPECT_TRUE(sid.starts_with("tlsess_"));
  EXPECT_EQ(header(a, "Access-Control-Expose-Headers"), "Mcp-Session-Id, Mcp-Protocol-Version");
  // Every initialize issues another id, even with a session header.
  const std::string b = answer(post(R"({"id":2,"method":"initialize"})", {{"Mcp-Session-Id", "tlsess_unknown"}}));
  EXPECT_NE(header(b, "Mcp-Session-Id"), sid);
  EXPECT_EQ(status_line(answer(post(R"({"id":3,"method":"ping"})", {{"Mcp-Session-Id", sid}}))), "HTTP/1.1 200 OK");
}

TEST_F(McpJsonRpc, SessionTableOverflowKeepsOnlyTheNewId) {
  SessionTable t;
  for (std::size_t i = 0; i < kMaxSessions; ++i) register_session(t, "id" + std::to_string(i));
  log::Capture logs;
  register_session(t, "newest");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[mcp] session table overflow, clearing 1024 entries", "app_lib::mcp_server"));
  EXPECT_TRUE(session_known(t, "newest"));
  EXPECT_FALSE(session_known(t, "id0"));
  EXPECT_EQ(t.ids.size(), 1u);
}

TEST_F(McpJsonRpc, ToolsListAndCall) {
  auto count = [&] {
    auto v = mcp_test::parse(body_of(answer(post(R"({"id":1,"method":"tools/list"})"))));
    return v.find("result")->find("tools")->get_array().size();
  };
  EXPECT_EQ(count(), 11u);
  McpSandbox::set_writes(true);
  EXPECT_EQ(count(), 18u);
  EXPECT_EQ(body_of(answer(post(R"({"id":4,"method":"tools/call","params":{"name":"nope"}})"))),
            R"({"error":{"code":-32602,"message":"unknown tool"},"id":4,"jsonrpc":"2.0"})");
  const std::string dates = body_of(answer(post(R"({"id":5,"method":"tools/call","params":{"name":"list_dates"}})")));
  EXPECT_EQ(dates,
            R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"dates\": [],\n  \"limit\": null\n}","type":"text"}],"structuredContent":{"dates":[],"limit":null}}})");
}

TEST_F(McpJsonRpc, RoutesAndHeaders) {
  McpHttpRequest options{"OPTIONS", "/mcp/", {}, ""};
  EXPECT_EQ(answer(options),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nVary: Origin\r\nAllow: POST, GET, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, Mcp-Session-Id, Mcp-Protocol-Version\r\n"
            "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Max-Age: 86400\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(answer({"GET", "/health?x=1", {}, ""}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nVary: Origin\r\n"
            "Content-Length: 34\r\nConnection: close\r\n\r\n{\"ok\":true,\"server\":\"orvo-ai-mcp\"}");
  EXPECT_EQ(status_line(answer({"POST", "/health", {}, ""})), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(answer({"get", "/health", {}, ""})), "not found");
  const std::string get = answer({"GET", "/mcp", {}, ""});
  EXPECT_EQ(status_line(get), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(header(get, "Allow"), "POST, OPTIONS");
}

TEST_F(McpJsonRpc, OriginsAllowedEchoedOrRefused) {
  struct Case {
    const char* origin;
    const char* cors;  // nullptr: refused with 403
  } cases[] = {{"http://localhost:5173", "http://localhost:5173"},
               {"https://127.0.0.1", "https://127.0.0.1"},
               {"null", "null"},
               {"app://main", "app://main"},
               {"orvo://app", "orvo://app"},
               {"", "*"},
               {"http://localhost.evil.example", nullptr},
               {"http://localhost:", nullptr},
               {"http://localhost:80/x", nullptr},
               {"https://example.com", nullptr},
               {"ftp://localhost", nullptr}};
  for (const auto& c : cases) {
    McpHttpRequest r = post(R"({"id":1,"method":"ping"})", {{"Origin", c.origin}});
    const std::string a = answer(r);
    if (c.cors) {
      EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), c.cors) << c.origin;
      EXPECT_EQ(status_line(a), "HTTP/1.1 200 OK") << c.origin;
    } else {
      EXPECT_EQ(a,
                "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 28\r\nConnection: "
                "close\r\n\r\n{\"error\":\"forbidden origin\"}")
          << c.origin;
    }
  }
}

}  // namespace
}  // namespace app_lib::mcp_server
