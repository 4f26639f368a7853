#include "transcriber/language.h"

#include <cstdlib>

#include "base/text_util.h"
#include "settings/settings_file.h"
#include "transcriber/speech_model.h"

namespace app_lib::transcriber::commands {

std::string load_language() {
  if (auto s = storage::load_settings().transcriber_language) return *s;
  if (const char* env = std::getenv("WHISPER_LANG"); env && text_util::is_valid_utf8(env)) return env;
  return std::string(kDefaultLanguage);
}

}  // namespace app_lib::transcriber::commands
