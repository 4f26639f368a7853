#pragma once
// The entity wiki as a folder of linked Markdown pages: one page per entity, one per entity type
// under `_by_type/`, and `_index.md`, which also marks the folder as an export so that the next
// export may replace its pages.
//
// Only names this module makes are written or removed, each relative to the opened target folder
// and never through a symbolic link: entity names become slugs of [a-z0-9-], bounded in length.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/entity_wiki/export_records.h"
#include "analytics/db/entities.h"
#include "base/clock.h"
#include "base/error.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::entity_wiki::wiki_export {

inline constexpr std::string_view kIndexFile = "_index.md";
inline constexpr std::string_view kTypeFolder = "_by_type";
// Longest slug before a numbering suffix: a page name stays far below the file-name limit.
inline constexpr size_t kMaxSlugBytes = 120;

// Lower-cased; runs of anything but a-z and 0-9 become one "-", none at either end; "entity"
// when nothing is left.
std::string slugify(std::string_view name);

// One slug per name, in order: a repeated slug, or one in `taken`, gets "-2", "-3" … (skipping any
// already taken).
std::vector<std::string> unique_slugs(const std::vector<std::string>& names, std::set<std::string> taken = {});

// The entities of one type, in input order.
struct TypeGroup {
  std::string entity_type;
  std::string slug;
  std::vector<size_t> members;  // indexes into the entity list
};

// Groups by type in byte order of the type text.
std::vector<TypeGroup> group_by_type(const std::vector<analytics_db::EntityRow>& entities,
                                     const std::set<std::string>& taken = {});

// "2025-03-04T12:34:56Z"; the decimal seconds for a time outside the years 0000-9999.
std::string rfc3339_utc(int64_t unix_seconds);
// The same text; none for a time outside the years 0000-9999.
std::optional<std::string> rfc3339_utc_in_range(int64_t unix_seconds);

std::string render_entity_page(const analytics_db::EntityRow& entity);
std::string render_type_page(const TypeGroup& group, const std::vector<analytics_db::EntityRow>& entities,
                             const std::vector<std::string>& slugs);
std::string render_index_page(const std::vector<analytics_db::EntityRow>& entities,
                              const std::vector<std::string>& slugs, const std::vector<TypeGroup>& groups,
                              int64_t build_time);

// Exports every entity of analytics.db in the data folder into `target`, an existing folder
// given by its absolute path that is empty or an earlier export (whose pages, as its `_index.md`
// lists them, are replaced; other files stay, and new pages take no name of a kept `.md` file).
// A non-empty folder without an `_index.md` this module wrote is refused and left untouched; so is
// everything when the database cannot be read. The export is written into a hidden folder of the
// target and moved into place once complete, so one killed midway changes nothing visible (the
// next export removes what it left).
Res<WikiExportResult> export_all(const std::filesystem::path& data_dir, const std::filesystem::path& target,
                                 const sqlite::KeySource& keys, const Clock& clock = system_clock());

}  // namespace app_lib::analytics::entity_wiki::wiki_export
