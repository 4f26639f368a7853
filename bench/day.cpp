// One day's analysis (run_phase1) over an 8-hour day: 5,760 records (one per 5 s from 09:00), 400
// window titles over 12 apps, keyboard windows each minute, the engine on the random-weight
// encoder of the real model's shape (4 threads; ORVO_BENCH_FULL_VOCAB=1 for the full vocabulary).
// Targets (with 8 cores or more; with fewer the figures are reported only):
//   BM_DayRuns     cold cache at most 10 s; 30 more minutes of known titles at most 2 s; a valid
//                  cache at most 0.5 s; peak RSS at most 1.3 GB cold, RSS at most 150 MB once the
//                  engine is dropped;
//   BM_DayCompute  segmentation, clustering and metrics of that day at most 500 ms (also run on 1 and
//                  16 hours, reported only);
//   BM_ProfileYear compute_profile_data over 365 analysed days at most 300 ms.
//
//   build/bench_day
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "proc_figures.h"
#include "analysed_year.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/embedding/engine.h"
#include "analytics/embedding/texts.h"
#include "analytics/phase1/clustering.h"
#include "analytics/phase1/day_analysis.h"
#include "analytics/phase1/metrics.h"
#include "analytics/phase1/segmentation.h"
#include "analytics/profile_stats/profile_stats.h"
#include "apps/app_categories.h"
#include "base/local_time.h"
#include "embedding_model.h"
#include "records/records_db.h"

using namespace app_lib;
namespace emb = app_lib::analytics::phase1::embeddings;
namespace p1 = app_lib::analytics::phase1;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKey(64, '3');
const sqlite::KeySource kKeys{[]() -> Res<bool> { return true; }, []() -> Res<std::string> { return kKey; }};
constexpr int64_t kDay = 1'740'873'600;  // 2025-03-02T00:00:00Z
constexpr const char* kDate = "2025-03-02";
constexpr int kStart = 9 * 3600;
[[maybe_unused]] const bool kUtc = (bench_year::utc(), true);

using bench_proc::load_1m;
using bench_proc::reset_peak;
using bench_proc::status_kb;

const std::vector<std::string> kApps = {"code",        "gedit",          "firefox-esr", "thunderbird",
                                        "libreoffice", "gnome-terminal", "evince",      "slack",
                                        "inkscape",    "gimp",           "nautilus",    "zoom"};

// Record `i` of the day (i may run past the 8 hours): titles change every minute, walking the
// 400 titles of the day (all of them in the first 400 minutes, then again); each title belongs to
// one app.
OcrRecord record(int i) {
  const int minute = i / 12;
  const int title = (minute * 37) % 400;
  OcrRecord r;
  r.timestamp = kDay + kStart + int64_t(i) * 5;
  r.datetime = local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
  r.app = kApps[title % kApps.size()];
  r.window_title = fmt::format("Quarterly {} notes {} - {}", title % 9 ? "budget" : "release", title, r.app);
  r.ocr_text = r.window_title + " body text of the page";
  r.screen_hash = static_cast<uint64_t>(i);
  return r;
}

void add_records(const fs::path& data_dir, int from, int to) {
  auto conn = records_db::open_db(data_dir, kKeys);
  bench_year::must(bool(conn), "records.db");
  bench_year::must(bool(sqlite::execute(*conn, "BEGIN")), "begin");
  for (int i = from; i < to; ++i) bench_year::must(bool(records_db::insert_keyframe(*conn, record(i))), "insert");
  bench_year::must(bool(sqlite::execute(*conn, "COMMIT")), "commit");
  auto a = analytics_db::open_db(data_dir, kKeys);
  bench_year::must(bool(a), "analytics.db");
  for (int m = from / 12; m < to / 12; ++m)
    if (m % 3)
      bench_year::must(bool(analytics_db::insert_keyboard_window(
                           *a, kDate, {(kDay + kStart + int64_t(m) * 60) * 1000, 40 + m % 50, 60.0})),
                       "keyboard");
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  double after_mb = 0;
  int opened = 0;
  std::size_t blocks = 0, clusters = 0;
  std::uint64_t digest = 0;
};

// What the day result says, without its float vectors: equal digests, equal results.
std::uint64_t digest_of(const analytics::types::DailyAnalytics& day) {
  std::string text;
  for (const auto& b : day.blocks)
    text += fmt::format("{}|{}|{}|{}|{}|{:.4f}|{}\n", b.start_time, b.end_time, b.app, b.duration_sec,
                        b.cluster_label.value_or("-"), b.topic_consistency, fmt::join(b.keywords, ","));
  for (const auto& c : day.clusters) text += fmt::format("{}|{}|{}\n", c.label, c.total_sec, fmt::join(c.apps, ","));
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// With ORVO_BENCH_DAY_VECTORS=<file>: the day's cached vectors, one "hash v1 v2 ..." line each.
void dump_vectors(const fs::path& data_dir) {
  const char* path = std::getenv("ORVO_BENCH_DAY_VECTORS");
  if (!path || !*path) return;
  auto a = analytics_db::open_db(data_dir, kKeys);
  bench_year::must(bool(a), "analytics.db");
  auto cached = analytics_db::get_cached_embeddings(*a, kDate);
  bench_year::must(bool(cached), "embeddings");
  std::ofstream out(path);
  for (const auto& [hash, v] : *cached) out << hash << " " << fmt::format("{:.9g}", fmt::join(v, " ")) << "\n";
}

Run run_day(const p1::Deps& deps, const int& opened) {
  auto [tx, rx] = runtime::make_channel<analytics::types::AnalyticsProgress>(4096);
  const int before = opened;
  reset_peak();
  const auto t0 = Steady::now();
  auto r = p1::run_phase1(deps, kDate, app_categories::builtin_config(), tx);
  Run out;
  out.seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  out.peak_mb = double(status_kb("VmHWM")) / 1024;
  out.after_mb = double(status_kb("VmRSS")) / 1024;
  out.opened = opened - before;
  if (!r) throw std::runtime_error(r.error().to_string());
  out.blocks = r->blocks.size();
  out.clusters = r->clusters.size();
  out.digest = digest_of(*r);
  return out;
}

void BM_DayRuns(benchmark::State& state) {
  const fs::path& data_dir = bench_model::data_dir();  // holds the model cache
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  constexpr int kDayRecords = 8 * 720;
  add_records(data_dir, 0, kDayRecords);
  int opened = 0;
  // "Today" is the analysed day, so the cache clean-up keeps its vectors.
  VirtualClock today{VirtualClock::Options{(kDay + 18 * 3600) * 1000, false}};
  p1::Deps deps;
  deps.data_dir = data_dir;
  deps.keys = &kKeys;
  deps.clock = &today;
  auto real = emb::model_embedder(data_dir, 4);
  deps.embedder = [&](const CancellationToken& c) {
    ++opened;
    return real(c);
  };
  const double rss_start = double(status_kb("VmRSS")) / 1024;
  Run cold, more, valid;
  try {
    for (auto _ : state) {
      cold = run_day(deps, opened);
      dump_vectors(data_dir);
      add_records(data_dir, kDayRecords, kDayRecords + 360);  // 17:00-17:30, titles already seen
      more = run_day(deps, opened);
      valid = run_day(deps, opened);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  auto show = [](const char* what, const Run& r, double target) {
    fmt::print(
        "  {:<34} {:6.2f} s (target {:.1f})  engine opened {}  peak RSS {:6.0f} MB  RSS after {:6.0f} MB  "
        "{} blocks, {} clusters, result {:016x}\n",
        what, r.seconds, target, r.opened, r.peak_mb, r.after_mb, r.blocks, r.clusters, r.digest);
  };
  fmt::print("day of {} records, {} vocabulary; RSS before {:.0f} MB\n", kDayRecords,
             bench_model::full_vocab() ? "full" : "32,000-token", rss_start);
  show("cold cache", cold, 10);
  show("30 more minutes of known titles", more, 2);
  show("valid cache", valid, 0.5);
  fmt::print(
      "  peak RSS cold {:.0f} MB (target 1300), RSS once the engine is dropped {:.0f} MB (target 150); "
      "load average {:.2f}\n",
      cold.peak_mb, std::max(more.after_mb, valid.after_mb), load_1m());
  state.counters["cold_s"] = cold.seconds;
  state.counters["more_s"] = more.seconds;
  state.counters["valid_s"] = valid.seconds;
  state.counters["cold_peak_rss_mb"] = cold.peak_mb;
  state.counters["warm_rss_mb"] = std::max(more.after_mb, valid.after_mb);
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
}

// The pure steps of run_phase1 on the day's records, with vectors of the same shape: each title's
// vector is its app's direction plus its own, normalised. Argument: the hours of the day (the
// target is for 8; 1 and 16 show how the cost grows).
void BM_DayCompute(benchmark::State& state) {
  const int day_hours = static_cast<int>(state.range(0));
  std::vector<OcrRecord> records;
  for (int i = 0; i < day_hours * 720; ++i) records.push_back(record(i));
  std::mt19937 rng(23);
  std::normal_distribution<float> normal;
  auto random_vec = [&] {
    std::vector<float> v(384);
    for (auto& x : v) x = normal(rng);
    return v;
  };
  std::vector<std::vector<float>> app_dir;
  for (std::size_t a = 0; a < kApps.size(); ++a) app_dir.push_back(random_vec());
  std::map<std::string, std::vector<float>> by_title;
  std::vector<std::vector<float>> vectors;
  for (const auto& r : records) {
    auto it = by_title.find(r.window_title);
    if (it == by_title.end()) {
      auto v = random_vec();
      const auto& base = app_dir[std::size_t(std::find(kApps.begin(), kApps.end(), r.app) - kApps.begin())];
      double n = 0;
      for (std::size_t k = 0; k < v.size(); ++k) n += double(v[k] = 2 * base[k] + v[k]) * v[k];
      for (auto& x : v) x = float(x / std::sqrt(n));
      it = by_title.emplace(r.window_title, std::move(v)).first;
    }
    vectors.push_back(it->second);
  }
  std::vector<analytics_db::KeyboardWindow> keyboard;
  for (int m = 0; m < 8 * 60; ++m)
    if (m % 3) keyboard.push_back({(kDay + kStart + int64_t(m) * 60) * 1000, 40 + m % 50, 60.0});
  const auto categories = app_categories::builtin_config();
  std::vector<double> ms;
  std::size_t blocks_n = 0, clusters_n = 0;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    const float sim = emb::compute_adaptive_threshold(vectors, 85.0);
    auto blocks = p1::segmentation::segment(records, vectors, categories, 600, keyboard, sim, kDate);
    blocks = p1::segmentation::merge_micro_blocks(std::move(blocks));
    auto clusters = p1::clustering::cluster_blocks(blocks, 7200, kDate, p1::clustering::cluster_threshold(blocks));
    auto day = p1::metrics::compute_daily_metrics(blocks, clusters, kDate);
    std::set<int64_t> deep;
    for (const auto& s : day.deep_work) deep.insert(s.cluster_id);
    auto hours = analytics::phase3::compute_hourly_from_blocks(blocks, deep, kDate, categories.non_work_categories);
    benchmark::DoNotOptimize(hours);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    blocks_n = blocks.size(), clusters_n = clusters.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  if (day_hours == 8) state.counters["target_ms"] = 500;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
  fmt::print(
      "segmentation, clustering and metrics of {} h: median {:.1f} ms, max {:.1f} ms{}; {} blocks, {} "
      "clusters; load average {:.2f}\n",
      day_hours, ms[ms.size() / 2], ms.back(), day_hours == 8 ? " (target 500)" : "", blocks_n, clusters_n, load_1m());
}

void BM_ProfileYear(benchmark::State& state) {
  test_support::TempDir dir;
  bench_year::seed(dir.path(), kKeys);
  auto c = analytics_db::open_db(dir.path(), kKeys);
  if (!c) return state.SkipWithError(c.error().to_string().c_str());
  VirtualClock clock{VirtualClock::Options{(bench_year::kFirstDay + 365LL * 86400 + 12 * 3600) * 1000, false}};
  std::vector<double> ms;
  std::size_t dates = 0;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    auto p = analytics::phase3::compute_profile_data(*c, 365, clock);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    if (!p) return state.SkipWithError(p.error().to_string().c_str());
    dates = p->analyzed_dates.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["target_ms"] = 300;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
  fmt::print("profile over {} analysed days: median {:.1f} ms, max {:.1f} ms (target 300); load average {:.2f}\n",
             dates, ms[ms.size() / 2], ms.back(), load_1m());
}

}  // namespace

BENCHMARK(BM_DayCompute)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProfileYear)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DayRuns)->Unit(benchmark::kSecond)->Iterations(1);
