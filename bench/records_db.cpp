// records.db, encrypted against plain, at 100,000 and 1,000,000 rows: keyframe inserts (one
// autocommit insert per capture, as the OCR stage writes them), full-text search on an open
// connection (median and p99; with the words' counts kept from earlier searches and counted
// afresh), a fresh open plus one search (what the search job does), and a
// hostile query of 1,000 repeated words, and the held search once more with plain and encrypted
// alternating query by query. The last benchmark prints the encrypted/plain ratios and the
// encrypted search's figures against its targets (median 10 ms, p99 100 ms, 1.5x plain), from the
// alternated pair when it ran.
//
// The databases are built once into ${ORVO_BENCH_CACHE:-${XDG_CACHE_HOME:-~/.cache}/orvo-bench}
// and reused by later runs (the 1,000,000-row pair takes a while the first time); the insert
// runs remove their rows again so the cached files stay as built. The held connection searches
// with helpers as the search command does (ORVO_BENCH_SEARCH_HELPERS=N sets how many; 0, none)
// and reports the pages read into their caches per query (each one decrypted, when encrypted).
//
//   build/bench_records_db
//   build/bench_records_db --benchmark_filter='/100000'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records/records_db.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

const std::string kKey(64, '7');
const sqlite::KeySource kBenchKeys{[]() -> Res<bool> { return true; }, []() -> Res<std::string> { return kKey; }};

class Corpus {
 public:
  explicit Corpus(uint64_t seed = 12345) : rng_(seed) {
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
  const std::string& word(size_t i) const { return words_[i]; }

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

fs::path cache_root() {
  if (const char* c = std::getenv("ORVO_BENCH_CACHE"); c && *c) return c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "orvo-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "orvo-bench";
}

void mark_plain(const fs::path& dir) {
  fs::create_directories(dir);
  auto c = sqlite::Connection::open(dir / "records.db");
  (void)c->exec(
      "CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY, applied_at "
      "INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
      "INSERT OR IGNORE INTO schema_migrations(name) VALUES ('sqlcipher_v1_rollback');");
}

// The data folder of a database of `rows` rows, built on first use (in batches: only the insert
// benchmark measures single inserts). A folder holding ".complete" is reused as it is.
fs::path database(int64_t rows, bool encrypted) {
  const fs::path dir = cache_root() / ("records-v2-" + std::to_string(rows) + (encrypted ? "-enc" : "-plain"));
  if (fs::exists(dir / ".complete")) return dir;
  std::fprintf(stderr, "building %s (once)\n", dir.c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!encrypted) mark_plain(dir);
  auto conn = records_db::open_db(dir, kBenchKeys);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  Corpus corpus;
  for (int64_t i = 0; i < rows; ++i) {
    if (i % 10000 == 0) (void)conn->exec("BEGIN");
    if (!records_db::insert_keyframe(*conn, capture(corpus, i))) throw std::runtime_error("insert failed");
    if (i % 10000 == 9999 || i == rows - 1) (void)conn->exec("COMMIT");
  }
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  conn->close();
  std::FILE* f = std::fopen((dir / ".complete").c_str(), "w");
  if (f) std::fclose(f);
  return dir;
}

// Results by measure and size, for the ratio table; [0] plain, [1] encrypted.
std::map<std::string, std::map<int64_t, double[2]>> g_results;

struct Latencies {
  std::vector<double> us;
  void add(std::chrono::steady_clock::time_point t0) {
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  double at(double q) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
  }
};

const char* label(bool encrypted) { return encrypted ? "encrypted" : "plain"; }

std::size_t helper_count() {
  const char* forced = std::getenv("ORVO_BENCH_SEARCH_HELPERS");
  return forced ? std::size_t(std::atoi(forced)) : records_db::SearchHelpers::default_count();
}

// A held connection searching with helpers beside it, as the search command has.
struct HeldSearch {
  sqlite::Connection conn;
  std::unique_ptr<records_db::SearchHelpers> helpers;

  static Res<HeldSearch> open(const fs::path& dir) {
    auto c = records_db::open_db(dir, kBenchKeys);
    if (!c) return unexpected(std::move(c).error());
    return HeldSearch{std::move(*c), std::make_unique<records_db::SearchHelpers>(
                                         [dir] { return records_db::open_db(dir, kBenchKeys); }, helper_count())};
  }
  bool forget() { return bool(conn.exec("DELETE FROM search_term_rows")); }
  // The word counts kept by a first pass over the queries `n` timed searches will make.
  void keep_counts(int64_t n) {
    Corpus first;
    for (int64_t i = 0; i < n; ++i) (void)search(first.query());
  }
  Res<std::vector<records_db::OcrSearchHit>> search(const std::string& q) {
    return records_db::search_fts(conn, q, 50, CancellationToken::none(), helpers.get());
  }
  // Pages read into the caches of the connection and its helpers so far.
  int64_t pages_read() {
    int64_t n = 0;
    auto add = [&](const sqlite::Connection& c) {
      int cur = 0, hi = 0;
      if (sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_MISS, &cur, &hi, 0) == SQLITE_OK) n += cur;
    };
    add(conn);
    for (std::size_t i = 0; i < helpers->size(); ++i)
      if (auto h = helpers->at(i)) add(**h);
    return n;
  }
};

void BM_Insert(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool encrypted = state.range(1) != 0;
  const fs::path dir = database(rows, encrypted);
  auto conn = records_db::open_db(dir, kBenchKeys);
  if (!conn) return state.SkipWithError(conn.error().to_string().c_str());
  constexpr int64_t kInserts = 2000;
  Corpus corpus(99);
  std::vector<OcrRecord> records;
  for (int64_t i = 0; i < kInserts; ++i) records.push_back(capture(corpus, rows + 1000 + i));
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& r : records)
      if (!records_db::insert_keyframe(*conn, r)) return state.SkipWithError("insert failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    (void)sqlite::execute(*conn, "DELETE FROM ocr_records WHERE timestamp >= ?1", records.front().timestamp);
    state.ResumeTiming();
  }
  const double per_s = static_cast<double>(kInserts) / seconds;
  state.counters["inserts_per_s"] = per_s;
  g_results["inserts/s"][rows][encrypted] = per_s;
  state.SetLabel(label(encrypted));
}

// Arg 2, kept: 1, the words' counts of keyframes kept from earlier searches (a first pass over the
// same queries, untimed, keeps them), as a user searching again; 0, the kept counts removed before
// every query, so that each word is counted afresh, as bm25() did on every query.
void BM_Search(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool encrypted = state.range(1) != 0;
  const bool kept = state.range(2) != 0;
  auto opened = HeldSearch::open(database(rows, encrypted));
  if (!opened) return state.SkipWithError(opened.error().to_string().c_str());
  HeldSearch& held = *opened;
  if (!held.forget()) return state.SkipWithError("the kept word counts could not be removed");
  if (kept) held.keep_counts(state.max_iterations);
  const int64_t read_before = held.pages_read();
  Corpus corpus;
  Latencies lat;
  int64_t found = 0;
  for (auto _ : state) {
    const std::string q = corpus.query();
    if (!kept) {
      state.PauseTiming();
      (void)held.forget();
      state.ResumeTiming();
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = held.search(q);
    lat.add(t0);
    if (!hits) return state.SkipWithError(hits.error().message().c_str());
    found += static_cast<int64_t>(hits->size());
  }
  const double med = lat.at(0.5), p99 = lat.at(0.99);
  state.counters["median_us"] = med;
  state.counters["p99_us"] = p99;
  state.counters["helpers"] = double(held.helpers->size());
  state.counters["hits_per_query"] = static_cast<double>(found) / static_cast<double>(lat.us.size());
  state.counters["pages_read_per_query"] = static_cast<double>(held.pages_read() - read_before) /
                                           static_cast<double>(lat.us.size());
  const std::string counts = kept ? "" : ", counted afresh";
  g_results["search median us" + counts][rows][encrypted] = med;
  g_results["search p99 us" + counts][rows][encrypted] = p99;
  state.SetLabel(std::string(label(encrypted)) + (kept ? ", counts kept" : ", counted afresh"));
}

// What the search job pays per call: open (key, schema check, marker read), then one query.
void BM_OpenAndSearch(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool encrypted = state.range(1) != 0;
  const fs::path dir = database(rows, encrypted);
  Corpus corpus;
  Latencies lat;
  for (auto _ : state) {
    const std::string q = corpus.query();
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = records_db::search_records_job(dir, kBenchKeys, q, 50);
    lat.add(t0);
    if (!hits) return state.SkipWithError(hits.error().c_str());
  }
  const double med = lat.at(0.5), p99 = lat.at(0.99);
  state.counters["median_us"] = med;
  state.counters["p99_us"] = p99;
  g_results["open+search median us"][rows][encrypted] = med;
  g_results["open+search p99 us"][rows][encrypted] = p99;
  state.SetLabel(label(encrypted));
}

// 1,000 copies of one common word: bounded to a single term.
void BM_HostileQuery(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool encrypted = state.range(1) != 0;
  const fs::path dir = database(rows, encrypted);
  auto conn = records_db::open_db(dir, kBenchKeys);
  if (!conn) return state.SkipWithError(conn.error().to_string().c_str());
  Corpus corpus;
  std::string q;
  for (int i = 0; i < 1000; ++i) q += corpus.word(3) + " ";
  Latencies lat;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = records_db::search_fts(*conn, q, 50);
    lat.add(t0);
    if (!hits) return state.SkipWithError(hits.error().message().c_str());
  }
  const double med = lat.at(0.5);
  state.counters["median_us"] = med;
  g_results["hostile 1000-word median us"][rows][encrypted] = med;
  state.SetLabel(label(encrypted));
}

// The held search again, plain and encrypted alternating query by query so that both meet the
// machine in the same state (separate runs drift by more than the difference measured). The
// plain side runs in a child forked before this process opens any keyed connection, so that it
// runs without memory security, as a plain database would; each side keeps its word counts in an
// untimed pass first and times only its own search. The order within each pair alternates too.
void BM_SearchAlternated(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const fs::path plain_dir = database(rows, false);  // the keyed one only after the fork
  const int64_t n = state.max_iterations;
  auto searcher = [n](const fs::path& dir) {
    auto opened = HeldSearch::open(dir);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    HeldSearch h = std::move(*opened);
    (void)h.forget();
    h.keep_counts(n);
    return h;
  };
  auto timed = [](HeldSearch& h, const std::string& q) {
    const auto t0 = std::chrono::steady_clock::now();
    auto hits = h.search(q);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    return hits ? us : -1.0;
  };
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return state.SkipWithError("pipe");
  const pid_t child = ::fork();
  if (child < 0) return state.SkipWithError("fork");
  if (child == 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    int code = 0;
    try {
      HeldSearch h = searcher(plain_dir);
      Corpus corpus;
      double us = 0;
      if (::write(from_child[1], &us, sizeof us) != sizeof us) ::_exit(1);  // ready
      for (char go; ::read(to_child[0], &go, 1) == 1;) {
        us = timed(h, corpus.query());
        if (::write(from_child[1], &us, sizeof us) != sizeof us) break;
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  auto plain_search = [&]() {
    double us = -1;
    const char go = 1;
    if (::write(to_child[1], &go, 1) != 1 || ::read(from_child[0], &us, sizeof us) != sizeof us) return -1.0;
    return us;
  };
  Latencies plain, enc;
  bool failed = false;
  {
    HeldSearch h = searcher(database(rows, true));
    double ready = 0;
    if (::read(from_child[0], &ready, sizeof ready) != sizeof ready) failed = true;
    Corpus corpus;
    int64_t i = 0;
    for (auto _ : state) {
      if (failed) continue;
      const std::string q = corpus.query();
      double p = 0, e = 0;
      if (i++ % 2 == 0) {
        p = plain_search();
        e = timed(h, q);
      } else {
        e = timed(h, q);
        p = plain_search();
      }
      if (p < 0 || e < 0) failed = true;
      plain.us.push_back(p);
      enc.us.push_back(e);
    }
  }
  ::close(to_child[1]);
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("a search failed");
  const double pm = plain.at(0.5), em = enc.at(0.5);
  state.counters["plain_median_us"] = pm;
  state.counters["encrypted_median_us"] = em;
  state.counters["plain_p99_us"] = plain.at(0.99);
  state.counters["encrypted_p99_us"] = enc.at(0.99);
  g_results["alternated median us"][rows][0] = pm;
  g_results["alternated median us"][rows][1] = em;
  g_results["alternated p99 us"][rows][0] = plain.at(0.99);
  g_results["alternated p99 us"][rows][1] = enc.at(0.99);
  state.SetLabel("plain in a child, encrypted here, query by query, counts kept");
}

// The table of both forms and their ratio (for inserts/s: plain over encrypted, so that above 1
// always means "encrypted is slower").
void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::fprintf(stdout, "\n%-30s %9s %14s %14s %8s\n", "measure", "rows", "plain", "encrypted", "ratio");
  for (const auto& [measure, by_rows] : g_results) {
    for (const auto& [rows, v] : by_rows) {
      const bool rate = measure == "inserts/s";
      const double ratio = rate ? (v[1] > 0 ? v[0] / v[1] : 0) : (v[0] > 0 ? v[1] / v[0] : 0);
      std::fprintf(stdout, "%-30s %9lld %14.1f %14.1f %7.2fx\n", measure.c_str(), static_cast<long long>(rows), v[0],
                   v[1], ratio);
      state.counters[measure + " " + std::to_string(rows) + " ratio"] = ratio;
    }
  }
  // The targets of the encrypted search over 1,000,000 records (a held connection).
  // Taken from the alternated pair when it ran (both sides met the same machine), else the runs.
  const bool paired = g_results.count("alternated median us") && g_results["alternated median us"].count(1000000);
  const auto med = g_results.find(paired ? "alternated median us" : "search median us"),
             p99 = g_results.find(paired ? "alternated p99 us" : "search p99 us");
  if (med != g_results.end() && p99 != g_results.end() && med->second.count(1000000) && p99->second.count(1000000)) {
    const double* m = med->second.at(1000000);
    const double* p = p99->second.at(1000000);
    double load[3] = {0, 0, 0};
    (void)getloadavg(load, 3);
    std::fprintf(stdout,
                 "encrypted search of 1,000,000 records: median %.1f ms (target 10), p99 %.1f ms (target 100), "
                 "median %.2fx plain (target 1.5)%s; load average %.2f\n",
                 m[1] / 1000, p[1] / 1000, m[0] > 0 ? m[1] / m[0] : 0, paired ? ", alternated" : "", load[0]);
  }
  std::fflush(stdout);
}

// How long a writer waits once another writer, holding the lock for 20 ms, lets go: the time
// from the release to the waiter's commit. Arg 1: the connection's own wait; arg 0: the engine's
// (`PRAGMA busy_timeout`), for comparison.
void BM_WriterWaitsForAnother(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("orvo-bench-wait-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto a = sqlite::Connection::open(dir / "w.db");
    auto b = sqlite::Connection::open(dir / "w.db");
    if (!a || !b || !a->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x)") ||
        (state.range(0) == 0 && !b->exec("PRAGMA busy_timeout=5000"))) {
      state.SkipWithError("open");
      return;
    }
    for (auto _ : state) {
      (void)a->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
      std::chrono::steady_clock::time_point released;
      std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = std::chrono::steady_clock::now();
        (void)a->exec("COMMIT");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto ok = b->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (2); COMMIT");
      const auto done = std::chrono::steady_clock::now();
      holder.join();
      if (!ok) {
        state.SkipWithError(ok.error().message.c_str());
        break;
      }
      state.SetIterationTime(std::chrono::duration<double>(done - released).count());
    }
  }
  fs::remove_all(dir);
}

// SQLCipher's memory security, switched on by the first keyed open, is process-wide and stays on:
// every plain run goes before the first encrypted one so that none of them pays for it.
int register_all() {
  for (int64_t enc : {0, 1}) {
    if (enc == 1)  // its parent opens keyed connections: after every plain run
      for (int64_t rows : {100000, 1000000})
        benchmark::RegisterBenchmark("BM_SearchAlternated", BM_SearchAlternated)
            ->Arg(rows)
            ->Iterations(200)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    for (int64_t rows : {100000, 1000000}) {
      benchmark::RegisterBenchmark("BM_Insert", BM_Insert)
          ->Args({rows, enc})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      for (int64_t kept : {1, 0})
        benchmark::RegisterBenchmark("BM_Search", BM_Search)
            ->Args({rows, enc, kept})
            ->Iterations(200)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      benchmark::RegisterBenchmark("BM_OpenAndSearch", BM_OpenAndSearch)
          ->Args({rows, enc})
          ->Iterations(100)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_HostileQuery", BM_HostileQuery)
          ->Args({rows, enc})
          ->Iterations(20)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("BM_Ratios", BM_Ratios)->Iterations(1);
  benchmark::RegisterBenchmark("BM_WriterWaitsForAnother", BM_WriterWaitsForAnother)
      ->DenseRange(0, 1)
      ->Iterations(20)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return 0;
}
const int registered = register_all();

}  // namespace
