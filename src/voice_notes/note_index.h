#pragma once
// A voice note that mentions an entity, as attached to surface pins.
#include <cstdint>
#include <string>

#include "json/json.h"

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

}  // namespace app_lib::audio_notes::resurrect
