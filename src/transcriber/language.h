#pragma once
// The live transcriber's language.
#include <string>

namespace app_lib::transcriber::commands {

// The setting `transcriber_language`; else WHISPER_LANG when set and valid UTF-8; else "en".
std::string load_language();

}  // namespace app_lib::transcriber::commands
