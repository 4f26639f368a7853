#pragma once
// One entity found in the text of a fresh capture, emitted to the surface page as `pin_entity`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voice_notes/note_index.h"
#include "analytics/entity_wiki/entity_match.h"
#include "json/json.h"

namespace app_lib::surface::actor {

struct SurfacePin {
  std::string text;
  std::string class_;  // written as "class"
  float p = 0.0f;      // recogniser score; null when not finite
  int64_t ts = 0;      // capture timestamp, Unix seconds
  std::string app;
  std::string window_title;
  std::optional<entity_match::EntityMatch> match;            // left out without a lookup result
  std::vector<audio_notes::resurrect::NoteHit> voice_notes;  // left out when empty
  bool operator==(const SurfacePin&) const = default;
};
constexpr auto json_record(SurfacePin*) {
  using json::field;
  using P = SurfacePin;
  return json::record<P>("SurfacePin", field("text", &P::text), field("class", &P::class_), field("p", &P::p),
                         field("ts", &P::ts), field("app", &P::app), field("window_title", &P::window_title),
                         field("match", &P::match).skip_if_none(),
                         field("voice_notes", &P::voice_notes).or_default().skip_if_empty());
}

// The pin as compact JSON text (the payload of pin_entity).
std::string serialize_pin(const SurfacePin& pin);

}  // namespace app_lib::surface::actor
