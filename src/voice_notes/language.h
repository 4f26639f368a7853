#pragma once
// The transcription language of voice notes: the setting `voice_notes_language`, "auto" when
// unset. Only what whisper can be asked for is stored: "auto", the empty text (both detect the
// language) or a code or name whisper knows.
#include <string>

#include "base/error.h"

namespace app_lib::audio_notes::transcribe {

inline constexpr const char* kAutoLanguage = "auto";

// Whether whisper knows the code or name ("de", "german").
bool is_known_language(const std::string& language);

// "auto", the empty text, or a code or name whisper knows.
bool is_storable_language(const std::string& language);

// The setting, else "auto". A value whisper does not know (a hand-edited file) counts as unset,
// with one warning per process. Never fails.
std::string load_language();

// "Unknown language: {}" unless storable; then one settings update.
Res<void> save_language(const std::string& language);

}  // namespace app_lib::audio_notes::transcribe
