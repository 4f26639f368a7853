#include "analytics/hourly/pipeline.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "account/db_key_source.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/embedding/engine.h"
#include "analytics/hourly/duration.h"
#include "analytics/hourly/kmeans.h"
#include "analytics/hourly/raw_clusters.h"
#include "analytics/hourly/stages.h"
#include "analytics/llm/collect_json.h"
#include "analytics/llm/config.h"
#include "analytics/llm/reply_text.h"
#include "apps/app_categories.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "json/json.h"
#include "models/model_setup.h"
#include "settings/settings_file.h"

namespace app_lib::analytics::hourly::pipeline {

namespace {

constexpr std::string_view kTarget = kPipelineLogTarget;
constexpr int64_t kSparseKeyframes = 5;

void offer(const std::optional<ProgressSender>& progress, uint8_t pct, std::string_view message) {
  if (progress) (void)progress->try_send(AnalyticsProgress{pct, std::string(message)});
}

constexpr std::string_view kNoModelReason =
    "no language model is set up \u2014 sign in or set your own endpoint under Settings \u2192 LLM";
constexpr std::string_view kNoEmbeddingReason =
    "the local embedding model is not set up yet \u2014 the hour is analysed once it is";
constexpr std::string_view kNoActivitiesReason = "the model's answer listed no activities \u2014 retry";
constexpr std::string_view kPanicReason = "the analysis stopped on an internal error \u2014 retry";

double round2(double v) { return std::round(v * 100.0) / 100.0; }

double number_or_zero(const json::Value& v, std::string_view key) {
  const json::Value* n = v.find(key);
  return n && n->is_number() ? *n->as_f64() : 0.0;
}

// The hour's active seconds: one capture counts the gap cap; more the smaller of their span and
// the capped gaps plus the capped median for the last capture.
int64_t hour_active_sec(const std::vector<HourRecord>& records, int64_t gap_cap, int64_t median_gap) {
  std::vector<int64_t> ts;
  for (const auto& r : records) ts.push_back(r.timestamp);
  std::sort(ts.begin(), ts.end());
  const int64_t capped = duration::capped_active_sec(ts, gap_cap, median_gap);
  return ts.size() >= 2 ? std::min(ts.back() - ts.front(), capped) : capped;
}

}  // namespace

void scale_activities(std::vector<json::Value>& activities, int64_t active_sec, std::string_view date, uint32_t hour) {
  double anchor_sec = 0.0;
  for (const auto& a : activities) anchor_sec += number_or_zero(a, "est_total_min") * 60.0;
  if (active_sec < 1 || anchor_sec <= 0.0) return;
  const double raw = static_cast<double>(active_sec) / anchor_sec;
  const double factor = std::min(raw, 2.0);
  log::info(kTarget, "[hourly] {} h={:02} norm: anchors {:.1f}s \u2192 hour_active {}s (\u00d7{:.2f}{})", date, hour,
            anchor_sec, active_sec, factor,
            raw > 2.0   ? ", capped"
            : raw < 1.0 ? ", down"
                        : "");
  for (auto& a : activities) a["est_total_min"] = json::Value(round2(factor * number_or_zero(a, "est_total_min")));
}

namespace {

std::vector<HourlyAnchor> build_anchors(const std::vector<json::Value>& activities,
                                        const std::vector<RawCluster>& clusters, const AppCategoriesConfig& categories,
                                        std::string_view date, uint32_t hour) {
  std::vector<HourlyAnchor> out;
  for (const auto& a : activities) {
    HourlyAnchor anchor;
    anchor.date = std::string(date);
    anchor.hour = hour;
    anchor.rank = static_cast<int32_t>(out.size() + 1);
    const json::Value* label = a.find("activity_label");
    const json::Value* summary = a.find("activity_summary");
    anchor.activity_label = label && label->is_string() ? llm::reply_text(label->get_string(), llm::kMaxLabelChars)
                                                        : "Activity";
    anchor.activity_summary = summary && summary->is_string()
                                  ? llm::reply_text(summary->get_string(), llm::kMaxSummaryChars)
                                  : "";
    anchor.duration_min = number_or_zero(a, "est_total_min");
    const json::Value* ids = a.find("source_cluster_ids");
    anchor.source_cluster_ids = ids ? collect_json_i64s(*ids) : std::vector<int64_t>{};

    std::map<std::string, uint64_t> weights;
    bool found = false;
    for (int64_t id : anchor.source_cluster_ids) {
      auto c = std::find_if(clusters.begin(), clusters.end(), [&](const RawCluster& rc) {
        return id >= 0 && rc.cluster_id == static_cast<uint64_t>(id);
      });
      if (c == clusters.end()) continue;
      anchor.first_seen_ts = found ? std::min(anchor.first_seen_ts, c->first_ts) : c->first_ts;
      anchor.last_seen_ts = found ? std::max(anchor.last_seen_ts, c->last_ts) : c->last_ts;
      found = true;
      for (const auto& app : c->top_apps) weights[app] += c->size;
    }
    std::vector<std::pair<std::string, uint64_t>> ranked(weights.begin(), weights.end());
    // Heavier first; equal weights in byte order (the map's), so a recomputed hour is the same.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ranked.size()); ++i)
      anchor.top_apps.push_back(ranked[i].first);
    anchor.top_app = anchor.top_apps.empty() ? "" : anchor.top_apps.front();
    anchor.top_app_category = anchor.top_app.empty() ? "other"
                                                     : app_categories::get_category(categories, anchor.top_app);
    out.push_back(std::move(anchor));
  }
  return out;
}

Res<void> save(const Deps& deps, const HourlySlot& slot) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
  if (!conn) return unexpected(conn.error());
  return analytics_db::save_hourly_slot(*conn, slot, deps.time());
}

// Stores the hour's failure (an error slot, unless a result is already stored) and answers the
// error the caller logs: the reason with the raw error as its cause.
Error store_failure(const Deps& deps, HourlySlot slot, HourFailure failure, Error raw) {
  slot.status = SlotStatus::error;
  slot.active_min = 0.0;
  slot.anchors.clear();
  const auto effect = failure.service_missing || !deps.count_failure ? analytics_db::AttemptEffect::not_counted
                                                                     : analytics_db::AttemptEffect::failed;
  auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
  if (!conn) return conn.error();
  auto saved = analytics_db::save_failed_slot(*conn, slot, deps.time(), effect, failure.reason);
  if (!saved) return saved.error();
  if (!*saved)
    log::info(kTarget, "[hourly] {} h={:02}: kept the stored result after a failed run", slot.date, slot.hour);
  std::string reason = failure.reason;
  return Error(std::move(failure), std::move(reason), std::move(raw));
}

}  // namespace

std::string failure_reason(const llm::LlmError& e) {
  if (e.is<llm::LlmError::MissingApiKey>() || e.is<llm::LlmError::NotAuthenticated>())
    return std::string(kNoModelReason);
  if (e.is<llm::LlmError::Parse>()) return "the model's answer could not be read \u2014 retry";
  std::optional<std::uint16_t> status;
  if (const auto* api = e.get_if<llm::LlmError::ApiError>()) status = api->status;
  if (const auto* t = e.get_if<llm::LlmError::Transient>()) status = t->status;
  if (!status) return "the endpoint could not be reached \u2014 it is tried again later";
  if (*status == 401 || *status == 403)
    return "the endpoint refused the API key \u2014 check it under Settings \u2192 LLM";
  if (*status == 404) return "the endpoint does not know this address or model \u2014 check Settings \u2192 LLM";
  if (*status == 429) return "the endpoint is limiting requests \u2014 it is tried again later";
  return fmt::format("the endpoint answered with an error (HTTP {}) \u2014 it is tried again later", *status);
}

std::string failure_text(const Error& e) {
  if (const auto* f = e.find<HourFailure>()) return f->reason;
  return e.to_string();
}

namespace {

HourFailure llm_failure(const llm::LlmError& e) {
  return {failure_reason(e), e.is<llm::LlmError::MissingApiKey>() || e.is<llm::LlmError::NotAuthenticated>()};
}

}  // namespace

const sqlite::KeySource& Deps::key_source() const { return keys ? *keys : db_key::default_source(); }

ClusterRange cluster_range(std::size_t n) {
  if (n <= 5) return {2, 2, 1};
  if (n <= 9) return {2, 3, 2};
  if (n <= 19) return {2, 5, 3};
  if (n <= 39) return {2, std::min<std::size_t>(n / 3, 8), 3};
  return {8, 15, 3};
}

Res<HourlySlot> save_terminal_slot(const Deps& deps, std::string_view date, uint32_t hour, SlotStatus status,
                                   int64_t n_records, std::optional<int32_t> k, std::optional<double> silhouette,
                                   std::optional<int32_t> gap_cap_sec) {
  HourlySlot slot{std::string(date), hour, status, n_records, k, silhouette, gap_cap_sec, 0.0, {}};
  if (auto r = save(deps, slot); !r) return unexpected(r.error());
  return slot;
}

namespace {

// Stage A describes each significant cluster, stage B aggregates the descriptions into the hour's
// activities. A failure of either is stored with the slot (`failed`) before it is answered.
Res<std::vector<json::Value>> describe_hour(const Deps& deps, const llm::config::LlmConfig& config,
                                            const std::vector<const RawCluster*>& significant, ClusterMinutes& minutes,
                                            const HourlySlot& failed, const std::optional<ProgressSender>& progress) {
  const CancellationToken& cancel = deps.cancel;
  offer(progress, 55, "Stage A \u2014 describing clusters\u2026");
  std::vector<json::Value> descriptions;
  std::optional<llm::LlmError> last_failure;
  std::size_t described = 0;
  for (const RawCluster* c : significant) {
    cancel.throw_if_cancelled();
    std::optional<llm::LlmError> why;
    descriptions.push_back(stage_a::describe_cluster(config, *c, minutes, deps.llm, &why));
    if (!why) {
      ++described;
      continue;
    }
    // An endpoint that is down or refuses the key answers every cluster alike: each further call
    // would only wait through the same retries.
    if (!why->is<llm::LlmError::Parse>()) {
      cancel.throw_if_cancelled();
      return unexpected(store_failure(deps, failed, llm_failure(*why),
                                      Error(*why, fmt::format("Stage A failed: {}", why->to_string()))));
    }
    last_failure = std::move(why);
  }
  if (described == 0 && last_failure) {
    cancel.throw_if_cancelled();
    return unexpected(
        store_failure(deps, failed, llm_failure(*last_failure),
                      Error(*last_failure, "Stage A failed for every cluster: " + last_failure->to_string())));
  }
  offer(progress, 85, "Stage B \u2014 aggregating anchors\u2026");
  cancel.throw_if_cancelled();

  auto reply = llm::api::call_json(config, "stage_b", stage_b::kSystemPrompt, stage_b::payload_stage_b(descriptions),
                                   stage_b::call_options(), deps.llm);
  if (!reply) {
    const std::string text = reply.error().to_string();
    log::warn(kTarget, "[hourly] Stage B failed: {}", text);
    cancel.throw_if_cancelled();
    return unexpected(store_failure(deps, failed, llm_failure(reply.error()),
                                    Error(reply.error(), fmt::format("Stage B failed: {}", text))));
  }
  std::vector<json::Value> activities = stage_b::take_activities(*reply);
  if (activities.empty()) {
    const std::string text = json::to_text(*reply);
    log::warn(kTarget, "[hourly] Stage B reply has no activities: {}", text_util::first_chars(text, 300));
    cancel.throw_if_cancelled();
    return unexpected(store_failure(deps, failed, {std::string(kNoActivitiesReason), false},
                                    Error("Stage B reply has no activities")));
  }
  return activities;
}

}  // namespace

Res<HourResult> run_hour_pipeline(const Deps& deps, std::string_view date, uint32_t hour,
                                  const std::optional<ProgressSender>& progress) {
  const CancellationToken& cancel = deps.cancel;
  log::info(kTarget, "[hourly] {} h={:02} start", date, hour);
  offer(progress, 2, "Loading records\u2026");
  auto loaded = load_hour_records(deps.data_dir, deps.key_source(), date, hour);
  if (!loaded) return unexpected(loaded.error());
  const std::vector<HourRecord>& records = *loaded;
  const auto v = static_cast<int64_t>(records.size());
  cancel.throw_if_cancelled();
  if (records.empty()) {
    auto slot = save_terminal_slot(deps, date, hour, SlotStatus::empty, 0, {}, {}, {});
    if (!slot) return unexpected(slot.error());
    return HourResult{std::move(*slot), {}};
  }
  auto keyframes = count_hour_keyframes(deps.data_dir, deps.key_source(), date, hour);
  if (!keyframes) return unexpected(keyframes.error());
  if (*keyframes <= kSparseKeyframes) {
    log::info(kTarget, "[hourly] {} h={:02} sparse ({} keyframes <= {}, {} total records), skipping analysis", date,
              hour, *keyframes, kSparseKeyframes, v);
    cancel.throw_if_cancelled();
    auto slot = save_terminal_slot(deps, date, hour, SlotStatus::sparse, v, {}, {}, {});
    if (!slot) return unexpected(slot.error());
    return HourResult{std::move(*slot), {}};
  }

  // A missing service is known before any work: the hour waits for it without using an attempt.
  HourlySlot failed{std::string(date), hour, SlotStatus::error, v, {}, {}, {}, 0.0, {}};
  auto config = llm::config::LlmConfig::resolve(deps.llm);
  if (!config) {
    const llm::LlmError& e = config.error();
    cancel.throw_if_cancelled();
    if (e.is<llm::LlmError::MissingApiKey>() || e.is<llm::LlmError::NotAuthenticated>()) {
      log::warn(kTarget, "[hourly] {} h={:02}: no BYOK key and not authenticated \u2014 slot saved as NoLlm", date,
                hour);
      HourlySlot slot{std::string(date), hour, SlotStatus::no_llm, v, {}, {}, {}, 0.0, {}};
      auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
      if (!conn) return unexpected(conn.error());
      if (auto r = analytics_db::save_hourly_slot(*conn, slot, deps.time(), analytics_db::AttemptEffect::not_counted,
                                                  kNoModelReason);
          !r)
        return unexpected(r.error());
      return HourResult{std::move(slot), {}};
    }
    log::warn(kTarget, "[hourly] {} h={:02}: model configuration failed: {}", date, hour, e.to_string());
    return unexpected(store_failure(deps, failed, llm_failure(e), Error(e, e.to_string())));
  }

  phase1::embeddings::EmbedderFactory factory = deps.embedder;
  if (!factory) {
    const auto model = model_setup::model_dir(deps.data_dir);
    if (!model_setup::is_model_cached(model)) {
      log::info(kTarget, "[hourly] {} h={:02}: the embedding model is not set up ({}), waiting for it", date, hour,
                model.string());
      cancel.throw_if_cancelled();
      return unexpected(store_failure(deps, failed, {std::string(kNoEmbeddingReason), true},
                                      Error(fmt::format("embedding model missing: {}", model.string()))));
    }
    const auto threads = storage::load_settings().embedding_threads.value_or(0);
    factory = phase1::embeddings::model_embedder(deps.data_dir, threads);
  }
  factory = phase1::embeddings::kept_embedder(std::move(factory));

  std::vector<int64_t> timestamps;
  for (const auto& r : records) timestamps.push_back(r.timestamp);
  const int64_t median_gap = duration::median_gap_sec(timestamps);
  const int64_t gap_cap = duration::gap_cap_sec(median_gap);
  offer(progress, 10, "Embedding\u2026");
  auto embeddings = embed_hour_records(factory, records, cancel);
  if (!embeddings) return unexpected(embeddings.error());
  OcrIndexInputs ocr = ocr_index_inputs(records, *embeddings);
  offer(progress, 40, "Clustering\u2026");
  cancel.throw_if_cancelled();

  const ClusterRange range = cluster_range(records.size());
  const kmeans::KMeansResult km = kmeans::adaptive_kmeans(*embeddings, range.kmin, range.kmax);
  const std::vector<RawCluster> clusters = build_raw_clusters(records, *embeddings, km.labels, km.centroids, km.k,
                                                              gap_cap, median_gap);
  std::vector<const RawCluster*> significant;
  for (const auto& c : clusters)
    if (c.size >= range.min_size) significant.push_back(&c);
  log::info(kTarget, "[hourly] {} h={:02} n={} k={} sil={:.3f} significant={}", date, hour, v, km.k, km.silhouette,
            significant.size());
  const std::optional<int32_t> k = static_cast<int32_t>(km.k);
  const std::optional<double> sil = static_cast<double>(km.silhouette);
  const std::optional<int32_t> cap = static_cast<int32_t>(std::min<int64_t>(gap_cap, INT32_MAX));

  auto terminal = [&](SlotStatus status) -> Res<HourResult> {
    cancel.throw_if_cancelled();
    auto slot = save_terminal_slot(deps, date, hour, status, v, k, sil, cap);
    if (!slot) return unexpected(slot.error());
    return HourResult{std::move(*slot), std::move(ocr)};
  };
  if (significant.empty()) return terminal(SlotStatus::no_llm);
  failed.k = k;
  failed.silhouette = sil;
  failed.gap_cap_sec = cap;

  ClusterMinutes minutes;
  auto described_hour = describe_hour(deps, *config, significant, minutes, failed, progress);
  if (!described_hour) return unexpected(described_hour.error());
  std::vector<json::Value> activities = std::move(*described_hour);
  stage_b::recalc_est_total_min(activities, minutes);
  scale_activities(activities, hour_active_sec(records, gap_cap, median_gap), date, hour);

  const auto categories = app_categories::load_categories_config(deps.data_dir);
  HourlySlot slot{std::string(date),
                  hour,
                  SlotStatus::ok,
                  v,
                  k,
                  sil,
                  cap,
                  0.0,
                  build_anchors(activities, clusters, categories, date, hour)};
  for (const auto& a : slot.anchors) slot.active_min += a.duration_min;
  cancel.throw_if_cancelled();
  if (auto r = save(deps, slot); !r) return unexpected(r.error());
  offer(progress, 100, "Done");
  log::info(kTarget, "[hourly] {} h={:02} saved, anchors={}", date, hour, slot.anchors.size());
  return HourResult{std::move(slot), std::move(ocr), std::move(factory)};
}

Res<HourResult> run_hour(const Deps& deps, std::string_view date, uint32_t hour) {
  return run_hour_pipeline(deps, date, hour, std::nullopt);
}

Res<void> record_panic_failure(const Deps& deps, std::string_view date, uint32_t hour) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
  if (!conn) return unexpected(conn.error());
  HourlySlot slot{std::string(date), hour, SlotStatus::error, 0, {}, {}, {}, 0.0, {}};
  auto saved = analytics_db::save_failed_slot(*conn, slot, deps.time(), analytics_db::AttemptEffect::failed,
                                              kPanicReason);
  if (!saved) return unexpected(std::move(saved).error());
  return {};
}

void forward_progress(runtime::Receiver<AnalyticsProgress>& steps,
                      const std::function<void(const std::string&)>& send) {
  while (true) {
    auto step = steps.recv();
    if (!step) return;
    send(step->write_json());
  }
}

Result<std::string, std::string> analyze_hour(const Deps& deps, std::string_view date, uint32_t hour,
                                              const std::function<void(const std::string&)>& send, const Clock& clock) {
  using R = Result<std::string, std::string>;
  if (hour > 23) return R(Unexpected<std::string>{"Invalid hour"});
  auto day = local_time::parse_day(date);
  if (!day) return R(Unexpected<std::string>{"Invalid date"});
  const int64_t now = clock.unix_seconds();
  const std::string today = local_time::day(now);
  if (date > today) return R(Unexpected<std::string>{"Cannot recompute a future date"});
  if (date == today && static_cast<int>(hour) >= std::stoi(local_time::format(now, "%H")))
    return R(Unexpected<std::string>{"This hour is not finished yet"});

  auto [sender, receiver] = runtime::make_channel<AnalyticsProgress>(kProgressCapacity);
  auto forwarder = runtime::spawn([rx = std::move(receiver), send]() mutable { forward_progress(rx, send); },
                                  {.name = "analyze_hour-progress", .parent = deps.cancel});
  Res<HourResult> result = unexpected(Error());
  std::optional<std::string> panicked;
  {
    std::optional<ProgressSender> progress(std::move(sender));
    try {
      result = run_hour_pipeline(deps, date, hour, progress);
    } catch (const TaskCancelled&) {
      progress.reset();
      (void)forwarder.join();
      throw;
    } catch (...) {
      panicked = runtime::panic_message(std::current_exception());
    }
  }  // the last sender goes: the forwarder drains what is left and ends
  (void)forwarder.join();
  if (panicked) {
    log::error(kTarget, "[hourly] {} h={:02} panicked: {}", date, hour, *panicked);
    if (auto r = record_panic_failure(deps, date, hour); !r)
      log::warn(kTarget, "[hourly] {} h={:02}: storing the error slot failed: {}", date, hour, r.error().to_string());
    return R(Unexpected<std::string>{fmt::format("analyze_hour panicked: {}", *panicked)});
  }
  if (!result) return R(Unexpected<std::string>{failure_text(result.error())});
  return json::to_text(result->slot);
}

}  // namespace app_lib::analytics::hourly::pipeline
