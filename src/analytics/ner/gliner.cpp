#include "analytics/ner/gliner.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "analytics/embedding/ort_env.h"
#include "analytics/embedding/tokenizer.h"
#include "base/file_io.h"
#include "base/text_util.h"

namespace app_lib::ner {

namespace {

using analytics::phase1::embeddings::Tokenizer;

constexpr const char* kInputs[] = {"input_ids",    "attention_mask", "words_mask",
                                   "text_lengths", "span_idx",       "span_mask"};
constexpr const char* kOutput = "logits";

char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = std::max<std::size_t>(1, text_util::utf8_len(s, i));
  std::u32string c = text_util::to_u32(s.substr(i, len));
  return c.empty() ? U'\uFFFD' : c[0];
}

bool is_word_char(char32_t c) { return c == U'_' || text_util::is_alnum_unicode(c); }

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> out;
  std::size_t i = 0, len = 0;
  while (i < text.size()) {
    const char32_t c = char_at(text, i, len);
    if (text_util::is_white_space(c)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    i += len;
    if (is_word_char(c)) {
      for (;;) {
        while (i < text.size() && is_word_char(char_at(text, i, len))) i += len;
        // "-" or "_" joins two runs of word characters.
        if (i < text.size() && (text[i] == '-' || text[i] == '_') && i + 1 < text.size()) {
          std::size_t next_len = 0;
          if (is_word_char(char_at(text, i + 1, next_len))) {
            i += 1;
            continue;
          }
        }
        break;
      }
    }
    out.push_back({start, i});
  }
  return out;
}

std::vector<ScoredSpan> decode_spans(const float* logits, std::size_t words, std::size_t labels) {
  std::vector<ScoredSpan> found;
  for (std::size_t s = 0; s < words; ++s)
    for (std::size_t k = 0; k < kMaxSpanWidth && s + k < words; ++k)
      for (std::size_t c = 0; c < labels; ++c) {
        const float p = sigmoid(logits[(s * kMaxSpanWidth + k) * labels + c]);
        if (p > kThreshold) found.push_back({s, s + k, c, p});
      }
  std::stable_sort(found.begin(), found.end(),
                   [](const ScoredSpan& a, const ScoredSpan& b) { return a.prob > b.prob; });
  std::vector<ScoredSpan> kept;
  for (const auto& span : found) {
    const bool overlaps = std::any_of(kept.begin(), kept.end(),
                                      [&](const ScoredSpan& k) { return !(span.start > k.end || k.start > span.end); });
    if (!overlaps) kept.push_back(span);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ScoredSpan& a, const ScoredSpan& b) { return a.start < b.start; });
  return kept;
}

struct Gliner::Impl {
  std::optional<Tokenizer> tokenizer;
  std::unique_ptr<Ort::Session> session;
  bool span_mask_is_bool = true;
  std::vector<int64_t> prompt;  // the label prompt's ids, after the template's leading tokens
  mutable std::atomic<int64_t> inference_ns{0};
};

Gliner::Gliner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Gliner::~Gliner() = default;

std::chrono::nanoseconds Gliner::inference_time() const { return std::chrono::nanoseconds(impl_->inference_ns.load()); }

Res<std::shared_ptr<Gliner>> Gliner::load(const std::filesystem::path& model_dir) {
  auto impl = std::make_unique<Impl>();
  const std::filesystem::path tok_path = model_dir / kTokenizerFile;
  auto tok_text = file_io::read_if_exists(tok_path);
  if (!tok_text) return unexpected(std::move(tok_text).error().context(fmt::format("read {}", tok_path.string())));
  if (!*tok_text) return fail(fmt::format("read {}", tok_path.string()), file_io::os_error(ENOENT));
  auto tok = Tokenizer::from_tokenizer_json(**tok_text);
  if (!tok) return unexpected(tok.error());
  impl->tokenizer.emplace(std::move(*tok));

  for (std::string_view label : kLabels) {
    for (auto id : impl->tokenizer->piece_ids("<<ENT>>")) impl->prompt.push_back(id);
    for (auto id : impl->tokenizer->piece_ids(label)) impl->prompt.push_back(id);
  }
  for (auto id : impl->tokenizer->piece_ids("<<SEP>>")) impl->prompt.push_back(id);

  Ort::SessionOptions so;
  so.SetIntraOpNumThreads(4);
  so.SetInterOpNumThreads(1);
  so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  so.AddConfigEntry("session.intra_op.allow_spinning", "0");
  const std::filesystem::path model_path = model_dir / kModelFile;
  try {
    impl->session = std::make_unique<Ort::Session>(onnx::env(), model_path.c_str(), so);
  } catch (const Ort::Exception& e) {
    return fail(fmt::format("load {}: {}", model_path.string(), e.what()));
  }
  Ort::Session& s = *impl->session;
  Ort::AllocatorWithDefaultOptions alloc;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < s.GetInputCount(); ++i) {
    inputs.emplace_back(s.GetInputNameAllocated(i, alloc).get());
    if (inputs.back() == "span_mask")
      impl->span_mask_is_bool = s.GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetElementType() ==
                                ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
  }
  for (const char* name : kInputs)
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
      return fail(fmt::format("{} has no input {}", kModelFile, name));
  bool has_logits = false;
  for (std::size_t i = 0; i < s.GetOutputCount(); ++i)
    has_logits |= std::string(s.GetOutputNameAllocated(i, alloc).get()) == kOutput;
  if (!has_logits) return fail(fmt::format("{} has no output {}", kModelFile, kOutput));
  return std::shared_ptr<Gliner>(new Gliner(std::move(impl)));
}

Result<std::vector<RawSpan>, RecogniseFailure> Gliner::recognise(std::string_view raw) const {
  const Impl& m = *impl_;
  const std::string text = text_util::utf8_lossy(raw);
  // Input: [template start] prompt, then each word's pieces; the first piece of word i is marked i.
  std::vector<int64_t> ids(m.tokenizer->prefix_ids());
  ids.insert(ids.end(), m.prompt.begin(), m.prompt.end());
  std::vector<int64_t> words_mask(ids.size(), 0);
  std::vector<Word> words;
  for (const Word& w : split_words(text)) {
    if (words.size() == kMaxWords) break;
    std::vector<int64_t> pieces = m.tokenizer->piece_ids(std::string_view(text).substr(w.start, w.end - w.start));
    if (pieces.empty()) continue;  // nothing the model can see (a lone format character)
    words.push_back(w);
    ids.insert(ids.end(), pieces.begin(), pieces.end());
    words_mask.push_back(static_cast<int64_t>(words.size()));
    words_mask.resize(ids.size(), 0);
  }
  if (words.empty()) return std::vector<RawSpan>{};
  ids.insert(ids.end(), m.tokenizer->suffix_ids().begin(), m.tokenizer->suffix_ids().end());
  words_mask.resize(ids.size(), 0);
  std::vector<int64_t> attention(ids.size(), 1);
  const std::size_t n = words.size();
  std::vector<int64_t> lengths{static_cast<int64_t>(n)};
  std::vector<int64_t> span_idx(n * kMaxSpanWidth * 2, 0);
  std::vector<uint8_t> span_valid(n * kMaxSpanWidth, 0);
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t k = 0; k < kMaxSpanWidth; ++k) {
      const std::size_t i = s * kMaxSpanWidth + k;
      if (s + k >= n) continue;  // masked spans stay (0, 0)
      span_valid[i] = 1;
      span_idx[2 * i] = static_cast<int64_t>(s);
      span_idx[2 * i + 1] = static_cast<int64_t>(s + k);
    }
  std::vector<int64_t> span_mask_i64(span_valid.begin(), span_valid.end());

  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 2> seq_shape{1, static_cast<int64_t>(ids.size())};
  const std::array<int64_t, 2> len_shape{1, 1};
  const std::array<int64_t, 3> idx_shape{1, static_cast<int64_t>(n * kMaxSpanWidth), 2};
  const std::array<int64_t, 2> mask_shape{1, static_cast<int64_t>(n * kMaxSpanWidth)};
  std::vector<Ort::Value> in;
  in.push_back(Ort::Value::CreateTensor<int64_t>(mem, ids.data(), ids.size(), seq_shape.data(), 2));
  in.push_back(Ort::Value::CreateTensor<int64_t>(mem, attention.data(), attention.size(), seq_shape.data(), 2));
  in.push_back(Ort::Value::CreateTensor<int64_t>(mem, words_mask.data(), words_mask.size(), seq_shape.data(), 2));
  in.push_back(Ort::Value::CreateTensor<int64_t>(mem, lengths.data(), lengths.size(), len_shape.data(), 2));
  in.push_back(Ort::Value::CreateTensor<int64_t>(mem, span_idx.data(), span_idx.size(), idx_shape.data(), 3));
  if (m.span_mask_is_bool)
    in.push_back(Ort::Value::CreateTensor(mem, span_valid.data(), span_valid.size(), mask_shape.data(), 2,
                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL));
  else
    in.push_back(
        Ort::Value::CreateTensor<int64_t>(mem, span_mask_i64.data(), span_mask_i64.size(), mask_shape.data(), 2));

  std::vector<Ort::Value> out;
  const auto t0 = std::chrono::steady_clock::now();
  try {
    out = m.session->Run(Ort::RunOptions{nullptr}, kInputs, in.data(), in.size(), &kOutput, 1);
  } catch (const Ort::Exception& e) {
    return unexpected(RecogniseFailure{false, e.what()});
  }
  m.inference_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  const auto dims = out.at(0).GetTensorTypeAndShapeInfo().GetShape();
  if (dims.size() != 4 || dims[0] != 1 || dims[1] != static_cast<int64_t>(n) ||
      dims[2] != static_cast<int64_t>(kMaxSpanWidth) || dims[3] != static_cast<int64_t>(kLabels.size()))
    return unexpected(RecogniseFailure{false, fmt::format("logits have shape [{}], expected [1, {}, {}, {}]",
                                                          fmt::join(dims, ", "), n, kMaxSpanWidth, kLabels.size())});
  std::vector<RawSpan> spans;
  for (const ScoredSpan& s : decode_spans(out[0].GetTensorData<float>(), n, kLabels.size())) {
    const std::size_t a = words[s.start].start, b = words[s.end].end;
    spans.push_back({text.substr(a, b - a), std::string(kLabels[s.label]), a, b, s.prob});
  }
  return spans;
}

}  // namespace app_lib::ner
