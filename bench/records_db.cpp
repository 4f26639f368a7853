// records.db throughput: keyframe inserts (one autocommit insert per capture, as the OCR stage
// writes them) and full-text search latency, encrypted and plain in the same run.
//
//   build/bench_records_db                      (all; the 1,000,000-row databases take minutes)
//   build/bench_records_db --benchmark_filter=Insert
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlite/key_source.h"
#include "records_db.h"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

const std::string kKey(64, '7');

// A key source for the encrypted runs; the plain runs open files that carry the rollback marker.
const sqlite::KeySource kBenchKeys{[]() -> Res<bool> { return true; },
                                   []() -> Res<std::string> { return kKey; }};

class Corpus {
 public:
  Corpus() : rng_(12345) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                               "qu", "di", "ge", "hu", "jo", "be", "fi", "wy", "xo", "ce"};
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      int n = 2 + i % 3, x = i;
      for (int k = 0; k < n; ++k, x /= 20) w += syllables[(x + k * 7) % 20];
      words_.push_back(w + std::to_string(i % 97));
    }
  }
  // About 1 KB of text: words drawn with a Zipf-like skew, as screen text repeats UI words.
  std::string text() {
    std::string t;
    for (int i = 0; i < 140; ++i) {
      t += words_[pick()];
      t += (i % 12 == 11) ? '\n' : ' ';
    }
    return t;
  }
  std::string query() {
    // One common and one rarer word, like a remembered phrase.
    std::uniform_int_distribution<size_t> common(0, 200), rare(200, words_.size() - 1);
    return words_[common(rng_)] + " " + words_[rare(rng_)];
  }

 private:
  size_t pick() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double r = u(rng_);
    return std::min(words_.size() - 1, static_cast<size_t>(std::pow(words_.size(), r * r)));
  }
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
};

OcrRecord capture(Corpus& c, int64_t i) {
  OcrRecord r;
  r.timestamp = 1700000000 + i;
  r.datetime = "2023-11-14T22:13:20";
  r.app = i % 3 ? "Firefox" : "Code";
  r.window_title = "Project notes " + std::to_string(i % 50);
  r.screenshot_path = "";
  r.ocr_text = c.text();
  for (int b = 0; b < 8; ++b) r.ocr_blocks.push_back({"block", {b * 10, b * 20, b * 10 + 300, b * 20 + 18}});
  r.screen_hash = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
  return r;
}

fs::path bench_root() {
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("orvo-bench-records-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

void mark_plain(const fs::path& dir) {
  fs::create_directories(dir);
  auto c = sqlite::Connection::open(dir / "records.db");
  (void)c->exec("CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, applied_at "
                "INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
                "INSERT OR IGNORE INTO schema_migrations(name) VALUES ('sqlcipher_v1_rollback');");
}

fs::path fresh_dir(const std::string& name, bool encrypted) {
  fs::path dir = bench_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!encrypted) mark_plain(dir);
  return dir;
}

// Databases of N rows, built once per process (in batches; only the insert benchmark measures
// single inserts).
struct Built {
  fs::path dir;
};
const Built& database(int64_t rows, bool encrypted) {
  static std::map<std::pair<int64_t, bool>, Built> cache;
  auto key = std::make_pair(rows, encrypted);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  fs::path dir = fresh_dir("search-" + std::to_string(rows) + (encrypted ? "-enc" : "-plain"), encrypted);
  auto conn = records_db::open_db(dir, kBenchKeys);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  Corpus corpus;
  for (int64_t i = 0; i < rows; ++i) {
    if (i % 10000 == 0) (void)conn->exec("BEGIN");
    (void)records_db::insert_keyframe(*conn, capture(corpus, i));
    if (i % 10000 == 9999 || i == rows - 1) (void)conn->exec("COMMIT");
  }
  return cache[key] = Built{dir};
}

void BM_InsertKeyframes(benchmark::State& state) {
  const bool encrypted = state.range(0) != 0;
  const int64_t n = 100000;
  Corpus corpus;
  std::vector<OcrRecord> records;
  records.reserve(n);
  for (int64_t i = 0; i < n; ++i) records.push_back(capture(corpus, i));
  for (auto _ : state) {
    state.PauseTiming();
    fs::path dir = fresh_dir(encrypted ? "insert-enc" : "insert-plain", encrypted);
    auto conn = records_db::open_db(dir, kBenchKeys);
    if (!conn) {
      state.SkipWithError(conn.error().to_string().c_str());
      return;
    }
    state.ResumeTiming();
    for (const auto& r : records) {
      if (!records_db::insert_keyframe(*conn, r)) {
        state.SkipWithError("insert failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(encrypted ? "encrypted" : "plain");
}

void BM_SearchFts(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool encrypted = state.range(1) != 0;
  const Built& db = database(rows, encrypted);
  auto conn = records_db::open_db(db.dir, kBenchKeys);
  if (!conn) {
    state.SkipWithError(conn.error().to_string().c_str());
    return;
  }
  Corpus corpus;
  std::vector<double> lat;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string q = corpus.query();
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = records_db::search_fts(*conn, q, 50);
    const auto t1 = std::chrono::steady_clock::now();
    if (!hits) {
      state.SkipWithError(hits.error().message().c_str());
      return;
    }
    found += static_cast<int64_t>(hits->size());
    lat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    state.counters["median_us"] = lat[lat.size() / 2];
    state.counters["p95_us"] = lat[lat.size() * 95 / 100];
  }
  state.counters["hits_per_query"] = lat.empty() ? 0.0 : static_cast<double>(found) / lat.size();
  state.SetLabel(encrypted ? "encrypted" : "plain");
}
// SQLCipher's memory security, set by every keyed open, is process-wide and stays on: the plain
// runs go first so that they do not pay for it.
BENCHMARK(BM_InsertKeyframes)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFts)->Args({100000, 0})->Args({1000000, 0})->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InsertKeyframes)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFts)->Args({100000, 1})->Args({1000000, 1})->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct Cleanup {
  fs::path root = bench_root();
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
} cleanup_at_exit;

}  // namespace
