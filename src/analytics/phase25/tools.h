#pragma once
// The coaching agent's data tools: eight read-only views of one analysed day in analytics.db,
// answered as JSON objects for the model. Every problem is reported inside the answer (an
// {"error": text} object, or a status member); nothing here fails, writes or logs.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics::phase25::tools {

// Runs the named tool (exact, case-sensitive name) for `date` with the model's arguments (any
// JSON value; members of the wrong type count as absent). Statements are prepared per call and
// finalized before it returns; no transaction is opened.
json::Value dispatch_tool(sqlite::Connection& conn, std::string_view date, std::string_view tool_name,
                          const json::Value& args);

// One executed call, as the agent keeps it.
struct ToolLogEntry {
  std::string tool_name;
  json::Value args;
  json::Value result;
  bool operator==(const ToolLogEntry&) const = default;
};
constexpr auto json_record(ToolLogEntry*) {
  using json::field;
  using E = ToolLogEntry;
  return json::record<E>("ToolLogEntry", field("tool_name", &E::tool_name), field("args", &E::args),
                         field("result", &E::result));
}

// Terms of a text for the goal search: pieces between runs of Unicode white space of at least
// three characters, fully lower-cased, each once, in first-seen order.
std::vector<std::string> extract_terms(std::string_view text);

}  // namespace app_lib::analytics::phase25::tools
