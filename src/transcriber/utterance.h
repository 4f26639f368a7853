#pragma once
// Cuts a stream of 16 kHz mono samples into utterances: speech with a short lead-in before the
// first voiced chunk and the trailing silence that ended it. Speech is judged per 512-sample chunk
// by a probability source (the Silero voice-activity model in the application).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace app_lib::transcriber::pipeline {

inline constexpr std::size_t kVadChunk = 512;
inline constexpr float kSpeechThreshold = 0.5f;
inline constexpr std::size_t kPreRollChunks = 6;
inline constexpr std::size_t kMaxUtteranceChunks = 470;
inline constexpr std::size_t kEndSilenceChunks = 12;  // an utterance ends when silent exceeds this
inline constexpr std::size_t kMinSpeechChunks = 2;    // handed over when chunks − silent exceeds this

// The speech probability (0…1) of each chunk in order; keeps its own state between chunks.
class SpeechProbability {
 public:
  virtual ~SpeechProbability() = default;
  virtual float probability(std::span<const float, kVadChunk> chunk) = 0;
};

// A chunk quieter than this (RMS, −60 dBFS: 10 dB under the level meter's floor) is no speech.
inline constexpr double kQuietFloorRms = 0.001;

// The Silero voice-activity model (inputs input, sr, h, c; outputs output, hn, cn) on ONNX
// Runtime: one intra-op thread, no spinning. A chunk under the quiet floor is judged 0 without
// running the model (its recurrent state then stays as it was).
Res<std::unique_ptr<SpeechProbability>> load_silero_vad(const std::filesystem::path& model, std::uint32_t rate);

class UtteranceDetector {
 public:
  explicit UtteranceDetector(std::unique_ptr<SpeechProbability> source);
  // The utterances these samples completed, in order.
  std::vector<std::vector<float>> feed(std::span<const float> samples);
  // Forgets collected samples (the model's own state stays).
  void reset();

 private:
  std::unique_ptr<SpeechProbability> source_;
  std::vector<float> input_;
  std::deque<std::vector<float>> pre_roll_;
  std::vector<float> speech_;
  bool in_speech_ = false;
  std::size_t chunks_ = 0, silent_ = 0;
};

// The detector over the Silero model file.
Res<UtteranceDetector> new_vad(const std::filesystem::path& model, std::uint32_t rate);
inline std::vector<std::vector<float>> feed_vad(UtteranceDetector& d, std::span<const float> samples) {
  return d.feed(samples);
}

}  // namespace app_lib::transcriber::pipeline
