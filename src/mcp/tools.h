#pragma once
// The tool layer of the MCP server: the catalogue of the read tools, the one operation that runs a
// "tools/call" (`dispatch_tool_call`, also called in-process by the entity agent) and the argument
// readers every tool uses. Results are generic JSON values, so every object is written with its
// members in name order.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "json/json.h"
#include "mcp/tool_connections.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::mcp_server {

// JSON-RPC error codes of the tools.
inline constexpr std::int64_t kInvalidParams = -32602;   // unknown tool, missing argument, unknown mode
inline constexpr std::int64_t kMethodNotFound = -32601;  // also: a write tool while writes are off
inline constexpr std::int64_t kEpisodeNotFound = -32004;
inline constexpr std::int64_t kServerError = -32000;  // database or loader failure, its own text

inline constexpr std::string_view kWritesDisabled = "memory-graph writes are disabled; enable them on the MCP tab";

// A failed call: {"code", "message"} once written (json_rpc_error).
struct ToolError {
  std::int64_t code = kServerError;
  std::string message;
  bool operator==(const ToolError&) const = default;
};
template <class T>
using ToolRes = Result<T, ToolError>;

// Where the tools read: the data folder holding analytics.db, its key, and how long the database
// work of one call may take before it is interrupted; with `connections`, calls reuse the
// connections kept there instead of opening their own.
struct ToolEnv {
  std::filesystem::path data_dir;
  sqlite::KeySource keys;
  std::chrono::milliseconds deadline{20'000};
  std::shared_ptr<ToolConnections> connections{};
};

// Runs one "tools/call": `params` is the request's "params" ({"name", "arguments"}). Answers the
// result envelope {"content": [{"type": "text", "text": pretty JSON}], "structuredContent": value}
// or the error.
ToolRes<json::Value> dispatch_tool_call(const json::Value& params, const ToolEnv& env);
using ToolDispatcher = std::function<ToolRes<json::Value>(const json::Value& params, const ToolEnv& env)>;

// The eleven read tools' specs, in catalogue order.
std::vector<json::Value> read_tool_specs();

// ---- argument readers (over the "arguments" value; a non-object makes every argument absent)

// A string not blank after trimming: the trimmed text; else -32602 "missing argument: {name}".
ToolRes<std::string> required_arg(const json::Value& args, std::string_view name);
// An integer in the signed 64-bit range (no fraction, no exponent, not a string).
ToolRes<std::int64_t> required_i64_arg(const json::Value& args, std::string_view name);
// A non-negative integer below 2^32.
ToolRes<std::uint32_t> required_u32_arg(const json::Value& args, std::string_view name);
// "limit" as a non-negative integer, 0 read as 1 and clamped to `max`; anything else: `fallback`.
std::int64_t optional_limit_arg(const json::Value& args, std::int64_t fallback, std::int64_t max);
// A string not blank after trimming: the trimmed text.
std::optional<std::string> optional_string_arg(const json::Value& args, std::string_view name);
// A JSON boolean; anything else: `fallback`.
bool optional_bool_arg(const json::Value& args, std::string_view name, bool fallback);
// A local day as YYYY-MM-DD (a day that exists). Absent, null or blank: none (the optional one)
// or "missing argument: {name}"; anything else is -32602 "invalid argument: {name}: expected a
// date as YYYY-MM-DD, got …", so that a model can tell a bad form from a day without data.
ToolRes<std::optional<std::string>> optional_date_arg(const json::Value& args, std::string_view name);
ToolRes<std::string> required_date_arg(const json::Value& args, std::string_view name);

inline constexpr std::string_view kDefaultMatchMode = "exact";

// ---- what the tools share

// analytics.db opened for one call, its statements interrupted once the call's deadline passed.
class ToolDb {
 public:
  static ToolRes<std::unique_ptr<ToolDb>> open(const ToolEnv& env);
  ~ToolDb();
  ToolDb(const ToolDb&) = delete;
  ToolDb& operator=(const ToolDb&) = delete;

  sqlite::Connection& conn() { return taken_.conn; }
  // A database failure as -32000: its text, or the time limit's when the deadline passed.
  ToolError error(const Error& e) const;

 private:
  ToolDb(ToolConnections::Taken taken, std::shared_ptr<ToolConnections> pool,
         std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds limit);
  ToolConnections::Taken taken_;
  std::shared_ptr<ToolConnections> pool_;  // where the connection goes back; none: it is closed
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds limit_;
  std::unique_ptr<sqlite::InterruptWhen> guard_;
};

// A stored JSON list column: the array when the text parses to one, else [].
json::Array json_array_or_empty(std::string_view text);

// A tool spec: {"name", "description", "inputSchema": {"type": "object", "properties", "required"?}}.
struct PropertySpec {
  std::string_view name;
  std::string_view type;  // "string", "integer", "boolean"
  std::string_view description;
  bool required = false;
  bool match_mode = false;  // adds "enum": ["exact", "contains"]
};
json::Value tool_spec(std::string_view name, std::string_view description, const std::vector<PropertySpec>& props);

}  // namespace app_lib::mcp_server
