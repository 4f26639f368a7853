// analytics.db lookup latency over a large entity graph: the name cascade (exact, alias, key and
// edit-distance hits, and a miss that walks every step), scoped full-text search of episodes, the
// entity resolver's candidates over the whole list (the list's load measured apart), and a further
// open of the file. Target (with 8 cores or more): candidates for one name within 50 ms at the 95th
// percentile.
//
//   build/bench_analytics_db
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "entity_names.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/db/episodes.h"
#include "analytics/entity_wiki/resolver.h"

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

const std::string kKey(64, '7');
constexpr int kEntities = 20000;
constexpr int kEpisodes = 5000;

using bench_names::entity_name;
using bench_names::word;

struct Db {
  fs::path dir;
  sqlite::Connection conn;
  ~Db() {
    conn.close();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built once: 20,000 entities with two aliases each, and episodes naming them.
Db& database() {
  static std::unique_ptr<Db> db = [] {
    auto d = std::make_unique<Db>();
    d->dir = fs::temp_directory_path() / ("orvo_bench_analytics_" + std::to_string(::getpid()));
    fs::create_directories(d->dir);
    auto c = analytics_db::open_db_with_key(d->dir / "analytics.db", kKey);
    if (!c) throw std::runtime_error(c.error().to_string());
    d->conn = std::move(*c);
    (void)d->conn.exec("BEGIN");
    for (int i = 0; i < kEntities; ++i) {
      analytics_db::EntityRow r;
      r.canonical_name = entity_name(i);
      r.entity_type = "concept";
      r.sources_count = static_cast<uint32_t>(i % 50);
      r.last_updated = 1'740'000'000 + i;
      r.definition = "Definition of " + r.canonical_name + ".";
      if (!analytics_db::upsert_entity(d->conn, r)) throw std::runtime_error("upsert");
      (void)analytics_db::add_entity_alias(d->conn, r.canonical_name, "alias " + word(i) + std::to_string(i));
      (void)analytics_db::add_entity_alias(d->conn, r.canonical_name, word(i * 3 + 1) + "-" + std::to_string(i));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < kEpisodes; ++i) {
      const std::string date = "2025-0" + std::to_string(1 + i % 9) + "-" + std::to_string(10 + i % 18);
      std::string entities = "[";
      for (int k = 0; k < 3; ++k)
        entities += std::string(k ? "," : "") + "{\"name\":\"" + entity_name(static_cast<int>(rng() % kEntities)) +
                    "\",\"note\":\"seen\"}";
      entities += "]";
      auto x = sqlite::execute(
          d->conn,
          "INSERT OR REPLACE INTO episode_expansions (date, hour, anchor_rank, status, title, gist, what_done_json, "
          "entities_json, open_questions_json, attempts, computed_at) VALUES (?1, ?2, ?3, 'ok', ?4, ?5, ?6, ?7, '[]', 1, ?8)",
          date, int64_t{i % 24}, int64_t{i / 216}, "Work on " + word(i),
          "Gist about " + word(i * 5) + " and " + word(i + 11), "[\"reviewed " + word(i * 13) + "\"]", entities,
          int64_t{1'740'000'000 + i});
      if (!x) throw std::runtime_error(x.error().message);
    }
    (void)d->conn.exec("COMMIT");
    return d;
  }();
  return *db;
}

template <class F>
void measure(benchmark::State& state, F&& call) {
  std::vector<double> lat;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!call(lat.size())) {
      state.SkipWithError("call failed");
      return;
    }
    lat.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    state.counters["median_us"] = lat[lat.size() / 2];
    state.counters["p99_us"] = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
  }
}

// range(0): 0 exact name, 1 alias, 2 key of the name, 3 one edit away (max_distance 1), 4 miss.
void BM_FindEntityByNameFuzzy(benchmark::State& state) {
  Db& db = database();
  const int kind = static_cast<int>(state.range(0));
  std::mt19937 rng(11);
  measure(state, [&](size_t) {
    const int i = static_cast<int>(rng() % kEntities);
    std::string name;
    uint32_t max_distance = 0;
    switch (kind) {
      case 0: name = entity_name(i); break;
      case 1: name = "ALIAS " + word(i) + std::to_string(i); break;
      case 2: name = std::to_string(i) + " " + word(i * 7 + 3) + ", " + word(i); break;
      case 3:
        name = entity_name(i) + "x";
        max_distance = 1;
        break;
      default:
        name = "no such thing at all";
        max_distance = 1;
        break;
    }
    auto r = analytics_db::find_entity_by_name_fuzzy(db.conn, name, max_distance);
    return r && (kind == 4 || r->has_value());
  });
  static const char* labels[] = {"name", "alias", "key", "edit distance", "miss"};
  state.SetLabel(labels[kind]);
}

// range(0): 0 unscoped (limit 50), 1 one date, 2 a month range (limit 51).
void BM_SearchExpansionsFtsScoped(benchmark::State& state) {
  Db& db = database();
  const int kind = static_cast<int>(state.range(0));
  std::mt19937 rng(13);
  measure(state, [&](size_t) {
    const std::string q = analytics_db::prepare_user_fts_query(word(static_cast<int>(rng() % 8000)).substr(0, 4));
    std::optional<std::string> date, from, to;
    int64_t limit = 50;
    if (kind == 1) date = "2025-03-12";
    if (kind == 2) from = "2025-03-01", to = "2025-03-31", limit = 51;
    return static_cast<bool>(analytics_db::search_expansions_fts_scoped(db.conn, q, date, from, to, limit));
  });
  static const char* labels[] = {"all dates", "one date", "month range"};
  state.SetLabel(labels[kind]);
}

// The resolver's list of every entity with its aliases, read from the database and indexed (each
// name lower-cased once); the indexing share is reported.
void BM_ResolverListLoad(benchmark::State& state) {
  Db& db = database();
  double index_ms = 0;
  for (auto _ : state) {
    auto all = analytics_db::list_all_entities_for_resolver(db.conn);
    if (!all || all->size() != kEntities) state.SkipWithError("load failed");
    const auto t0 = std::chrono::steady_clock::now();
    const analytics_db::EntityNameIndex list(std::move(*all));
    index_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(list);
  }
  state.counters["index_ms"] = index_ms / static_cast<double>(state.iterations());
}

// top_candidates (cut-off 0.55, at most 5) for one name over the loaded list; names alternate
// between near variants of stored names and misses.
void BM_ResolverTopCandidates(benchmark::State& state) {
  Db& db = database();
  const analytics_db::EntityNameIndex list(*analytics_db::list_all_entities_for_resolver(db.conn));
  namespace r = analytics::entity_wiki::resolver;
  std::mt19937 rng(17);
  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    const int i = static_cast<int>(rng() % kEntities);
    const std::string name = n++ % 2 ? entity_name(i) + "x" : "unrelated name " + std::to_string(i);
    const auto t0 = std::chrono::steady_clock::now();
    auto c = r::top_candidates(name, list, r::kCandidateLimit, r::kMinCandidateRatio);
    benchmark::DoNotOptimize(c);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms.empty() ? 0.0 : ms[(ms.size() * 95 + 99) / 100 - 1];
  state.counters["target_p95_ms"] = 50;
  state.counters["targets_apply"] = std::thread::hardware_concurrency() >= 8 ? 1 : 0;
}

// A further open of the same file, as each MCP tool call makes: the key, the pragmas and whatever
// of the schema set-up runs again.
void BM_OpenAgain(benchmark::State& state) {
  Db& db = database();
  measure(state,
          [&](size_t) { return static_cast<bool>(analytics_db::open_db_with_key(db.dir / "analytics.db", kKey)); });
}

}  // namespace

BENCHMARK(BM_ResolverListLoad)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolverTopCandidates)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAgain)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FindEntityByNameFuzzy)->DenseRange(0, 4)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SearchExpansionsFtsScoped)
    ->DenseRange(0, 2)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
