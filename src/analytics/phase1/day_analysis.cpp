#include "analytics/phase1/day_analysis.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/embedding/engine.h"
#include "analytics/embedding/texts.h"
#include "analytics/phase1/clustering.h"
#include "analytics/phase1/metrics.h"
#include "analytics/phase1/segmentation.h"
#include "analytics/profile_stats/profile_stats.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "records/records_db.h"
#include "settings/settings_file.h"
#include "sqlite/savepoint.h"

namespace app_lib::analytics::phase1 {

namespace {

using types::AnalyticsProgress;
using types::DailyAnalytics;

constexpr std::string_view kTarget = kLogTarget;
constexpr std::size_t kVectorDim = 384;
constexpr int64_t kMaxGapSec = 600;
constexpr int64_t kClusterSpanSec = 7200;
constexpr double kSimPercentile = 85.0;

class Progress {
 public:
  Progress(const ProgressSender& sender, const CancellationToken& cancel) : sender_(sender), cancel_(cancel) {}
  void step(uint8_t pct, std::string message) {
    last(pct, std::move(message));
    cancel_.throw_if_cancelled();
  }
  // The closing step: the result is stored by then, so a cancellation only ends the wait.
  void last(uint8_t pct, std::string message) {
    (void)sender_.send(AnalyticsProgress{pct, std::move(message)}, cancel_);
  }

 private:
  const ProgressSender& sender_;
  const CancellationToken& cancel_;
};

Res<std::unique_ptr<embeddings::TextEmbedder>> open_embedder(const Deps& deps) {
  embeddings::EmbedderFactory factory = deps.embedder;
  if (!factory) {
    const auto threads = storage::load_settings().embedding_threads.value_or(0);
    factory = embeddings::model_embedder(deps.data_dir, threads);
  }
  auto task = runtime::spawn_blocking([&factory](const CancellationToken& token) { return factory(token); },
                                      {.name = "phase1-engine", .parent = deps.cancel});
  auto joined = task.join();
  if (!joined) {
    if (joined.error().cancelled()) throw TaskCancelled();
    return fail(fmt::format("embedding engine task panicked: {}", joined.error().message));
  }
  return std::move(*joined);
}

// Embeds the records without a cached vector. Progress steps per 64 records; the model sees each
// distinct text once, in order of first need, 64 distinct texts to a call (a call may take texts of
// later steps, so a day of few titles makes few calls), each call's vectors cached before the next.
// Equal texts give equal vectors, so the grouping changes no vector stored or used.
Res<void> embed_missing(const Deps& deps, sqlite::Connection& conn, std::string_view date,
                        const std::vector<std::string>& texts, const std::vector<std::string>& hashes,
                        const std::vector<std::size_t>& missing, std::vector<std::vector<float>>& slots,
                        Progress& progress) {
  progress.step(10, fmt::format("Vectorizing {} records\u2026", missing.size()));
  const auto cache_dir = embeddings::model_cache_dir(deps.data_dir);
  log::info(kTarget, "[phase1] Initializing embedding model (cache: {})", cache_dir.string());
  progress.step(11, "Loading the embedding model\u2026");
  auto embedder = open_embedder(deps);
  if (!embedder) return unexpected(std::move(embedder).error());
  log::info(kTarget, "[phase1] Model loaded, starting batch vectorization");

  // The first record of each distinct text, in record order.
  std::vector<std::size_t> firsts;
  {
    std::set<std::string_view> seen;
    for (std::size_t r : missing)
      if (seen.insert(hashes[r]).second) firsts.push_back(r);
  }
  std::size_t next = 0;  // firsts[next] is the next text to embed
  std::map<std::string, std::vector<float>> computed;
  auto embed_next = [&]() -> Res<void> {
    const std::size_t to = std::min(firsts.size(), next + kEmbedBatch);
    std::vector<std::string> batch_texts, batch_hashes;
    for (std::size_t k = next; k < to; ++k) {
      batch_texts.push_back(texts[firsts[k]]);
      batch_hashes.push_back(hashes[firsts[k]]);
    }
    next = to;
    auto vectors = (*embedder)->embed_batch(batch_texts);
    if (!vectors) return unexpected(std::move(vectors).error());
    std::vector<std::pair<std::string, std::vector<float>>> pairs;
    for (std::size_t k = 0; k < std::min(batch_hashes.size(), vectors->size()); ++k) {
      pairs.emplace_back(batch_hashes[k], (*vectors)[k]);
      computed[batch_hashes[k]] = std::move((*vectors)[k]);
    }
    return analytics_db::save_embeddings(conn, date, pairs, deps.time());
  };

  const std::size_t batches = (missing.size() + kEmbedBatch - 1) / kEmbedBatch;
  for (std::size_t i = 0; i < batches; ++i) {
    deps.cancel.throw_if_cancelled();
    const std::size_t from = i * kEmbedBatch, to = std::min(missing.size(), from + kEmbedBatch);
    // Texts are embedded in order of first need, so this step's are in the next calls.
    auto needs_call = [&] {
      for (std::size_t k = from; k < to; ++k)
        if (!computed.contains(hashes[missing[k]])) return next < firsts.size();
      return false;
    };
    while (needs_call()) {
      if (auto r = embed_next(); !r) return r;
      deps.cancel.throw_if_cancelled();
    }
    for (std::size_t k = from; k < to; ++k) {
      auto it = computed.find(hashes[missing[k]]);
      if (it != computed.end()) slots[missing[k]] = it->second;
    }
    const auto pct = static_cast<uint8_t>(std::min<std::size_t>(100, 10 + 40 * (i + 1) / batches));
    progress.step(pct, fmt::format("Vectorizing: batch {}/{}\u2026", i + 1, batches));
  }
  return {};
}

// The day result in one transaction: blocks (which get their row ids), the clusters' block ids,
// clusters, metrics and hourly rows.
Res<void> save_day(sqlite::Connection& conn, std::string_view date, std::vector<types::ActivityBlock>& blocks,
                   std::vector<types::TopicCluster>& clusters, const metrics::DayMetrics& day,
                   const std::vector<types::HeatmapCell>& hours, int64_t computed_at) {
  return sqlite::in_write_transaction(conn, "save_day_analysis", [&]() -> Res<void> {
    if (auto r = analytics_db::save_blocks(conn, date, blocks); !r) return r;
    for (auto& c : clusters) {
      c.block_ids.clear();
      for (const auto& b : blocks)
        if (b.cluster_id == c.id) c.block_ids.push_back(b.id);
    }
    if (auto r = analytics_db::save_clusters(conn, date, clusters); !r) return r;
    if (auto r = analytics_db::save_daily_metrics(conn, date, day.metrics, day.deep_work, computed_at); !r) return r;
    return analytics_db::save_hourly_productivity(conn, date, hours);
  });
}

}  // namespace

const sqlite::KeySource& Deps::key_source() const { return keys ? *keys : db_key::default_source(); }

Res<DailyAnalytics> run_phase1(const Deps& deps, std::string_view date, const AppCategoriesConfig& categories,
                               const ProgressSender& sender) {
  const CancellationToken& cancel = deps.cancel;
  Progress progress(sender, cancel);
  log::info(kTarget, "[phase1] Loading records for {}", date);
  progress.step(2, "Loading records\u2026");
  std::vector<OcrRecord> records;
  {
    auto rconn = records_db::open_db(deps.data_dir, deps.key_source());
    if (!rconn) return unexpected(std::move(rconn).error());
    auto loaded = records_db::load_records_for_date(*rconn, date, false);
    if (!loaded) return unexpected(std::move(loaded).error());
    records = std::move(*loaded);
  }
  if (records.empty()) {
    log::warn(kTarget, "[phase1] No records for {}", date);
    return fail(fmt::format("No records for {}", date));
  }
  log::info(kTarget, "[phase1] Loaded {} records", records.size());
  log::info(kTarget, "[phase1] Opening analytics DB");
  auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
  if (!conn) return unexpected(std::move(conn).error());
  if (auto c = analytics_db::cleanup_old_embeddings(*conn, deps.time()); !c)
    log::warn(kTarget, "[phase1] Failed to clean up embeddings: {}", c.error().to_string());

  int64_t newest = records.front().timestamp;
  for (const auto& r : records) newest = std::max(newest, r.timestamp);
  if (analytics_db::is_cache_valid(*conn, date, newest)) {
    log::info(kTarget, "[phase1] Cache is up to date \u2014 loading from DB");
    progress.step(100, "Loaded from cache");
    auto stored = analytics_db::load_daily_analytics(*conn, date);
    if (!stored) return unexpected(std::move(stored).error());
    if (*stored) return std::move(**stored);
  }

  log::info(kTarget, "[phase1] Preparing texts for vectorization");
  progress.step(5, "Preparing texts\u2026");
  std::vector<std::string> texts, hashes;
  texts.reserve(records.size());
  hashes.reserve(records.size());
  for (const auto& r : records) {
    texts.push_back(embeddings::make_embedding_text(r.window_title, r.app));
    hashes.push_back(sha256_hex(texts.back()));
  }
  log::info(kTarget, "[phase1] Checking embedding cache in DB");
  auto cached = analytics_db::get_cached_embeddings(*conn, date);
  if (!cached) return unexpected(std::move(cached).error());
  std::vector<std::vector<float>> slots(records.size());
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto it = cached->find(hashes[i]);
    if (it != cached->end())
      slots[i] = it->second;
    else
      missing.push_back(i);
  }
  cached->clear();
  log::info(kTarget, "[phase1] Embeddings in cache: {}, need to compute: {}", records.size() - missing.size(),
            missing.size());
  if (!missing.empty()) {
    if (auto r = embed_missing(deps, *conn, date, texts, hashes, missing, slots, progress); !r)
      return unexpected(std::move(r).error());
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].empty()) continue;
    log::warn(kTarget, "Missing embedding for record {}, using zero vector", i);
    slots[i].assign(kVectorDim, 0.0f);
  }

  log::info(kTarget, "[phase1] Computing adaptive similarity threshold");
  progress.step(52, "Segmenting\u2026");
  const float sim_threshold = embeddings::compute_adaptive_threshold(slots, kSimPercentile);
  log::info(kTarget, "[phase1] adaptive sim_threshold = {:.3f}", sim_threshold);
  auto keyboard = analytics_db::get_keyboard_windows(*conn, date);
  const std::vector<analytics_db::KeyboardWindow> windows = keyboard ? std::move(*keyboard)
                                                                     : std::vector<analytics_db::KeyboardWindow>{};
  log::info(kTarget, "[phase1] Keyboard windows: {}", windows.size());

  log::info(kTarget, "[phase1] Segmenting activities");
  auto blocks = segmentation::segment(records, slots, categories, kMaxGapSec, windows, sim_threshold, date);
  log::info(kTarget, "[phase1] Blocks after segmentation: {}, merging micro-blocks", blocks.size());
  blocks = segmentation::merge_micro_blocks(std::move(blocks));
  log::info(kTarget, "[phase1] Blocks after merge: {}", blocks.size());
  progress.step(65, "Clustering\u2026");

  log::info(kTarget, "[phase1] Clustering blocks");
  const float cluster_threshold = clustering::cluster_threshold(blocks);
  log::info(kTarget, "[phase1] adaptive cluster_threshold = {:.3f}", cluster_threshold);
  auto clusters = clustering::cluster_blocks(blocks, kClusterSpanSec, date, cluster_threshold);
  log::info(kTarget, "[phase1] Clusters: {}, computing metrics", clusters.size());
  progress.step(75, "Computing metrics\u2026");

  metrics::DayMetrics day = metrics::compute_daily_metrics(blocks, clusters, date);
  std::set<int64_t> deep;
  for (const auto& s : day.deep_work) deep.insert(s.cluster_id);
  const auto hours = phase3::compute_hourly_from_blocks(blocks, deep, date, categories.non_work_categories);

  cancel.throw_if_cancelled();
  if (auto r = save_day(*conn, date, blocks, clusters, day, hours, newest); !r) return unexpected(std::move(r).error());
  log::info(kTarget, "[phase1] Analysis complete. total_sec={}, switches={}", day.metrics.total_sec,
            day.metrics.app_switches);
  progress.last(100, "Done");
  return DailyAnalytics{std::move(day.metrics), std::move(clusters), std::move(blocks), std::move(day.deep_work)};
}

}  // namespace app_lib::analytics::phase1
