#pragma once
// The result of exporting the entity wiki into a folder of Markdown pages.
#include <cstdint>
#include <string>

#include "json/json.h"

namespace app_lib::analytics::entity_wiki {

// Reply of `export_entity_wiki`.
struct WikiExportResult {
  std::string target_dir;
  std::uint64_t entities_written = 0;
  std::uint64_t types_indexed = 0;
  bool operator==(const WikiExportResult&) const = default;
};

constexpr auto json_record(WikiExportResult*) {
  using json::field;
  using R = WikiExportResult;
  return json::record<R>("WikiExportResult", field("target_dir", &R::target_dir),
                         field("entities_written", &R::entities_written), field("types_indexed", &R::types_indexed));
}

}  // namespace app_lib::analytics::entity_wiki
