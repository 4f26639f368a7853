#pragma once
// The embedded front end as the build step writes it (see tools/embed_assets): each file of
// frontend/dist Brotli-compressed under its path with a leading "/", a perfect-hash slot table
// over the paths, and the CSP hash of every script.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app_lib::assets {

struct AssetEntry {
  std::string_view path;        // "/index.html"
  std::string_view compressed;  // one complete Brotli stream
};

struct AssetTableData {
  const AssetEntry* entries;
  std::size_t entry_count;
  std::uint64_t hash_key;
  const std::int16_t* slots;  // entry index or -1; slot_count is a power of two
  std::size_t slot_count;
  const std::string_view* script_hashes;  // "'sha256-…'" of each script file
  std::size_t script_hash_count;
  const std::string_view* inline_hashes;  // the same of each inline script of the pages
  std::size_t inline_hash_count;
  bool placeholder;  // no front-end build was found: a built-in page stands in
};

// The slot of a path: FNV-1a over the path's bytes, started from the table's key.
constexpr std::uint64_t path_hash(std::uint64_t key, std::string_view path) {
  std::uint64_t h = 14695981039346656037ull ^ key;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Defined by the generated source.
const AssetTableData& embedded_asset_data();

}  // namespace app_lib::assets
