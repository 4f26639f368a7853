#pragma once
// Records of a voice note stored in the analytics database: the entities it names, the memory
// brief of such an entity, and the note's enrichment.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib::audio_notes::model {

// An entity named in a voice note (not the context memory's EntityRef).
struct EntityRef {
  std::string name;
  std::optional<std::string> note;
  bool operator==(const EntityRef&) const = default;
};
constexpr auto json_record(EntityRef*) {
  using json::field;
  return json::record<EntityRef>("EntityRef", field("name", &EntityRef::name),
                                 field("note", &EntityRef::note).or_default());
}

// The memory brief of one entity, taken from the entity wiki for the enrichment pass.
struct EntityBrief {
  std::string name;
  std::string definition;
  std::vector<std::string> key_facts;
  std::vector<std::string> open_questions;
  bool operator==(const EntityBrief&) const = default;
};
constexpr auto json_record(EntityBrief*) {
  using json::field;
  return json::record<EntityBrief>("EntityBrief", field("name", &EntityBrief::name),
                                   field("definition", &EntityBrief::definition).or_default(),
                                   field("key_facts", &EntityBrief::key_facts).or_default(),
                                   field("open_questions", &EntityBrief::open_questions).or_default());
}

// The result of the enrichment pass over one note ("ok" or "skipped").
struct Enrichment {
  std::string status;
  std::vector<EntityBrief> briefs;
  std::vector<std::string> plan;
  int64_t generated_at = 0;
  bool operator==(const Enrichment&) const = default;
};
constexpr auto json_record(Enrichment*) {
  using json::field;
  return json::record<Enrichment>(
      "Enrichment", field("status", &Enrichment::status), field("briefs", &Enrichment::briefs).or_default(),
      field("plan", &Enrichment::plan).or_default(), field("generated_at", &Enrichment::generated_at));
}

}  // namespace app_lib::audio_notes::model

namespace app_lib::json {
// The entities_json column of a voice note: the compact array of its entities.
std::string to_text_entity_ref_list(const std::vector<audio_notes::model::EntityRef>& refs);
}  // namespace app_lib::json
