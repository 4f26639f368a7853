#include "voice_notes/note_records.h"

namespace app_lib::json {

std::string to_text_entity_ref_list(const std::vector<audio_notes::model::EntityRef>& refs) { return to_text(refs); }

}  // namespace app_lib::json
