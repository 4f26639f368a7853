// One parsed request through the routing and the JSON-RPC methods, in process: the order of the
// checks, ids and notifications, sessions, the headers of each answer, and the origin rules.
#include <gtest/gtest.h>

#include "base/logging.h"
#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

namespace app_lib::mcp_server {
namespace {

using mcp_test::body_of;
using mcp_test::McpSandbox;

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
  ctx.sessions->add("tlsess_known");
  const std::vector<std::pair<std::string, std::string>> stale = {{"Mcp-Session-Id", "tlsess_stale"}};
  const std::string refused = answer(post("not json", stale, "wrong"));
  EXPECT_EQ(body_of(refused), R"({"error":"unauthorized"})");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 401 Unauthorized");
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
  EXPECT_EQ(body_of(answer(post(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"))),
            R"({"id":7,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(body_of(answer(post(R"({"id":null,"method":"ping"})"))), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(body_of(answer(post(R"({"id":"a","method":"resources/list"})"))),
            R"({"error":{"code":-32601,"message":"method not found"},"id":"a","jsonrpc":"2.0"})");
  const std::string a = answer(post(R"({"id":1,"method":"ping"})"));
  EXPECT_EQ(header(a, "Mcp-Protocol-Version"), "2025-06-18");
  EXPECT_EQ(header(a, "Access-Control-Expose-Headers"), "Mcp-Protocol-Version");
}

TEST_F(McpJsonRpc, InitializeIssuesSessions) {
  const std::string a = answer(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_EQ(
      body_of(a),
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

TEST_F(McpJsonRpc, FullSessionTableDropsUnusedIdsFirst) {
  SessionTable small(3);
  for (const char* id : {"a", "b", "c"}) small.add(id);
  EXPECT_TRUE(small.known("a"));  // presented again: in use
  small.add("d");                 // b: the oldest never presented
  EXPECT_FALSE(small.known("b"));
  EXPECT_TRUE(small.known("c"));
  small.add("e");  // d
  small.add("f");  // e; then only used ids are left: a, the least recently used
  EXPECT_TRUE(small.known("f"));
  small.add("g");
  EXPECT_FALSE(small.known("a"));
  EXPECT_TRUE(small.known("c") && small.known("f") && small.known("g"));
  EXPECT_EQ(small.size(), 3u);

  // A client that uses its session survives a burst of 1,025 initializes, logged once.
  SessionTable t;
  t.add("client");
  ASSERT_TRUE(t.known("client"));
  log::Capture logs;
  for (std::size_t i = 0; i <= kMaxSessions; ++i) t.add("burst" + std::to_string(i));
  EXPECT_TRUE(t.known("client"));
  EXPECT_TRUE(t.known("burst1024"));
  EXPECT_FALSE(t.known("burst0"));
  EXPECT_EQ(t.size(), kMaxSessions);
  EXPECT_EQ(logs.find(log::Level::warn, "[mcp] session table full (1024 ids)", "app_lib::mcp_server").size(), 1u);
}

TEST_F(McpJsonRpc, ToolsListAndCall) {
  auto listed = [&] {
    auto v = mcp_test::parse(body_of(answer(post(R"({"id":1,"method":"tools/list"})"))));
    return mcp_test::tool_names(v.find("result")->find("tools")->get_array());
  };
  auto call = [&](const std::string& params) {
    return body_of(answer(post(R"({"id":4,"method":"tools/call","params":)" + params + "}")));
  };
  EXPECT_EQ(listed(), mcp_test::read_tool_names());
  const std::string dates = call(R"({"name":"list_dates"})");
  EXPECT_EQ(
      dates,
      R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"dates\": [],\n  \"limit\": null\n}","type":"text"}],"structuredContent":{"dates":[],"limit":null}}})");
  // A tool that ran and failed is a result the model reads; a call naming no tool or with a bad
  // argument stays a protocol error.
  struct Case {
    const char* params;
    const char* body;
  } cases[] = {
      {R"({"name":"get_episode","arguments":{"date":"2025-03-01","hour":9,"anchor_rank":1}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"episode not found","type":"text"}],"isError":true}})"},
      {R"({"name":"delete_entity","arguments":{"canonical_name":"x"}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"memory-graph writes are disabled; enable them on the MCP tab","type":"text"}],"isError":true}})"},
      {R"({"name":"list_open_questions"})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"no Context Memory dates found","type":"text"}],"isError":true}})"},
      {R"({"name":"nope"})", R"({"error":{"code":-32602,"message":"unknown tool"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"name":"get_episode","arguments":{"date":"2025-03-01"}})",
       R"({"error":{"code":-32602,"message":"missing integer argument: hour"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"name":"get_day_context","arguments":{"date":"yesterday"}})",
       R"({"error":{"code":-32602,"message":"invalid argument: date: expected a date as YYYY-MM-DD, got \"yesterday\""},"id":4,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.params), c.body) << c.params;
  McpSandbox::set_writes(true);
  EXPECT_EQ(listed(), mcp_test::all_tool_names());
}

TEST_F(McpJsonRpc, RoutesAndHeaders) {
  McpHttpRequest options{"OPTIONS", "/mcp/", {}, ""};
  EXPECT_EQ(
      answer(options),
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nVary: Origin\r\nAllow: POST, GET, OPTIONS\r\n"
      "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, Mcp-Session-Id, Mcp-Protocol-Version\r\n"
      "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Max-Age: 86400\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(answer({"GET", "/health?x=1", {}, ""}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nVary: Origin\r\n"
            "Content-Length: 34\r\nConnection: close\r\n\r\n{\"ok\":true,\"server\":\"orvo-ai-mcp\"}");
  EXPECT_EQ(status_line(answer({"POST", "/health", {}, ""})), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(answer({"get", "/health", {}, ""})), "not found");
  // No streams and no session termination: GET and DELETE answer 405, without the token.
  for (const char* m : {"GET", "DELETE"}) {
    const std::string a = answer({m, "/mcp", {}, ""});
    EXPECT_EQ(status_line(a), "HTTP/1.1 405 Method Not Allowed") << m;
    EXPECT_EQ(header(a, "Allow"), "POST, OPTIONS") << m;
  }
  // Elsewhere only a caller with the token learns that a path does not exist.
  EXPECT_EQ(status_line(answer({"POST", "/register", {}, "{}"})), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(status_line(answer({"GET", "/.well-known/oauth-protected-resource", {{"Authorization", "Bearer x"}}, ""})),
            "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(body_of(answer({"POST", "/register", {{"Authorization", "Bearer tlcp_secret"}}, "{}"})), "not found");
}

TEST_F(McpJsonRpc, RefusalsCarryABearerChallengeAndAreCounted) {
  VirtualClock clock;
  ctx.clock = &clock;
  const std::string missing = answer(post(R"({"id":1,"method":"ping"})", {}, ""));
  EXPECT_EQ(header(missing, "WWW-Authenticate"), R"(Bearer realm="ORVO.AI")");
  const std::string wrong = answer(post(R"({"id":1,"method":"ping"})", {}, "tlcp_old"));
  EXPECT_EQ(header(wrong, "WWW-Authenticate"),
            R"(Bearer realm="ORVO.AI", error="invalid_token", error_description="The token is not the current one: )"
            R"x(copy it from the MCP view of ORVO.AI (generating a new token replaces the old one)")x");
  EXPECT_EQ(ctx.refused->count.load(), 2u);
  EXPECT_EQ(ctx.refused->last_unix_seconds.load(), clock.unix_seconds());
  // Only requests on the endpoint count: probes elsewhere are not a client's refused call.
  answer({"GET", "/.well-known/oauth-authorization-server", {}, ""});
  EXPECT_EQ(ctx.refused->count.load(), 2u);
}

TEST_F(McpJsonRpc, ClientResponsesAreAccepted) {
  for (const char* body : {R"({"jsonrpc":"2.0","id":3,"result":{}})",
                           R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"no"}})"}) {
    const std::string a = answer(post(body));
    EXPECT_EQ(status_line(a), "HTTP/1.1 202 Accepted") << body;
    EXPECT_EQ(body_of(a), "") << body;
  }
  // An id without a method, a result or an error is still a request: method not found.
  EXPECT_EQ(body_of(answer(post(R"({"id":5})"))),
            R"({"error":{"code":-32601,"message":"method not found"},"id":5,"jsonrpc":"2.0"})");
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
