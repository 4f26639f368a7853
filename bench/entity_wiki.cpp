// The entity wiki at scale: one hour's compile pass over 1,000 new raw names with a model endpoint
// on this machine that answers at once (every name resolved, then every page compiled, two at a
// time; each step opens analytics.db itself, and the opens are counted), and the export of 5,000
// entities into an empty folder and again over that export. Targets (with 8 cores or more): the
// pass within 60 s, the export within 5 s. The 1-minute load average is reported beside each.
//
//   build/bench_entity_wiki
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "entity_names.h"
#include "proc_figures.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "analytics/entity_wiki/compile_runs.h"
#include "analytics/entity_wiki/wiki_export.h"
#include "analytics/llm/config.h"
#include "base/logging.h"
#include "json/json.h"
#include "support/fake_backend.h"
#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;
namespace ew = analytics::entity_wiki;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKey(64, '3');
constexpr const char* kDate = "2025-03-02";
constexpr uint32_t kHour = 10;
constexpr int kNames = 1000;
constexpr int kNamesPerEpisode = 5;
constexpr int kExportEntities = 5000;

bool targets_apply() { return std::thread::hardware_concurrency() >= 8; }

using bench_proc::load_1m;

// Counts the key requests: one per open of the database.
struct CountingKeys {
  std::atomic<int64_t> opens{0};
  sqlite::KeySource source{[]() -> Res<bool> { return true; },
                           [this]() -> Res<std::string> {
                             ++opens;
                             return kKey;
                           }};
};

using bench_names::word;
std::string raw_name(int i) { return bench_names::entity_name(i); }

std::string tool_reply(const std::string& tool, const json::Value& args) {
  return test_support::replies::chat_completion_tools(std::nullopt, {{"call_1", tool, json::to_text(args)}});
}

// The resolver's answer: a new entity under the name asked about; the compiler's: a small page.
test_support::Answer answer(const test_support::Received& r) {
  auto body = json::parse_value(r.body);
  if (!body) return test_support::Answer::json(400, "{}");
  const std::string tool = body->find("tool_choice")->find("function")->find("name")->get_string();
  if (tool == "resolve_entity") {
    const std::string user = body->find("messages")->get_array()[1].find("content")->get_string();
    const std::string name = user.substr(10, user.find('\n') - 10);
    return test_support::Answer::json(200,
                                      tool_reply(tool, json::Value(json::Object{{"canonical_name", json::Value(name)},
                                                                                {"entity_type", json::Value("tool")},
                                                                                {"reason", json::Value("new")},
                                                                                {"same_as", json::Value(nullptr)}})));
  }
  return test_support::Answer::json(
      200,
      tool_reply(tool, *json::parse_value(R"({"definition":"A thing seen at work.","key_facts":[{"text":"used daily",)"
                                          R"("episode_ref":"2025-03-02_10-00_ep1"}],"related_entities":[],)"
                                          R"("open_questions":[],"contradictions":[]})")));
}

void write_hour(sqlite::Connection& conn) {
  (void)conn.exec("BEGIN");
  for (int e = 0; e < kNames / kNamesPerEpisode; ++e) {
    json::Array entities;
    for (int k = 0; k < kNamesPerEpisode; ++k)
      entities.push_back(json::Value(json::Object{{"name", json::Value(raw_name(e * kNamesPerEpisode + k))},
                                                  {"note", json::Value("worked on it")}}));
    auto x = sqlite::execute(
        conn,
        "INSERT INTO episode_expansions (date, hour, anchor_rank, status, title, gist, what_done_json, "
        "entities_json, open_questions_json, attempts, computed_at) VALUES (?1, ?2, ?3, 'ok', ?4, 'A gist.', "
        "'[\"reviewed it\"]', ?5, '[]', 1, 1740909600)",
        kDate, int64_t{kHour}, int64_t{e}, "Episode " + std::to_string(e),
        json::to_text(json::Value(std::move(entities))));
    if (!x) throw std::runtime_error(x.error().message);
  }
  (void)conn.exec("COMMIT");
}

void BM_CompilePassOverNewNames(benchmark::State& state) {
  setenv("TZ", "UTC", 1);
  tzset();
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  if (!log::init({.file = home.path() / "bench.log", .to_stdout = false})) state.SkipWithError("log");
  test_support::FakeBackend llm;
  llm.set_responder("/chat/completions", answer);
  setenv(analytics::llm::config::kEnvKey, "k", 1);
  setenv(analytics::llm::config::kEnvUrl, llm.url().c_str(), 1);
  setenv(analytics::llm::config::kEnvModel, "m", 1);

  CountingKeys keys;
  ew::Deps deps;
  deps.data_dir = home.path() / "data";
  deps.keys = &keys.source;
  double seconds = 0;
  int64_t opens = 0, compiled = 0, resolved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(deps.data_dir);
    {
      auto conn = analytics_db::open_db(deps.data_dir, keys.source);
      if (!conn) throw std::runtime_error(conn.error().to_string());
      write_hour(*conn);
    }
    keys.opens = 0;
    state.ResumeTiming();
    const auto t0 = Steady::now();
    auto r = ew::compile_hour(deps, kDate, kHour);
    seconds += std::chrono::duration<double>(Steady::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    opens += keys.opens;
    compiled += static_cast<int64_t>(r->compiled);
    resolved += static_cast<int64_t>(r->resolved_new + r->resolved_existing);
  }
  log::reset();
  const double n = static_cast<double>(state.iterations());
  state.counters["pass_s"] = seconds / n;
  state.counters["db_opens"] = static_cast<double>(opens) / n;
  state.counters["resolved"] = static_cast<double>(resolved) / n;
  state.counters["compiled"] = static_cast<double>(compiled) / n;
  state.counters["target_s"] = 60;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
}

// 5,000 entities with aliases, facts, relations and questions over eight types.
void fill_wiki(const fs::path& data_dir, const sqlite::KeySource& keys) {
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  static const char* types[] = {"tool", "library", "project", "concept", "function", "file", "person", "company"};
  (void)conn->exec("BEGIN");
  for (int i = 0; i < kExportEntities; ++i) {
    analytics_db::EntityRow r;
    r.canonical_name = raw_name(i);
    r.entity_type = types[i % 8];
    r.sources_count = static_cast<uint32_t>(1 + i % 40);
    r.last_updated = 1'740'000'000 + i;
    r.definition = "The " + r.canonical_name + " is something seen while working. It recurs.";
    json::Array facts, related;
    for (int k = 0; k < 4; ++k)
      facts.push_back(
          json::Value(json::Object{{"text", json::Value("fact " + std::to_string(k) + " about " + word(i + k))},
                                   {"episode_ref", json::Value("2025-03-02_10-00_ep" + std::to_string(k))}}));
    for (int k = 1; k <= 3; ++k)
      related.push_back(json::Value(json::Object{{"name", json::Value(raw_name((i + k * 17) % kExportEntities))},
                                                 {"note", json::Value("used with")}}));
    r.key_facts_json = json::to_text(json::Value(std::move(facts)));
    r.related_json = json::to_text(json::Value(std::move(related)));
    r.open_questions_json = "[\"why " + word(i) + "?\"]";
    if (!analytics_db::upsert_entity(*conn, r)) throw std::runtime_error("upsert");
    (void)analytics_db::add_entity_alias(*conn, r.canonical_name, word(i) + "-" + std::to_string(i));
  }
  (void)conn->exec("COMMIT");
}

// range(0): 0 into an empty folder, 1 over the previous export (its pages replaced).
void BM_ExportEntities(benchmark::State& state) {
  const bool again = state.range(0) == 1;
  test_support::TempDir dir;
  CountingKeys keys;
  fill_wiki(dir.path() / "data", keys.source);
  const fs::path target = dir.path() / "vault";
  double seconds = 0;
  uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directory(target);
    if (again && !ew::wiki_export::export_all(dir.path() / "data", target, keys.source))
      state.SkipWithError("first export failed");
    state.ResumeTiming();
    const auto t0 = Steady::now();
    auto r = ew::wiki_export::export_all(dir.path() / "data", target, keys.source);
    seconds += std::chrono::duration<double>(Steady::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    written = r->entities_written;
  }
  state.SetLabel(again ? "over an earlier export" : "into an empty folder");
  state.counters["export_s"] = seconds / static_cast<double>(state.iterations());
  state.counters["entities_written"] = static_cast<double>(written);
  state.counters["target_s"] = 5;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_CompilePassOverNewNames)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ExportEntities)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
