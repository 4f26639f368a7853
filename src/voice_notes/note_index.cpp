#include "voice_notes/note_index.h"

namespace app_lib::audio_notes::resurrect {

std::string serialize_note_hit(const NoteHit& hit) { return json::to_text(hit); }

}  // namespace app_lib::audio_notes::resurrect
