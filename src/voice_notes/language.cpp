#include "voice_notes/language.h"

#include <whisper.h>

#include <atomic>

#include "base/logging.h"
#include "settings/settings_file.h"

namespace app_lib::audio_notes::transcribe {

bool is_storable_language(const std::string& language) {
  return language.empty() || language == kAutoLanguage || is_known_language(language);
}

bool is_known_language(const std::string& language) {
  // whisper_lang_id logs every miss, so lengths no code or name has are answered here.
  if (language.empty() || language.size() > 32) return false;
  return whisper_lang_id(language.c_str()) >= 0;
}

std::string load_language() {
  const AppSettings s = storage::load_settings();
  if (!s.voice_notes_language) return kAutoLanguage;
  if (!is_storable_language(*s.voice_notes_language)) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      log::warn("app_lib::audio_notes", "[voice-notes] unknown voice_notes_language in settings, using auto");
    return kAutoLanguage;
  }
  return *s.voice_notes_language;
}

Res<void> save_language(const std::string& language) {
  if (!is_storable_language(language)) return unexpected(Error("Unknown language: " + language));
  auto r = storage::update_settings([&](AppSettings& s) { s.voice_notes_language = language; });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

}  // namespace app_lib::audio_notes::transcribe
