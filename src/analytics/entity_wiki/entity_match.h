#pragma once
// What the entity wiki knows about a name: the `match` member of surface pins, live-transcriber
// entities and local entity-extraction items. Only written, compact.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::entity_match {

struct EntityMatch {
  bool found = false;
  std::optional<std::string> canonical_name;
  std::optional<std::string> entity_type;
  std::optional<uint32_t> sources_count;
  std::optional<int64_t> last_updated_unix;
  std::optional<std::string> definition;
  std::optional<std::string> key_facts_json;  // JSON array text, passed on as a string
  std::optional<std::string> related_json;    // JSON array text, passed on as a string
  std::vector<std::string> aliases;
  bool approximate = false;
  bool operator==(const EntityMatch&) const = default;

  // The compact object; absent members, an empty alias list and a false `approximate` are left
  // out, so a lookup that found nothing is {"found":false}.
  std::string write_json() const;
};
constexpr auto json_record(EntityMatch*) {
  using json::field;
  using M = EntityMatch;
  return json::record<M>(
      "EntityMatch", field("found", &M::found), field("canonical_name", &M::canonical_name).skip_if_none(),
      field("entity_type", &M::entity_type).skip_if_none(), field("sources_count", &M::sources_count).skip_if_none(),
      field("last_updated_unix", &M::last_updated_unix).skip_if_none(),
      field("definition", &M::definition).skip_if_none(), field("key_facts_json", &M::key_facts_json).skip_if_none(),
      field("related_json", &M::related_json).skip_if_none(),
      field("aliases", &M::aliases).or_default().skip_if_empty(),
      field("approximate", &M::approximate).or_default().skip_if_false());
}

// What the wiki holds on `name`: exact, alias and name-key matches, and with `max_edits` above 0
// the closest name key within that many edits (marked approximate). An entity without a
// definition or without sources counts as a miss, as does a failing database (logged). Never fails.
EntityMatch lookup(sqlite::Connection& conn, std::string_view name, uint32_t max_edits);

// At most 600 characters of a definition, "…" after a longer one.
std::string clip_definition(std::string_view definition);

}  // namespace app_lib::entity_match
