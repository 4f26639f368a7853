#pragma once
// The live transcriber's language.
#include <optional>
#include <string>

#include "base/error.h"

namespace app_lib::transcriber::commands {

// The setting `transcriber_language`; else WHISPER_LANG when set and valid UTF-8; else "en".
std::string load_language();
// Stores `transcriber_language` when whisper can be asked for it ("auto", "" or a language it
// knows); else "Unknown language: {}".
Res<void> save_language(const std::string& language);

// The setting `transcriber_input_device`; none: the default input.
std::optional<std::string> load_input_device();
Res<void> save_input_device(const std::optional<std::string>& name);

}  // namespace app_lib::transcriber::commands
