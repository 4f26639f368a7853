#include "mcp/mcp_status.h"

namespace app_lib::mcp_server {

std::string mcp_endpoint(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

std::vector<McpToolInfo> mcp_tool_infos(const std::vector<json::Value>& tools) {
  std::vector<McpToolInfo> out;
  for (const json::Value& tool : tools) {
    if (!tool.is_object()) continue;
    const json::Object& o = tool.get_object();
    const json::Value* name = o.find("name");
    if (!name || !name->is_string()) continue;
    const json::Value* desc = o.find("description");
    out.push_back({name->get_string(), desc && desc->is_string() ? desc->get_string() : std::string()});
  }
  return out;
}

}  // namespace app_lib::mcp_server
