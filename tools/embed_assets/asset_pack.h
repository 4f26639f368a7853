#pragma once
// Packing of front-end files into the embedded asset table: Brotli streams, a perfect-hash slot
// table over the paths, CSP hashes of the scripts, and the C++ source that holds them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/asset_data.h"

namespace embed_assets {

struct File {
  std::string path;  // with a leading "/"
  std::string plain;
};

struct PackedTable {
  std::vector<std::string> paths;
  std::vector<std::string> compressed;
  std::uint64_t key = 0;
  std::vector<std::int16_t> slots;
  std::vector<std::string> script_hashes;
  std::vector<std::string> inline_hashes;
  bool placeholder = false;
};

// The files of `dist` (sorted by path), or the built-in placeholder page when it is no folder.
std::vector<File> collect(const std::filesystem::path& dist, bool& placeholder);
PackedTable pack(std::vector<File> files, bool placeholder);
std::string write_source(const PackedTable& table, const std::string& origin);

// A view of a packed table in the form the program reads (valid while `table` and `store` live).
struct TableView {
  std::vector<app_lib::assets::AssetEntry> entries;
  std::vector<std::string_view> hashes;
  std::vector<std::string_view> inline_hashes;
  app_lib::assets::AssetTableData data{};
};
void view(const PackedTable& table, TableView& store);

}  // namespace embed_assets
