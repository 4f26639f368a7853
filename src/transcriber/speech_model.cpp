#include "transcriber/speech_model.h"

#include <whisper.h>

#include <array>
#include <mutex>
#include <vector>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::transcriber {

namespace {

// Lines the model produces on silence, music or applause, matched whole.
constexpr std::array<std::string_view, 13> kDroppedLines = {
    "[Music]",
    "[Musica]",
    "[silence]",
    "[Applause]",
    "[BLANK_AUDIO]",
    "[музыка]",
    "[Музыка]",
    "(музыка)",
    "Спасибо.",
    "[аплодисменты]",
    "[Аплодисменты]",
    "Спасибо за внимание.",
    "Subtitles by the Amara.org community",
};

// whisper.cpp and ggml write every model load and every detected language to standard error (a
// thousand lines in a day of listening): they go to our log at debug level instead.
void route_whisper_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(
        [](ggml_log_level, const char* text, void*) {
          if (!text) return;
          std::string_view line(text);
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
          if (line.empty() || !log::enabled(log::Level::debug)) return;
          log::debug("app_lib::transcriber::whisper", "[whisper] {}", text_util::utf8_lossy(line));
        },
        nullptr);
  });
}

}  // namespace

std::span<const float> pad_to_minimum(std::span<const float> samples, std::vector<float>& storage) {
  if (samples.size() >= kMinSamples) return samples;
  storage.assign(kMinSamples, 0.0f);
  std::copy(samples.begin(), samples.end(), storage.begin());
  return storage;
}

std::optional<std::string> clean_transcript(std::string_view joined) {
  const std::string_view t = text_util::trim_unicode(text_util::is_valid_utf8(joined) ? joined : std::string_view{});
  if (t.empty()) return std::nullopt;
  for (auto line : kDroppedLines)
    if (t == line) return std::nullopt;
  return std::string(t);
}

Res<std::optional<std::string>> transcribe_samples(whisper_context* ctx, whisper_state* state,
                                                   std::span<const float> samples, const std::string& language) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.greedy.best_of = 1;
  p.language = language.c_str();
  p.no_context = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  std::vector<float> padded;
  samples = pad_to_minimum(samples, padded);
  const int rc = whisper_full_with_state(ctx, state, p, samples.data(), static_cast<int>(samples.size()));
  if (rc != 0) return unexpected(Error("transcription failed: whisper code " + std::to_string(rc)));
  std::string joined;
  const int n = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n; ++i)
    if (const char* text = whisper_full_get_segment_text_from_state(state, i)) {
      const std::string_view seg(text);
      if (text_util::is_valid_utf8(seg)) joined += seg;
    }
  return clean_transcript(joined);
}

Res<std::unique_ptr<WhisperTranscriber>> WhisperTranscriber::load(const std::filesystem::path& model) {
  route_whisper_log();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  // Flash attention: about a quarter less per window on the CPU, the same text.
  cp.flash_attn = true;
  cp.dtw_token_timestamps = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
  if (!ctx) return unexpected(Error("load whisper model: cannot load " + text_util::utf8_lossy(model.string())));
  whisper_state* state = whisper_init_state(ctx);
  if (!state) {
    whisper_free(ctx);
    return unexpected(Error("create whisper state: out of memory or unsupported model"));
  }
  return std::unique_ptr<WhisperTranscriber>(new WhisperTranscriber(ctx, state));
}

WhisperTranscriber::~WhisperTranscriber() {
  whisper_free_state(state_);
  whisper_free(ctx_);
}

Res<std::optional<std::string>> WhisperTranscriber::transcribe(std::span<const float> samples,
                                                               const std::string& language) {
  // The empty text asks for detection, as "auto" does.
  return transcribe_samples(ctx_, state_, samples, language.empty() ? std::string("auto") : language);
}

}  // namespace app_lib::transcriber
