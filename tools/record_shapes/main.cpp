// `record_shapes OUT`: writes the JSON form of every command's answer and arguments, and of each
// record and enumeration they hold, as the core's codecs write them (json/json_shape.h). The
// pages' records (frontend/src/shared/records.ts) and their test fixtures are checked against
// this file; it is rewritten only when its text changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/commands.h"
#include "json/json.h"
#include "json/json_shape.h"

int main(int argc, char** argv) {
  using namespace app_lib;
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_shapes OUT\n");
    return 2;
  }
  const CommandRegistry registry = make_command_registry();
  json::Shapes shapes;
  json::Object commands;
  for (const auto& e : registry.entries()) {
    json::Object c;
    if (e.reply_shape) c.insert_or_assign("reply", e.reply_shape(shapes));
    json::Object args;
    for (std::size_t i = 0; i < e.args.size() && i < e.arg_shapes.size(); ++i)
      args.insert_or_assign(e.args[i].key, e.arg_shapes[i](shapes));
    c.insert_or_assign("args", json::Value(std::move(args)));
    commands.insert_or_assign(e.name, json::Value(std::move(c)));
  }
  json::Object types;
  for (auto& [name, shape] : shapes.types) types.insert_or_assign(name, shape);
  const std::string text = json::to_text_pretty(json::Value(json::Object{{"commands", json::Value(std::move(commands))},
                                                                         {"types", json::Value(std::move(types))}})) +
                           "\n";
  const std::filesystem::path out(argv[1]);
  std::ifstream in(out, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(in), {}) == text) return 0;
  in.close();
  const std::filesystem::path part = out.string() + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) {
      std::fprintf(stderr, "record_shapes: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  std::filesystem::rename(part, out);
  return 0;
}
