#pragma once
// What the transcription drain needs of a speech model: text from 16 kHz mono samples. The
// whisper.cpp model behind it lives with the live transcriber (transcriber/speech_model.h); tests
// hand the drain a fake.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace app_lib::audio_notes {

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // The trimmed text; none for silence or a known hallucination line. An error when the model
  // failed to decode (not silence: the note may be tried again).
  virtual Res<std::optional<std::string>> transcribe(std::span<const float> samples, const std::string& language) = 0;
};

// Loads a model file for one drain run ("load whisper model: {}", "create whisper state: {}").
using LoadTranscriber = std::function<Res<std::unique_ptr<Transcriber>>(const std::filesystem::path& model)>;

}  // namespace app_lib::audio_notes
