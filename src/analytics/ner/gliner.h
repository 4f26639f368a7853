#pragma once
// The local entity model: a GLiNER span-mode graph on ONNX Runtime's CPU provider (4 threads)
// with its tokenizer.json. The text is cut into words, each word into subword pieces after a label
// prompt ("<<ENT>>" label … "<<SEP>>"); the model scores every span of up to 12 words against
// every label; spans above 0.5 (sigmoid) are taken greedily by score, none overlapping another.
//
//   auto model = Gliner::load(data_dir / ".ner_cache" / "gliner-v1");
//   auto spans = (*model)->recognise("Kubernetes at Acme");   // [{text, label, start, end, prob}]
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "analytics/ner/recogniser.h"
#include "base/error.h"

namespace app_lib::ner {

inline constexpr std::string_view kModelFile = "models_quantized.onnx";
inline constexpr std::string_view kTokenizerFile = "tokenizer.json";
inline constexpr std::size_t kMaxWords = 180;
inline constexpr std::size_t kMaxSpanWidth = 12;
inline constexpr float kThreshold = 0.5f;

// A word of the model's input: its byte range in the text.
struct Word {
  std::size_t start = 0, end = 0;
  bool operator==(const Word&) const = default;
};

// The model's word splitting: runs of word characters joined by "-" or "_", and every other
// non-space character alone.
std::vector<Word> split_words(std::string_view text);

// One scored span over word indexes (end inclusive).
struct ScoredSpan {
  std::size_t start = 0, end = 0, label = 0;
  float prob = 0.0f;
  bool operator==(const ScoredSpan&) const = default;
};

// Spans from the model's logits [words][kMaxSpanWidth][labels]: probability above the threshold,
// inside the text, then greedily by probability with no overlap, in order of start.
std::vector<ScoredSpan> decode_spans(const float* logits, std::size_t words, std::size_t labels);

class Gliner final : public Recogniser {
 public:
  // Reads tokenizer.json and builds the session of models_quantized.onnx in `model_dir`.
  static Res<std::shared_ptr<Gliner>> load(const std::filesystem::path& model_dir);
  ~Gliner() override;

  Result<std::vector<RawSpan>, RecogniseFailure> recognise(std::string_view text) const override;

  // Time spent inside the model's runs so far (for the benchmark, which subtracts it).
  std::chrono::nanoseconds inference_time() const;

  struct Impl;

 private:
  explicit Gliner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace app_lib::ner
