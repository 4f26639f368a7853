#pragma once
// The JSON-RPC side of the MCP server: routing one parsed HTTP request, the bearer token and the
// session header, and the methods "initialize", "ping", "tools/list" and "tools/call" of the Model
// Context Protocol (revision "2025-06-18") on POST /mcp. Responses are compact JSON with their
// members in name order.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "json/json.h"
#include "mcp/http_server.h"
#include "mcp/tools.h"

namespace app_lib::mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::size_t kMaxSessions = 1024;

// The session ids issued during one run of the app ("tlsess_" + 24 characters), kept across stops
// and starts of the listener: the server keeps nothing else per session, so a client's id stays
// good until the app quits. When full, a new id pushes out the oldest id that was never presented
// again (a client that initializes on every call), else the one least recently used, so a burst
// of initializes cannot log out the clients that use their sessions.
class SessionTable {
 public:
  explicit SessionTable(std::size_t capacity = kMaxSessions) : capacity_(capacity) {}
  void add(std::string id);
  // Whether the id is held; a held id counts as used now.
  bool known(std::string_view id);
  std::size_t size() const;

 private:
  struct Entry {
    bool used;
    std::list<std::string>::iterator at;
  };
  mutable std::mutex mu_;
  const std::size_t capacity_;
  std::list<std::string> fresh_, used_;  // oldest first
  std::unordered_map<std::string, Entry> ids_;
  std::size_t dropped_ = 0;
};
std::string generate_session_id();

// Requests on /mcp refused for a missing or wrong token, for the MCP view (never what was sent).
struct RefusedRequests {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::int64_t> last_unix_seconds{0};  // 0: none yet
};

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
  std::shared_ptr<RefusedRequests> refused = std::make_shared<RefusedRequests>();
  const Clock* clock = &system_clock();
  ToolDispatcher dispatch = dispatch_tool_call;
};

// The complete HTTP response to one request; never fails.
std::string handle_request(const McpHttpRequest& req, const ServeContext& ctx);

}  // namespace app_lib::mcp_server
