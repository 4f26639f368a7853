// Eight hours of 720 records each (one per 5 s) through run_hour: records in an encrypted
// records.db, the engine on the random-weight encoder of the real model's shape (4 threads), and
// an LLM endpoint on this machine that answers at once. Targets (with 8 cores or more): embedding
// at the bench_embeddings rate, everything else at most 2 s per hour (the model load is reported
// apart), peak memory at most 1.3 GB (with ORVO_BENCH_FULL_VOCAB=1); the embedding share is
// reported.
//
//   build/bench_hourly
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "analytics/embedding/engine.h"
#include "analytics/hourly/pipeline.h"
#include "analytics/hourly/stages.h"
#include "base/local_time.h"
#include "embedding_model.h"
#include "json/json.h"
#include "records/records_db.h"
#include "support/fake_backend.h"

using namespace app_lib;
namespace emb = app_lib::analytics::phase1::embeddings;
namespace pl = app_lib::analytics::hourly::pipeline;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKey(64, '5');
const sqlite::KeySource kKeys{[]() -> Res<bool> { return true; }, []() -> Res<std::string> { return kKey; }};
constexpr int64_t kDay = 1'740'873'600;  // 2025-03-02T00:00:00Z
constexpr const char* kDate = "2025-03-02";

// Times the model load and the embedding of every run.
struct Timing {
  double load_s = 0, embed_s = 0;
  std::size_t texts = 0, distinct = 0, tokens = 0;
};

class TimedEmbedder final : public emb::TextEmbedder {
 public:
  TimedEmbedder(std::unique_ptr<emb::TextEmbedder> inner, Timing& t) : inner_(std::move(inner)), t_(t) {}
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    const auto t0 = Steady::now();
    auto r = inner_->embed_batch(texts);
    t_.embed_s += std::chrono::duration<double>(Steady::now() - t0).count();
    // What the engine was given: how many texts, how many distinct, how long (outside the timing).
    static const auto tok = bench_model::tokenizer();
    t_.texts += texts.size();
    t_.distinct += std::set<std::string>(texts.begin(), texts.end()).size();
    for (const auto& t : texts) t_.tokens += tok.encode(t).size();
    return r;
  }

 private:
  std::unique_ptr<emb::TextEmbedder> inner_;
  Timing& t_;
};

void fill_records(const std::filesystem::path& data_dir) {
  auto conn = records_db::open_db(data_dir, kKeys);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  const std::vector<std::string> apps = {"Editor", "Terminal", "Browser", "Chat", "Mail", "Sheets"};
  const auto bodies = bench_model::word_texts(64, 40);
  for (int h = 0; h < 8; ++h)
    for (int i = 0; i < 720; ++i) {
      OcrRecord r;
      r.timestamp = kDay + (9 + h) * 3600 + i * 5;
      r.datetime = local_time::format(r.timestamp, "%Y-%m-%dT%H:%M:%S");
      r.app = apps[(i / 40 + h) % apps.size()];
      r.window_title = "Document " + std::to_string((i / 60) % 7) + " - " + r.app;
      r.ocr_text = bodies[(i / 12 + h) % bodies.size()].substr(9);
      r.screen_hash = static_cast<uint64_t>(i);
      if (!records_db::insert_keyframe(*conn, r)) throw std::runtime_error("insert");
    }
}

void BM_EightHours(benchmark::State& state) {
  setenv("TZ", "UTC", 1);
  tzset();
  const auto& data_dir = bench_model::data_dir();  // holds the model cache
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  fill_records(data_dir);
  test_support::FakeBackend llm;
  llm.set_responder("/chat/completions", [](const test_support::Received& r) {
    const bool stage_b = r.body.find("You are an AI productivity advisor") != std::string::npos;
    const std::string content = stage_b ? R"({"activities":[{"activity_label":"Working","activity_summary":"S.",)"
                                          R"("source_cluster_ids":[0,1,2],"est_total_min":30}]})"
                                        : R"({"activity_label":"Doing things","activity_summary":"S."})";
    return test_support::Answer::json(200, test_support::replies::chat_completion(content));
  });
  setenv("TALLOWEN_LLM_KEY", "k", 1);
  setenv("TALLOWEN_LLM_URL", llm.url().c_str(), 1);
  setenv("TALLOWEN_LLM_MODEL", "m", 1);

  Timing timing;
  pl::Deps deps;
  deps.data_dir = data_dir;
  deps.keys = &kKeys;
  auto real = emb::model_embedder(data_dir, 4);
  deps.embedder = [&](const CancellationToken& c) -> Res<std::unique_ptr<emb::TextEmbedder>> {
    const auto t0 = Steady::now();
    auto e = real(c);
    timing.load_s += std::chrono::duration<double>(Steady::now() - t0).count();
    if (!e) return unexpected(e.error());
    return std::unique_ptr<emb::TextEmbedder>(std::make_unique<TimedEmbedder>(std::move(*e), timing));
  };
  double total_s = 0;
  int64_t hours = 0;
  for (auto _ : state) {
    timing = {};
    const auto t0 = Steady::now();
    for (uint32_t h = 9; h < 17; ++h) {
      auto r = pl::run_hour(deps, kDate, h);
      if (!r) state.SkipWithError(r.error().to_string().c_str());
      ++hours;
    }
    total_s += std::chrono::duration<double>(Steady::now() - t0).count();
  }
  const double per_hour = total_s / static_cast<double>(hours);
  state.counters["s_per_hour"] = per_hour;
  state.counters["model_load_s_per_hour"] = timing.load_s / 8;
  state.counters["embed_s_per_hour"] = timing.embed_s / 8;
  state.counters["rest_s_per_hour"] = per_hour - (timing.load_s + timing.embed_s) / 8;
  // Hour records given vectors per second of embedding, and the distinct texts the model ran on.
  state.counters["embed_passages_per_s"] = timing.embed_s > 0 ? 8 * 720 / timing.embed_s : 0;
  state.counters["engine_texts_per_s"] = timing.embed_s > 0 ? static_cast<double>(timing.texts) / timing.embed_s : 0;
  state.counters["texts_per_hour"] = static_cast<double>(timing.texts) / 8;
  state.counters["distinct_texts_per_hour"] = static_cast<double>(timing.distinct) / 8;
  state.counters["mean_tokens"] = timing.texts ? static_cast<double>(timing.tokens) / static_cast<double>(timing.texts) : 0;
  state.counters["embedding_share"] = (timing.embed_s / 8) / per_hour;
  state.counters["peak_rss_mb"] = bench_model::peak_rss_mb();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_EightHours)->Unit(benchmark::kSecond)->Iterations(1);
