#include "transcriber/language.h"

#include <cstdlib>

#include "base/text_util.h"
#include "settings/settings_file.h"
#include "transcriber/speech_model.h"
#include "voice_notes/language.h"

namespace app_lib::transcriber::commands {

std::string load_language() {
  if (auto s = storage::load_settings().transcriber_language) return *s;
  if (const char* env = std::getenv("WHISPER_LANG"); env && text_util::is_valid_utf8(env)) return env;
  return std::string(kDefaultLanguage);
}

Res<void> save_language(const std::string& language) {
  if (!audio_notes::transcribe::is_storable_language(language))
    return unexpected(Error("Unknown language: " + language));
  auto r = storage::update_settings([&](AppSettings& s) { s.transcriber_language = language; });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

std::optional<std::string> load_input_device() { return storage::load_settings().transcriber_input_device; }

Res<void> save_input_device(const std::optional<std::string>& name) {
  auto r = storage::update_settings([&](AppSettings& s) { s.transcriber_input_device = name; });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

}  // namespace app_lib::transcriber::commands
