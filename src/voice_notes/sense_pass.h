#pragma once
// Entities named in the model's sense reply for a voice note.
#include <optional>
#include <vector>

#include "voice_notes/note_records.h"
#include "json/json_value.h"

namespace app_lib::audio_notes::sense {

// One element of the reply's `entities` array: an object whose `name` is a string with something
// left after trimming white space; `note` is kept, trimmed, when it is a non-blank string.
std::optional<model::EntityRef> entity_ref_from_json(const json::Value& element);

// The entities of the array that yield one, in array order; the rest are dropped silently.
std::vector<model::EntityRef> collect_entity_refs(const json::Array& elements);

}  // namespace app_lib::audio_notes::sense
