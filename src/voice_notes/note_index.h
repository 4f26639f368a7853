#pragma once
// A voice note that mentions an entity, as attached to surface pins.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::audio_notes::resurrect {

struct NoteHit {
  int64_t id = 0;
  std::string title;  // trimmed; "Voice note" when that leaves nothing
  int64_t captured_at = 0;
  bool operator==(const NoteHit&) const = default;
};
// The voice-note side calls the same record a voice-note hit.
using VoiceNoteHit = NoteHit;

constexpr auto json_record(NoteHit*) {
  using json::field;
  return json::record<NoteHit>("NoteHit", field("id", &NoteHit::id), field("title", &NoteHit::title),
                               field("captured_at", &NoteHit::captured_at));
}

// The compact object {id, title, captured_at}.
std::string serialize_note_hit(const NoteHit& hit);

// Lower-cased entity name -> the notes naming it, each once, in reading order.
using EntityNoteIndex = std::unordered_map<std::string, std::vector<NoteHit>>;

// Over every finished note with entities: a name the wiki knows exactly (by name, alias or name
// key, with a definition and a source) files under the entity's canonical name, any other under
// itself, both lower-cased. Each distinct name is looked up once. Never fails: a database failure
// gives an empty index, a lookup failure the spoken name.
EntityNoteIndex build_entity_note_index(sqlite::Connection& conn);

}  // namespace app_lib::audio_notes::resurrect
