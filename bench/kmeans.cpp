// adaptive_kmeans on 2,000 noisy unit vectors of dimension 384 over K 8..15, on one core.
// Target (with 8 cores or more): within 1 s. With fewer cores the figure is reported only.
//
//   build/bench_kmeans
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>

#include "analytics/hourly/kmeans.h"

namespace km = app_lib::analytics::hourly::kmeans;

namespace {

km::Points noisy(std::size_t n, std::size_t dim, std::size_t centres) {
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 1.0f);
  km::Points c(centres, std::vector<float>(dim));
  for (auto& v : c)
    for (auto& x : v) x = g(rng);
  km::Points pts;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> v = c[i % centres];
    for (auto& x : v) x += 0.6f * g(rng);
    float norm = 0;
    for (float x : v) norm += x * x;
    for (auto& x : v) x /= std::sqrt(norm);
    pts.push_back(std::move(v));
  }
  return pts;
}

void BM_AdaptiveKMeans(benchmark::State& state) {
  const auto pts = noisy(2000, 384, 12);
  std::size_t k = 0;
  for (auto _ : state) {
    auto r = km::adaptive_kmeans(pts, 8, 15);
    k = r.k;
    benchmark::DoNotOptimize(r);
  }
  state.counters["k"] = static_cast<double>(k);
  state.counters["target_s"] = 1.0;
  state.counters["targets_apply"] = std::thread::hardware_concurrency() >= 8 ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_AdaptiveKMeans)->Unit(benchmark::kMillisecond)->Iterations(3);
