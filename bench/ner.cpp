// Entity recognition's own work. Targets (with 8 cores or more; with fewer the figures are
// reported and nothing fails):
// - the entity parser over 64 KiB of tool arguments arriving in 1-byte deltas: ≤ 10 ms in all;
// - pre- and post-processing of a 2,000-word text (windows, words, pieces, spans, merging) with
//   the generated stand-in graph: ≤ 20 ms, the time inside the model's runs subtracted.
//
//   build/bench_ner
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "analytics/ner/entity_extractor.h"
#include "analytics/ner/gliner.h"
#include "analytics/ner/runner.h"
#include "support/ner_archive.h"

namespace {

using namespace app_lib;

bool targets_apply() { return std::thread::hardware_concurrency() >= 8; }

std::string arguments_text(std::size_t bytes) {
  std::string s = R"({"entities": [)";
  for (int i = 0; s.size() < bytes; ++i)
    s += (i ? ", " : "") + std::string(R"({"name": "Entity \"number\" )") + std::to_string(i) + R"(", "type": "tool"})";
  return s + "]}";
}

void BM_FeedOneByteDeltas(benchmark::State& state) {
  const std::string text = arguments_text(64 * 1024);
  std::size_t found = 0;
  for (auto _ : state) {
    entity_extractor::IncrementalEntitiesParser p;
    found = 0;
    for (std::size_t n = 1; n <= text.size(); ++n) found += p.feed(std::string_view(text).substr(0, n)).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["entities"] = static_cast<double>(found);
  state.counters["target_ms"] = 10;
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
}

void BM_NerPrePost2000Words(benchmark::State& state) {
  static auto model = [] {
    auto m = ner::Gliner::load(test_support::ner_model_dir());
    if (!m) throw std::runtime_error(m.error().to_string());
    return *m;
  }();
  std::string text;
  for (int i = 0; i < 2000; ++i) text += (i ? " " : "") + std::string("Word") + std::to_string(i) + (i % 7 ? "" : ",");
  double outside_ms = 0;
  for (auto _ : state) {
    const auto model_before = model->inference_time();
    const auto t0 = std::chrono::steady_clock::now();
    auto spans = ner::runner::run_ner_long(*model, text);
    const auto total = std::chrono::steady_clock::now() - t0;
    benchmark::DoNotOptimize(spans);
    outside_ms = std::chrono::duration<double, std::milli>(total - (model->inference_time() - model_before)).count();
  }
  state.counters["outside_model_ms"] = outside_ms;
  state.counters["target_ms"] = 20;
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_FeedOneByteDeltas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NerPrePost2000Words)->Unit(benchmark::kMillisecond);
