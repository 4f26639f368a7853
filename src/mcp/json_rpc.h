#pragma once
// The JSON-RPC side of the MCP server: routing one parsed HTTP request, the bearer token and the
// session header, and the methods "initialize", "ping", "tools/list" and "tools/call" of the Model
// Context Protocol (revision "2025-06-18") on POST /mcp. Responses are compact JSON with their
// members in name order.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/json.h"
#include "mcp/http_server.h"
#include "mcp/tools.h"

namespace app_lib::mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::size_t kMaxSessions = 1024;

// The session ids issued by one listener run ("tlsess_" + 24 characters).
struct SessionTable {
  std::mutex mu;
  std::unordered_set<std::string> ids;
};
std::string generate_session_id();
// Adds the id; a table already holding kMaxSessions ids is emptied first (logged).
void register_session(SessionTable& table, std::string id);
bool session_known(SessionTable& table, std::string_view id);

// {"code", "message"}.
json::Value json_rpc_error(std::int64_t code, std::string_view message);

// The catalogue "tools/list" answers: the read tools, then the write tools while the setting
// mcp_writes_enabled is on (read on every call).
std::vector<json::Value> tool_specs();

// What one listener run's requests share.
struct ServeContext {
  std::string token;
  ToolEnv tools;
  std::shared_ptr<SessionTable> sessions = std::make_shared<SessionTable>();
  ToolDispatcher dispatch = dispatch_tool_call;
};

// The complete HTTP response to one request; never fails.
std::string handle_request(const McpHttpRequest& req, const ServeContext& ctx);

}  // namespace app_lib::mcp_server
