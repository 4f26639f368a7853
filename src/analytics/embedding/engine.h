#pragma once
// The local sentence-embedding engine: the model folder's ONNX graph on ONNX Runtime's CPU
// provider, our tokenizer, mean pooling over the attention mask and L2 normalisation.
//
//   auto engine = EmbeddingEngine::create(model_cache_dir(data_dir));   // waits for the permit
//   auto vectors = engine->embed_batch({"passage: Inbox [Mail]"});       // 384 floats, unit length
//
// At most one engine exists in the process at a time: `create` takes the process-wide engine
// permit and the engine gives it back when it goes, so a day analysis, an hour and a model set-up
// never hold two models' memory at once. The analyses open it through `model_embedder`, whose
// users share the engine while any of them holds it; it goes with the last of them, and the memory
// it used goes back to the system. Creation and inference block (run them on the blocking pool).
// The engine never downloads.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/embedding/text_embedder.h"
#include "base/cancel.h"
#include "base/error.h"
#include "base/guard.h"
#include "models/model_setup.h"

namespace app_lib::analytics::phase1::embeddings {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::phase1::embeddings";
// The embedding model cache: one hidden folder of the data folder, shared by every user of the
// engine and by the model set-up that unpacks the archive into it (its home is the set-up).
inline constexpr std::string_view kModelCacheFolder = model_setup::kCacheFolder;
// The model's own folder inside the cache and the files the engine reads, in reading order.
inline constexpr std::string_view kModelFolder = model_setup::kModelFolder;
inline constexpr std::string_view kModelFiles[] = {"model.onnx", "tokenizer.json", "config.json",
                                                   "special_tokens_map.json", "tokenizer_config.json"};

std::filesystem::path model_cache_dir(const std::filesystem::path& data_dir);

// min(4, cores / 2), at least 1: leaves the capture, the pages and the other jobs their cores.
unsigned default_intra_op_threads();

// The one permit every engine holds while it lives.
runtime::Guard& engine_permit();

struct EngineOptions {
  unsigned intra_op_threads = 0;  // 0: default_intra_op_threads()
  // Internal batches: at most this many texts, then cut further by length so that padded tokens
  // and batch × length² (attention memory grows with the square) stay bounded.
  std::size_t max_batch_texts = 256;
  std::size_t max_padded_tokens = 8192;
  std::size_t max_attention_cost = 64 * 128 * 128;
  // Ends the wait for the permit and a running inference (TaskCancelled is thrown).
  CancellationToken cancel{};
};

class EmbeddingEngine final : public TextEmbedder {
 public:
  // Waits for the engine permit, then reads the five model files of cache_dir/kModelFolder whole
  // (a missing one: "read {path}" with the system's error as cause) and builds the session.
  static Res<EmbeddingEngine> create(const std::filesystem::path& cache_dir, EngineOptions options = {});

  EmbeddingEngine(EmbeddingEngine&&) noexcept;
  EmbeddingEngine& operator=(EmbeddingEngine&&) noexcept;
  ~EmbeddingEngine() override;

  // Unit vectors of the model's hidden size, one per text in input order. All or nothing.
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override;
  // The same, ended by `cancel` instead of the options' token.
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts,
                                                   const CancellationToken& cancel);

  std::size_t dimension() const;

  // The normalised mean of the vectors over the first vector's dimension (shorter vectors add
  // their prefix); empty for no vectors; a mean whose norm is not above 1e-8 stays unnormalised.
  static std::vector<float> centroid(const std::vector<std::vector<float>>& vectors);
  // The same from the element-wise sum of `count` vectors (added in their order, from zeros, over
  // the first vector's dimensions), for a mean kept up as members join.
  static std::vector<float> centroid_of_sum(std::vector<float> sum, std::size_t count);

  struct Impl;

 private:
  explicit EmbeddingEngine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The factory the analyses take: the engine on the model cache of `data_dir`, shared with every
// other user of this factory while one holds it (opened with `intra_op_threads`, 0: the default,
// by the first); each embedder ends its inferences with its own token.
EmbedderFactory model_embedder(std::filesystem::path data_dir, unsigned intra_op_threads = 0);

}  // namespace app_lib::analytics::phase1::embeddings
