// Bm25 over 10,000 records (a title plus 400 characters of mixed Latin and Cyrillic text): build
// and search, on one core. Targets (with 8 cores or more): build within 300 ms, search p95 within
// 20 ms. With fewer cores the figures are reported only.
//
//   build/bench_bm25
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analytics/goal_agent/bm25.h"

namespace bm25 = app_lib::analytics::goal_agent::bm25;

namespace {

std::vector<std::string> records(std::size_t n) {
  const std::vector<std::string> words{"build",   "error",  "report",  "review", "deploy",  "invoice",
                                       "meeting", "draft",  "отчёт",   "сборка", "встреча", "письмо",
                                       "budget",  "schema", "release", "задача"};
  std::mt19937 rng(7);
  std::vector<std::string> docs;
  for (std::size_t i = 0; i < n; ++i) {
    std::string d = "Window " + std::to_string(i % 400) + " " + words[rng() % words.size()];
    std::string text;
    while (text.size() < 600) text += words[rng() % words.size()] + " ";
    docs.push_back(d + " " + text.substr(0, 400));
  }
  return docs;
}

void BM_Bm25Build(benchmark::State& state) {
  const auto docs = records(10'000);
  for (auto _ : state) {
    bm25::Bm25 index(docs);
    benchmark::DoNotOptimize(index);
  }
  state.counters["target_ms"] = 300;
  state.counters["targets_apply"] = std::thread::hardware_concurrency() >= 8 ? 1 : 0;
}

void BM_Bm25Search(benchmark::State& state) {
  const bm25::Bm25 index(records(10'000));
  const char* queries[] = {"build error", "report draft", "budget review meeting", "deploy", "отчёт"};
  std::size_t q = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = index.search(queries[q++ % 5], 10);
    benchmark::DoNotOptimize(hits);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms.empty() ? 0.0 : ms[(ms.size() * 95 + 99) / 100 - 1];
  state.counters["target_p95_ms"] = 20;
  state.counters["targets_apply"] = std::thread::hardware_concurrency() >= 8 ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_Bm25Build)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bm25Search)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(1);
