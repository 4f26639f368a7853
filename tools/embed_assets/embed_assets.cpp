// Build step: turns a front-end build folder into the C++ source of the embedded asset table.
//
//   embed_assets <dist folder> <output .cpp> [<depfile>]
//
// Without the folder, a built-in placeholder page stands in so the program still starts. The
// output is rewritten only when its text changes, so an unchanged front end compiles and links
// nothing. The depfile names every file and folder read (a folder changes when a file comes or
// goes), which saves the build a configure-time list of the front end's files.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "asset_pack.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_if_changed(const fs::path& target, const std::string& text) {
  if (fs::exists(target) && read_file(target) == text) return;
  fs::create_directories(target.parent_path());
  const fs::path part = target.string() + ".part";
  {
    std::ofstream f(part, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + part.string());
  }
  fs::rename(part, target);
}

// Make syntax: spaces, '#' and '$' escaped.
std::string dep_path(const fs::path& p) {
  std::string out;
  for (char c : fs::absolute(p).lexically_normal().string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::string depfile_text(const fs::path& target, const fs::path& dist) {
  std::ostringstream d;
  d << dep_path(target) << ":";
  // The folder is listed even when absent: the output is then out of date until it exists.
  d << " \\\n  " << dep_path(dist);
  if (fs::is_directory(dist))
    for (const auto& e : fs::recursive_directory_iterator(dist))
      if (e.is_regular_file() || e.is_directory()) d << " \\\n  " << dep_path(e.path());
  d << "\n";
  return d.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp> [<depfile>]\n";
    return 2;
  }
  try {
    bool placeholder = false;
    auto files = embed_assets::collect(argv[1], placeholder);
    auto table = embed_assets::pack(std::move(files), placeholder);
    std::string text = embed_assets::write_source(table, placeholder ? "the built-in placeholder"
                                                                     : fs::path(argv[1]).filename().string());
    const fs::path target = argv[2];
    write_if_changed(target, text);
    if (argc == 4) write_if_changed(argv[3], depfile_text(target, argv[1]));
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
