#pragma once
// The memory-graph tools: `resolve_entity` (read-only) and the seven write tools with which an
// assistant edits the entity wiki (facts, definition, relations, aliases, deletion) when the user
// allows it. Names are matched exactly first (canonical name or alias, any case, or the same name
// key); a close but not exact name is never guessed: the tools answer candidates instead.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "mcp/tools.h"

namespace app_lib::mcp_graph_tools {

using mcp_server::ToolEnv;
using mcp_server::ToolRes;

inline constexpr std::size_t kCandidateLimit = 5;
inline constexpr double kCandidateMinScore = 0.55;
inline constexpr double kDisambiguationScore = 0.85;

// The seven write tools' specs, in catalogue order.
std::vector<json::Value> write_tool_specs();
bool is_write_tool(std::string_view name);

ToolRes<json::Value> resolve_entity(const ToolEnv& env, const std::string& name);

struct CreateOptions {
  bool create_if_missing = false;
  std::string entity_type = "concept";
};
ToolRes<json::Value> upsert_entity_fact(const ToolEnv& env, const std::string& canonical_name, const std::string& fact,
                                        const CreateOptions& create);
ToolRes<json::Value> delete_entity_fact(const ToolEnv& env, const std::string& canonical_name, const std::string& fact);
ToolRes<json::Value> set_entity_definition(const ToolEnv& env, const std::string& canonical_name,
                                           const std::string& definition, const CreateOptions& create);
ToolRes<json::Value> link_entities(const ToolEnv& env, const std::string& from, const std::string& to,
                                   const std::string& note, bool bidirectional, const CreateOptions& create);
ToolRes<json::Value> unlink_entities(const ToolEnv& env, const std::string& from, const std::string& to,
                                     bool bidirectional);
ToolRes<json::Value> add_entity_alias_tool(const ToolEnv& env, const std::string& canonical_name,
                                           const std::string& alias);
ToolRes<json::Value> delete_entity(const ToolEnv& env, const std::string& canonical_name);

// Reads a write tool's arguments (after the writes gate) and runs it; "unknown tool" for any
// other name.
ToolRes<json::Value> run_write_tool(std::string_view name, const json::Value& args, const ToolEnv& env);

}  // namespace app_lib::mcp_graph_tools
