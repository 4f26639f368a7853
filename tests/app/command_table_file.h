#pragma once
// The command table as the front end reads it: src/app/command_table.json.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"

namespace orvo_test {

struct TableArg {
  std::string key;
  std::string type;
};
struct TableRow {
  std::string name;
  std::string runs;
  std::string receives;
  std::string errors;
  std::vector<TableArg> args;
};

constexpr auto json_record(TableArg*) {
  using app_lib::json::field;
  return app_lib::json::record<TableArg>("TableArg", field("key", &TableArg::key), field("type", &TableArg::type));
}
constexpr auto json_record(TableRow*) {
  using app_lib::json::field;
  return app_lib::json::record<TableRow>("TableRow", field("name", &TableRow::name), field("runs", &TableRow::runs),
                                         field("receives", &TableRow::receives), field("errors", &TableRow::errors),
                                         field("args", &TableRow::args));
}

inline std::vector<TableRow> load_command_table() {
  std::ifstream in(std::string(ORVO_SOURCE_DIR) + "/src/app/command_table.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto rows = app_lib::json::from_text<std::vector<TableRow>>(ss.str());
  if (!rows) throw std::runtime_error("command_table.json: " + rows.error().message());
  return std::move(*rows);
}

}  // namespace orvo_test
