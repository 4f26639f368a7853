// Eight hours of 720 records each (one per 5 s) through run_hour: records in an encrypted
// records.db, the engine on the random-weight encoder of the real model's shape (4 threads), and
// an LLM endpoint on this machine that answers at once. Targets (with 8 cores or more): embedding
// at the bench_embeddings rate, everything else at most 2 s per hour (the model load is reported
// apart), peak memory at most 1.3 GB (with ORVO_BENCH_FULL_VOCAB=1); the embedding share is
// reported.
//
// The hour chain: one such hour through the hourly loop's processing with its follow-ups as the
// app runs them (episode notes, entity wiki, daily summary, the automatic goal check of an open
// goal), the real engine throughout. Reported: the chain's peak PSS (sampled every 20 ms) and the
// PSS after it, against 900 MB and 150 MB within a minute (with ORVO_BENCH_FULL_VOCAB=1); run it
// alone, as the first thing the process does:
//
//   build/bench_hourly
//   ORVO_BENCH_FULL_VOCAB=1 build/bench_hourly --benchmark_filter=HourChain
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "analytics/daily_summary/prompt.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/goals.h"
#include "analytics/embedding/engine.h"
#include "analytics/episode_expander/prompts.h"
#include "analytics/goal_agent/hourly_check.h"
#include "analytics/hourly/pipeline.h"
#include "analytics/hourly/stages.h"
#include "analytics/scheduler/follow_ups.h"
#include "analytics/scheduler/hourly_loop.h"
#include "base/local_time.h"
#include "embedding_model.h"
#include "json/json.h"
#include "proc_figures.h"
#include "records/records_db.h"
#include "settings/settings_file.h"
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

// `hours` hours of 720 records from 09:00 of the day starting at `day`.
void fill_records(const std::filesystem::path& data_dir, int64_t day = kDay, int hours = 8) {
  auto conn = records_db::open_db(data_dir, kKeys);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  const std::vector<std::string> apps = {"Editor", "Terminal", "Browser", "Chat", "Mail", "Sheets"};
  const auto bodies = bench_model::word_texts(64, 40);
  for (int h = 0; h < hours; ++h)
    for (int i = 0; i < 720; ++i) {
      OcrRecord r;
      r.timestamp = day + (9 + h) * 3600 + i * 5;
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
  state.counters["mean_tokens"] = timing.texts ? static_cast<double>(timing.tokens) / static_cast<double>(timing.texts)
                                               : 0;
  state.counters["embedding_share"] = (timing.embed_s / 8) / per_hour;
  state.counters["peak_rss_mb"] = bench_model::peak_rss_mb();
  state.counters["targets_apply"] = bench_model::targets_apply() ? 1 : 0;
}

// The PSS of this process sampled every 20 ms while it lives; the highest seen.
class PssPeak {
 public:
  PssPeak()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), bench_proc::pss_kb());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PssPeak() { stop(); }
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return std::max(peak_.load(), bench_proc::pss_kb());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

void BM_HourChain(benchmark::State& state) {
  constexpr int64_t kChainDay = kDay + 86400;
  constexpr const char* kChainDate = "2025-03-03";
  setenv("TZ", "UTC", 1);
  tzset();
  const auto& data_dir = bench_model::data_dir();
  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  fill_records(data_dir, kChainDay, 1);
  (void)storage::update_settings([](AppSettings& s) {
    s.auto_goal_check = true;
    s.embedding_threads = 4;
  });
  {
    auto conn = analytics_db::open_db(data_dir, kKeys);
    if (!conn || !analytics_db::save_goals(*conn, kChainDate, {{"g1", "Write the quarterly report", {}, {}}}))
      state.SkipWithError("goals");
  }
  test_support::FakeBackend llm;
  llm.set_responder("/chat/completions", [](const test_support::Received& r) {
    namespace an = analytics;
    const std::string system = test_support::replies::system_prompt_of(r);
    std::string content = "{}";
    if (system == an::hourly::stage_a::kSystemPrompt)
      content = R"({"activity_label":"Writing the report","activity_summary":"S."})";
    else if (system == an::hourly::stage_b::kSystemPrompt)
      content = R"({"activities":[{"activity_label":"Writing the quarterly report","activity_summary":"S.",)"
                R"("source_cluster_ids":[0,1,2],"est_total_min":30},{"activity_label":"Reading mail",)"
                R"("activity_summary":"M.","source_cluster_ids":[3],"est_total_min":10}]})";
    else if (system == an::episode_expander::prompts::single_pass_system())
      content = R"({"title":"Report","gist":"A gist.","what_done":["wrote"],"entities":[],"open_questions":["why?"]})";
    else if (system == an::daily_summary::prompt::system_prompt_four_parts() ||
             system == an::daily_summary::prompt::system_prompt_five_parts())
      content = R"({"bullets":["b"],"archetype":{"title":"T","tags":["x"],"description":"D"},"main_insight":"I",)"
                R"("main_open_question":"why?"})";
    else if (system == an::goal_agent::hourly_check::system_prompt())
      content = R"([{"goal_id":"g1","status":"worked_on","total_min":30,"how_it_was_approached":"x",)"
                R"("confidence":"high","matched_anchor_ranks":[1]}])";
    return test_support::Answer::json(200, test_support::replies::chat_completion(content));
  });
  setenv("TALLOWEN_LLM_KEY", "k", 1);
  setenv("TALLOWEN_LLM_URL", llm.url().c_str(), 1);
  setenv("TALLOWEN_LLM_MODEL", "m", 1);

  // As the app wires the loop: the engine of the data folder for the hour and its follow-ups.
  pl::Deps p;
  p.data_dir = data_dir;
  p.keys = &kKeys;
  analytics::HourlyLoopDeps loop;
  loop.data_dir = [&] { return data_dir; };
  loop.keys = &kKeys;
  loop.hooks = analytics::hourly_hooks(p);
  const CancellationToken cancel;

  const long before_kb = bench_proc::pss_kb();
  long peak_kb = 0, after_kb = 0, settled_kb = 0;
  double chain_s = 0, settle_s = 0;
  for (auto _ : state) {
    PssPeak sampler;
    const auto t0 = Steady::now();
    if (auto r = analytics::process_hour(loop, data_dir, kChainDate, 9, cancel); !r)
      state.SkipWithError(r.error().to_string().c_str());
    chain_s = std::chrono::duration<double>(Steady::now() - t0).count();
    peak_kb = sampler.stop();
    after_kb = bench_proc::pss_kb();
    // What the process holds once the chain is over: given a minute to settle at 150 MB.
    const auto t1 = Steady::now();
    settled_kb = after_kb;
    while (settled_kb > 150 * 1024 && Steady::now() - t1 < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      settled_kb = bench_proc::pss_kb();
    }
    settle_s = std::chrono::duration<double>(Steady::now() - t1).count();
  }
  {
    auto conn = analytics_db::open_db(data_dir, kKeys);
    auto goals = conn ? analytics_db::load_goals(*conn, kChainDate)
                      : Res<std::vector<analytics::goal_agent::GoalItem>>{};
    if (!goals || goals->empty() || goals->front().status != "worked_on") state.SkipWithError("no goal verdict");
  }
  state.counters["chain_s"] = chain_s;
  state.counters["pss_before_mb"] = static_cast<double>(before_kb) / 1024;
  state.counters["chain_peak_pss_mb"] = static_cast<double>(peak_kb) / 1024;
  state.counters["after_chain_pss_mb"] = static_cast<double>(after_kb) / 1024;
  state.counters["settled_pss_mb"] = static_cast<double>(settled_kb) / 1024;
  state.counters["settle_s"] = settle_s;
  state.counters["peak_target_met"] = peak_kb <= 900 * 1024 ? 1 : 0;
  state.counters["after_target_met"] = settled_kb <= 150 * 1024 ? 1 : 0;
  state.counters["full_vocab"] = bench_model::full_vocab() ? 1 : 0;
  state.counters["load_1m"] = bench_proc::load_1m();
}

}  // namespace

// First: the chain's memory figures are this process's own, before any other run shaped its heap.
BENCHMARK(BM_HourChain)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_EightHours)->Unit(benchmark::kSecond)->Iterations(1);
