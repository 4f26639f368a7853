// Build step: turns a front-end build folder into the C++ source of the embedded asset table.
//
//   embed_assets <dist folder> <output .cpp>
//
// Without the folder, a built-in placeholder page stands in so the program still starts.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "asset_pack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
    return 2;
  }
  try {
    bool placeholder = false;
    auto files = embed_assets::collect(argv[1], placeholder);
    auto table = embed_assets::pack(std::move(files), placeholder);
    std::string text = embed_assets::write_source(
        table, placeholder ? "the built-in placeholder" : std::filesystem::path(argv[1]).filename().string());
    const std::filesystem::path target = argv[2];
    std::filesystem::create_directories(target.parent_path());
    std::ofstream f(target, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + target.string());
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
