#pragma once
// One entity found in a finished utterance of the live transcriber (an item of `ner-entities`).
#include <optional>
#include <string>

#include "analytics/entity_wiki/entity_match.h"
#include "json/json.h"

namespace app_lib::transcriber {

struct NerEntity {
  std::string text;
  std::string class_;                              // written as "class"
  float p = 0.0f;                                  // null when not finite
  std::optional<entity_match::EntityMatch> match;  // left out without a lookup result
  bool operator==(const NerEntity&) const = default;
};
constexpr auto json_record(NerEntity*) {
  using json::field;
  return json::record<NerEntity>("NerEntity", field("text", &NerEntity::text), field("class", &NerEntity::class_),
                                 field("p", &NerEntity::p), field("match", &NerEntity::match).skip_if_none());
}

}  // namespace app_lib::transcriber
