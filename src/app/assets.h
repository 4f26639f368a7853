#pragma once
// The embedded front end: lookup of an asset by path (decompressed on every call, nothing cached)
// and the request-path rules by which the page scheme serves it.
//
//   AssetTable table;                          // the table compiled into the program
//   table.get("/index.html");                  // the page's bytes, or none
//   resolve_request(table, "/overlay");        // served "/overlay.html" (".html" fallback)
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/asset_data.h"
#include "base/error.h"

namespace app_lib::assets {

struct CspHash {
  std::string_view kind;  // "script" or "style"
  std::string_view text;  // "'sha256-…'"
};

class AssetTable {
 public:
  AssetTable() : AssetTable(embedded_asset_data()) {}
  explicit AssetTable(const AssetTableData& data) : d_(&data) {}

  // Exact, case-sensitive match of the whole path (leading "/" included); the plain bytes, or
  // none on a miss or a stream that does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every entry once, bytes as stored (compressed).
  std::vector<std::pair<std::string_view, std::string_view>> list() const;
  // The script hashes, then the page's own (none: pages carry no hashes of their own).
  std::vector<CspHash> page_hashes(std::string_view page) const;
  // The hashes of the pages' inline scripts (the theme script), for the content security policy.
  std::vector<std::string_view> inline_script_hashes() const;
  // True when no front-end build was embedded and the built-in page stands in.
  bool placeholder() const { return d_->placeholder; }

 private:
  const AssetEntry* find(std::string_view path) const;
  const AssetTableData* d_;
};

struct ServedAsset {
  std::string key;  // the table path that answered ("/overlay.html")
  std::string bytes;
  std::string content_type;
};

// A request path resolved by the page scheme's rules: one trailing "/" dropped, percent-decoded,
// empty meaning "index.html", then the path itself, with ".html", with "/index.html", and finally
// "/index.html". Fails (naming the path) only when every candidate is missing.
Res<ServedAsset> resolve_request(const AssetTable& table, std::string_view request_path);

// The content type by the path's extension, sniffing the bytes when it has none.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace app_lib::assets
