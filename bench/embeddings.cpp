// The embedding engine end to end (tokenizer, padded batches, ONNX Runtime on 4 intra-op
// threads, pooling) on a random-weight encoder of the real model's shape. Targets (with 8 cores
// or more): at least 50 passages/s for hour texts (about 128 tokens), 150 for window titles, and
// a peak of at most 1.2 GB with the full-size graph for any input, 256 texts of 600 words
// included. With fewer cores the figures are reported and nothing fails.
//
//   build/bench_embeddings                              # 32,000-token vocabulary
//   ORVO_BENCH_FULL_VOCAB=1 build/bench_embeddings      # the full 250,037 (about 470 MB)
#include <benchmark/benchmark.h>

#include <optional>

#include "embedding_model.h"

namespace emb = app_lib::analytics::phase1::embeddings;

namespace {

emb::EmbeddingEngine& engine() {
  static std::optional<emb::EmbeddingEngine> e;
  if (!e) {
    auto made = emb::EmbeddingEngine::create(emb::model_cache_dir(bench_model::data_dir()), {.intra_op_threads = 4});
    if (!made) throw std::runtime_error(made.error().to_string());
    e.emplace(std::move(*made));
  }
  return *e;
}

void run(benchmark::State& state, const std::vector<std::string>& texts, double target_per_s) {
  auto& e = engine();
  for (auto _ : state) {
    auto v = e.embed_batch(texts);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.counters["passages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * texts.size()),
                                                        benchmark::Counter::kIsRate);
  state.counters["target_per_s"] = target_per_s;
  state.counters["peak_rss_mb"] = bench_model::peak_rss_mb();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
  state.counters["full_vocab"] = bench_model::full_vocab() ? 1 : 0;
}

void BM_HourTexts(benchmark::State& state) { run(state, bench_model::texts(256, 128), 50); }
void BM_WindowTitles(benchmark::State& state) { run(state, bench_model::texts(256, 14), 150); }
// 600 words each, cut to 512 tokens: the bounds keep attention memory in check.
void BM_LongPassages(benchmark::State& state) { run(state, bench_model::word_texts(256, 600), 0); }

}  // namespace

BENCHMARK(BM_HourTexts)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_WindowTitles)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_LongPassages)->Unit(benchmark::kMillisecond)->Iterations(1);
