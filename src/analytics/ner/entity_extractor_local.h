#pragma once
// The entities of one screen text for the notice window, found by the local model: each span tied
// to the user's entity wiki, filtered by type and, when asked, to known entities only, then the
// seven best (found ones first, by score, one per entity).
//
//   auto items = entity_extractor_local::resolve(spans, &conn, /*known_only=*/false, {"person"});
//   auto shown = entity_extractor_local::pick(std::move(items));   // at most 7
#include <optional>
#include <string>
#include <vector>

#include "analytics/entity_wiki/entity_match.h"
#include "analytics/ner/runner.h"
#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::entity_extractor_local {

inline constexpr std::size_t kMaxEntities = 7;

struct LocalEntity {
  std::string name;  // the span's text as recognised
  std::string type;  // the span's class
  entity_match::EntityMatch match;
  // For ordering only, never written.
  float score = 0.0f;
  std::string key;  // the canonical name when found, else the lower-cased span text
  bool operator==(const LocalEntity&) const = default;
};
constexpr auto json_record(LocalEntity*) {
  using json::field;
  using L = LocalEntity;
  return json::record<L>("LocalEntity", field("name", &L::name), field("type", &L::type), field("match", &L::match));
}

// In span order; `types` empty means every class, else an exact (case-sensitive) class match.
// Without a connection nothing is found.
std::vector<LocalEntity> resolve(const std::vector<ner::runner::NerSpan>& spans, sqlite::Connection* conn,
                                 bool known_only, const std::vector<std::string>& types);

// Found entities first, each group by score (highest first); one item per key; at most seven.
std::vector<LocalEntity> pick(std::vector<LocalEntity> items);

}  // namespace app_lib::entity_extractor_local
