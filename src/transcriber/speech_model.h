#pragma once
// Speech to text with whisper.cpp, and the clean-up of its text: short buffers are padded with
// silence, segment texts joined and trimmed, and a few stock lines the model makes up on silence
// or music count as no text.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "voice_notes/speech.h"

struct whisper_context;
struct whisper_state;

namespace app_lib::transcriber {

inline constexpr std::size_t kMinSamples = 17'600;  // 1.1 s at 16 kHz
inline constexpr std::string_view kDefaultLanguage = "en";

// The samples, or a copy in `storage` extended with zeros to kMinSamples when shorter.
std::span<const float> pad_to_minimum(std::span<const float> samples, std::vector<float>& storage);

// The trimmed text, or none when it is empty or one of the dropped lines.
std::optional<std::string> clean_transcript(std::string_view joined);

// One greedy decode without context on the caller's state (whisper's default thread count).
// Failure of the decode itself is an error ("transcription failed: whisper code {}"), apart from
// an empty result.
Res<std::optional<std::string>> transcribe_samples(whisper_context* ctx, whisper_state* state,
                                                   std::span<const float> samples, const std::string& language);

// A loaded model and one decoding state, freed together.
class WhisperTranscriber final : public audio_notes::Transcriber {
 public:
  // "load whisper model: {}", "create whisper state: {}".
  static Res<std::unique_ptr<WhisperTranscriber>> load(const std::filesystem::path& model);
  ~WhisperTranscriber() override;
  Res<std::optional<std::string>> transcribe(std::span<const float> samples, const std::string& language) override;

 private:
  WhisperTranscriber(whisper_context* ctx, whisper_state* state) : ctx_(ctx), state_(state) {}
  whisper_context* ctx_;
  whisper_state* state_;
};

}  // namespace app_lib::transcriber
