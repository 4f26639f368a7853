// The local MCP server as the pages reach it: start, stop, status, port, token and the memory-graph
// write switch. Failures answer the plain message text.
#include <cstdint>
#include <string>
#include <type_traits>

#include "commands/command_facts.h"
#include "commands/context_deps.h"
#include "commands/registry.h"
#include "commands/wings.h"
#include "mcp/server_state.h"

namespace app_lib {

namespace {

using ipc::need;
using mcp_server::McpStatus;

template <class T>
Res<T> text_error(Result<T, std::string> r) {
  if (!r) return unexpected(Error(std::move(r).error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

Res<McpStatus> start_mcp_server(const CommandContext& c) {
  auto& st = need(c.state.mcp);
  return text_error(mcp_server::start_mcp_server(st, {data_folder(c), db_keys(c)}));
}

Res<McpStatus> stop_mcp_server(const CommandContext& c) {
  return text_error(mcp_server::stop_mcp_server(need(c.state.mcp)));
}

Res<McpStatus> get_mcp_status(const CommandContext& c) { return mcp_server::get_mcp_status(need(c.state.mcp)); }

Res<McpStatus> set_mcp_port(const CommandContext& c, std::uint16_t port) {
  return text_error(mcp_server::set_mcp_port(need(c.state.mcp), port));
}

Res<McpStatus> regenerate_mcp_token(const CommandContext& c) {
  return mcp_server::regenerate_mcp_token(need(c.state.mcp));
}

Res<McpStatus> set_mcp_writes_enabled(const CommandContext& c, bool enabled) {
  return text_error(mcp_server::set_mcp_writes_enabled(need(c.state.mcp), enabled));
}

Res<void> mark_mcp_token_copied(const CommandContext&) { return text_error(mcp_server::mark_mcp_token_copied()); }

}  // namespace

void add_mcp_commands(CommandRegistry& reg) {
  reg.add<cmd::get_mcp_status>(get_mcp_status);
  reg.add<cmd::mark_mcp_token_copied>(mark_mcp_token_copied);
  reg.add<cmd::regenerate_mcp_token>(regenerate_mcp_token);
  reg.add<cmd::set_mcp_port>(set_mcp_port);
  reg.add<cmd::set_mcp_writes_enabled>(set_mcp_writes_enabled);
  reg.add<cmd::start_mcp_server>(start_mcp_server);
  reg.add<cmd::stop_mcp_server>(stop_mcp_server);
}

}  // namespace app_lib
