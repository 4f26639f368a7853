#pragma once
// The status record of the local MCP server, the reply of every MCP command.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib::mcp_server {

struct McpToolInfo {
  std::string name;
  std::string description;
  bool operator==(const McpToolInfo&) const = default;
};

// State of the local MCP server.
struct McpStatus {
  bool running = false;
  std::string endpoint;
  std::uint16_t port = 0;
  std::string token;
  std::optional<std::string> last_error;
  std::vector<McpToolInfo> tools;
  bool ever_enabled = false;
  bool writes_enabled = false;
  // Requests refused for a missing or wrong token in this run, and when the last one came (Unix
  // seconds).
  std::uint64_t refused_requests = 0;
  std::optional<std::int64_t> last_refused_at;
  bool operator==(const McpStatus&) const = default;
};

constexpr auto json_record(McpToolInfo*) {
  using json::field;
  using R = McpToolInfo;
  return json::record<R>("McpToolInfo", field("name", &R::name), field("description", &R::description));
}

constexpr auto json_record(McpStatus*) {
  using json::field;
  using R = McpStatus;
  return json::record<R>("McpStatus", field("running", &R::running), field("endpoint", &R::endpoint),
                         field("port", &R::port), field("token", &R::token), field("last_error", &R::last_error),
                         field("tools", &R::tools), field("ever_enabled", &R::ever_enabled),
                         field("writes_enabled", &R::writes_enabled), field("refused_requests", &R::refused_requests),
                         field("last_refused_at", &R::last_refused_at));
}

// "http://127.0.0.1:<port>/mcp", the address clients use.
std::string mcp_endpoint(std::uint16_t port);

// The `tools` entries of the status from the server's tool descriptions, in their order: the
// `name` when it is a string (no entry otherwise) and the `description` when it is a string
// (else the empty text).
std::vector<McpToolInfo> mcp_tool_infos(const std::vector<json::Value>& tools);

}  // namespace app_lib::mcp_server
