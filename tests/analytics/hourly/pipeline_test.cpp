// The hourly pipeline end to end: records in a temporary encrypted records.db, the fake embedder,
// the fake LLM endpoint answering per system prompt, slots read back from analytics.db.
#include "analytics/hourly/pipeline.h"

#include <gtest/gtest.h>

#include <mutex>

#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/hourly/advisor_text.h"
#include "analytics/hourly/hour_data.h"
#include "analytics/hourly/stages.h"
#include "analytics/llm/config.h"
#include "base/clock.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "json/json.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/fake_embedder.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace hourly_pipeline_test {
namespace {

using namespace app_lib;
namespace hourly = analytics::hourly;
namespace pl = analytics::hourly::pipeline;
using hourly::SlotStatus;
using test_support::Answer;
using test_support::ScopedEnv;
namespace cfg = analytics::llm::config;

constexpr const char* kDate = "2025-03-02";
constexpr int64_t kDay = 1'740'873'600;  // 2025-03-02T00:00:00Z

// Vectors in the records' order: five tight pairs, the pairs orthogonal to each other.
class PairsEmbedder final : public analytics::phase1::embeddings::TextEmbedder {
 public:
  Res<std::vector<std::vector<float>>> embed_batch(const std::vector<std::string>& texts) override {
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::vector<float> v(10, 0.0f);
      v[i % 5] = 1.0f;
      v[5 + i % 5] = i < 5 ? 0.05f : -0.05f;
      out.push_back(v);
    }
    return out;
  }
};

// The slot as returned: anchor ids are 0 until the database assigns them.
hourly::HourlySlot without_ids(hourly::HourlySlot s) {
  for (auto& a : s.anchors) a.id = 0;
  return s;
}

std::string user_of(const test_support::Received& r) {
  auto body = *json::parse_value(r.body);
  return body.find("messages")->get_array()[1].find("content")->get_string();
}

class HourlyPipeline : public ::testing::Test {
 protected:
  HourlyPipeline() {
    deps.data_dir = home / "data";
    deps.keys = &key_source;
    deps.embedder = test_support::FakeEmbedder::factory(embedder);
    deps.llm.secrets = &keychain.deps;
    deps.llm.net.clock = &llm_clock;
    deps.clock = &clock;
    own_endpoint();
    backend.set_responder("/chat/completions", [this](const test_support::Received& r) { return answer(r); });
  }

  void own_endpoint(bool with_url = true) {
    key_env.emplace(cfg::kEnvKey, "k-test");
    url_env.emplace(cfg::kEnvUrl, with_url ? std::optional(backend.url()) : std::nullopt);
    model_env.emplace(cfg::kEnvModel, "m-test");
  }
  void no_own_endpoint() {
    key_env.emplace(cfg::kEnvKey, std::nullopt);
    url_env.emplace(cfg::kEnvUrl, std::nullopt);
    model_env.emplace(cfg::kEnvModel, std::nullopt);
  }

  // Stage A: "Label C{id}" echoing `echo_id` when set; stage B: the scripted reply or one activity
  // per described cluster.
  Answer answer(const test_support::Received& r) {
    std::lock_guard l(mu);
    const std::string system = test_support::replies::system_prompt_of(r);
    if (system == hourly::stage_a::kSystemPrompt) {
      auto payload = *json::parse_value(user_of(r));
      const int64_t id = *payload.find("cluster")->find("cluster_id")->as_i64();
      ++stage_a_calls;
      if (stage_a_reply) return Answer::json(200, test_support::replies::chat_completion(*stage_a_reply));
      json::Value reply(json::Object{{"activity_label", json::Value("Label C" + std::to_string(id))},
                                     {"activity_summary", json::Value("Did things")},
                                     {"cluster_id", json::Value(echo_id.value_or(id))}});
      return Answer::json(200, test_support::replies::chat_completion(json::to_text(reply)));
    }
    if (system == hourly::stage_b::kSystemPrompt) {
      stage_b_requests.push_back(user_of(r));
      if (stage_b_status != 200) return Answer::json(stage_b_status, R"({"error":"bad"})");
      return Answer::json(200, test_support::replies::chat_completion(stage_b_reply));
    }
    return Answer::json(404, "{}");
  }

  // n records one every `step` seconds from the hour's start; the first `keyframes` are keyframes
  // (the rest heartbeats). Texts cycle over `topics`.
  void add_records(uint32_t hour, int n, int keyframes, int step = 5,
                   std::vector<std::string> topics = {"budget report quarterly figures", "terminal build server logs",
                                                      "chat deployment schedule team"}) {
    auto conn = records_db::open_db(deps.data_dir, key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    const std::vector<std::string> apps = {"Editor", "Terminal", "Chat"};
    for (int i = 0; i < n; ++i) {
      const int64_t ts = kDay + hour * 3600 + i * step;
      const std::string dt = local_time::format(ts, "%Y-%m-%dT%H:%M:%S");
      const std::size_t t = static_cast<std::size_t>(i) % topics.size();
      if (i < keyframes) {
        OcrRecord r;
        r.timestamp = ts;
        r.datetime = dt;
        r.app = apps[t % apps.size()];
        r.window_title = topics[t];
        r.ocr_text = topics[t] + " details";
        r.screen_hash = static_cast<uint64_t>(i);
        ASSERT_TRUE(records_db::insert_keyframe(*conn, r));
      } else {
        ASSERT_TRUE(records_db::insert_heartbeat(*conn, ts, dt, apps[t % apps.size()], topics[t], 1));
      }
    }
  }

  std::optional<hourly::HourlySlot> stored(uint32_t hour) {
    auto conn = analytics_db::open_db(deps.data_dir, key_source);
    if (!conn) return std::nullopt;
    return *analytics_db::load_hourly_slot(*conn, kDate, hour);
  }
  int64_t attempts(uint32_t hour) {
    auto conn = analytics_db::open_db(deps.data_dir, key_source);
    return analytics_db::hour_attempt_count(*conn, kDate, hour);
  }

  test_support::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  std::optional<ScopedEnv> key_env, url_env, model_env;
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::TestKeychain keychain;
  test_support::FakeBackend backend;
  VirtualClock llm_clock{VirtualClock::Options{.auto_advance = true}};
  VirtualClock clock{VirtualClock::Options{(kDay + 86400) * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  pl::Deps deps;

  std::mutex mu;
  std::optional<int64_t> echo_id;
  std::optional<std::string> stage_a_reply;
  int stage_a_calls = 0;
  int stage_b_status = 200;
  std::string stage_b_reply = R"({"activities":[{"activity_label":"Reviewing the budget","activity_summary":"S.",)"
                              R"("source_cluster_ids":[0,1],"est_total_min":1}]})";
  std::vector<std::string> stage_b_requests;
};

}  // namespace

TEST(HourlyPipelineRules, ClusterRangesByRecordCount) {
  struct Case {
    std::size_t n;
    pl::ClusterRange r;
  };
  const Case cases[] = {{5, {2, 2, 1}},  {6, {2, 3, 2}},  {9, {2, 3, 2}},  {10, {2, 5, 3}}, {19, {2, 5, 3}},
                        {20, {2, 6, 3}}, {23, {2, 7, 3}}, {24, {2, 8, 3}}, {39, {2, 8, 3}}, {40, {8, 15, 3}}};
  for (const auto& c : cases) EXPECT_EQ(pl::cluster_range(c.n), c.r) << c.n;
}

TEST(HourlyPipelineRules, ActivitiesScaleToTheHour) {
  struct Case {
    int64_t active;
    std::vector<double> minutes;
    std::vector<double> scaled;
    std::string line;  // empty: nothing logged
  };
  const Case cases[] = {
      {3000, {10.0, 20.0 / 3}, {20.0, 13.33}, "norm: anchors 1000.0s \u2192 hour_active 3000s (\u00d72.00, capped)"},
      {1800, {45.0, 15.0}, {22.5, 7.5}, "norm: anchors 3600.0s \u2192 hour_active 1800s (\u00d70.50, down)"},
      {1500, {10.0, 20.0 / 3}, {15.0, 10.0}, "norm: anchors 1000.0s \u2192 hour_active 1500s (\u00d71.50)"},
      {0, {10.0}, {10.0}, ""},
      {600, {0.0}, {0.0}, ""},
  };
  for (const auto& c : cases) {
    log::Capture logs;
    std::vector<json::Value> acts;
    for (double m : c.minutes) acts.push_back(json::Value(json::Object{{"est_total_min", json::Value(m)}}));
    pl::scale_activities(acts, c.active, kDate, 9);
    for (std::size_t i = 0; i < acts.size(); ++i)
      EXPECT_DOUBLE_EQ(*acts[i].find("est_total_min")->as_f64(), c.scaled[i]) << c.active;
    if (c.line.empty())
      EXPECT_TRUE(logs.find(log::Level::info, "norm:").empty());
    else
      EXPECT_TRUE(logs.contains(log::Level::info, std::string("[hourly] 2025-03-02 h=09 ") + c.line,
                                hourly::kPipelineLogTarget))
          << c.line;
  }
}

TEST_F(HourlyPipeline, EmptyAndSparseHours) {
  auto empty = pl::run_hour(deps, kDate, 3);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(empty->slot, (hourly::HourlySlot{kDate, 3, SlotStatus::empty, 0, {}, {}, {}, 0.0, {}}));
  EXPECT_EQ(stored(3), empty->slot);

  // Five keyframes among twelve records: sparse, with every record counted and no figures.
  add_records(4, 12, 5);
  log::Capture logs;
  auto sparse = pl::run_hour(deps, kDate, 4);
  ASSERT_TRUE(sparse) << sparse.error().to_string();
  EXPECT_EQ(sparse->slot, (hourly::HourlySlot{kDate, 4, SlotStatus::sparse, 12, {}, {}, {}, 0.0, {}}));
  EXPECT_EQ(stored(4), sparse->slot);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[hourly] 2025-03-02 h=04 sparse (5 keyframes <= 5, 12 total records), skipping analysis"));
  EXPECT_EQ(embedder->opened, 0);

  // Six keyframes are analysed.
  add_records(5, 6, 6);
  auto six = pl::run_hour(deps, kDate, 5);
  ASSERT_TRUE(six) << six.error().to_string();
  EXPECT_EQ(six->slot.status, SlotStatus::ok);
  EXPECT_EQ(embedder->opened, 1);
}

TEST_F(HourlyPipeline, AnOkHourStoresRankedAnchors) {
  add_records(10, 24, 24);
  log::Capture logs;
  auto [tx, rx] = runtime::make_channel<pl::AnalyticsProgress>(pl::kProgressCapacity);
  auto r = pl::run_hour_pipeline(deps, kDate, 10, tx);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& slot = r->slot;
  EXPECT_EQ(slot.status, SlotStatus::ok);
  EXPECT_EQ(slot.n_records, 24);
  ASSERT_TRUE(slot.k && slot.silhouette && slot.gap_cap_sec);
  EXPECT_EQ(*slot.gap_cap_sec, 30);
  EXPECT_EQ(without_ids(*stored(10)), slot);
  ASSERT_EQ(slot.anchors.size(), 1u);
  const auto& a = slot.anchors[0];
  EXPECT_EQ(a.rank, 1);
  EXPECT_EQ(a.activity_label, "Reviewing the budget");
  EXPECT_EQ(a.source_cluster_ids, (std::vector<int64_t>{0, 1}));
  EXPECT_GT(a.duration_min, 0.0);
  EXPECT_DOUBLE_EQ(slot.active_min, a.duration_min);
  EXPECT_EQ(a.first_seen_ts >= kDay + 36000, true);
  EXPECT_FALSE(a.top_app.empty());
  EXPECT_EQ(r->ocr.records.size(), 24u);
  EXPECT_EQ(r->ocr.embeddings.size(), 24u);

  std::vector<int> pcts;
  while (auto step = rx.try_recv()) pcts.push_back(step->pct);
  EXPECT_EQ(pcts, (std::vector<int>{2, 10, 40, 55, 85, 100}));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] 2025-03-02 h=10 start", hourly::kPipelineLogTarget));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] 2025-03-02 h=10 n=24 k=", hourly::kPipelineLogTarget));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] 2025-03-02 h=10 saved, anchors=1", hourly::kPipelineLogTarget));

  // The same hour again sends byte-identical requests.
  const auto first_requests = stage_b_requests;
  stage_b_requests.clear();
  ASSERT_TRUE(pl::run_hour(deps, kDate, 10));
  EXPECT_EQ(stage_b_requests, first_requests);
}

TEST(HourlyEmbedding, EachDistinctTextIsEmbeddedOnce) {
  auto state = std::make_shared<test_support::FakeEmbedder::State>();
  std::vector<pl::HourRecord> records;
  for (int i = 0; i < 12; ++i)
    records.push_back({"", i % 2 ? "Terminal" : "Editor", i % 3 ? "notes" : "build", i < 6 ? "text" : "", i});
  auto vectors = pl::embed_hour_records(test_support::FakeEmbedder::factory(state), records);
  ASSERT_TRUE(vectors) << vectors.error().to_string();
  ASSERT_EQ(vectors->size(), records.size());
  EXPECT_EQ(state->texts, 8);  // 2 apps x 2 titles x 2 texts, each once
  EXPECT_EQ(state->calls, 1);
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ((*vectors)[i], test_support::FakeEmbedder::vector_of(analytics::hourly::advisor_text::make_advisor_text(
                                 records[i].window_title, records[i].app, records[i].ocr_text)))
        << i;

  state->fail = true;
  EXPECT_FALSE(pl::embed_hour_records(test_support::FakeEmbedder::factory(state), records));
}

TEST_F(HourlyPipeline, AFullProgressChannelStillCompletes) {
  add_records(11, 9, 9);
  auto [tx, rx] = runtime::make_channel<pl::AnalyticsProgress>(1);
  auto r = pl::run_hour_pipeline(deps, kDate, 11, tx);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->slot.status, SlotStatus::ok);
  EXPECT_EQ(rx.try_recv()->pct, 2);
  EXPECT_FALSE(rx.try_recv());
}

TEST_F(HourlyPipeline, NoLlmWithoutSignificantClustersOrWithoutAnAccount) {
  // Ten records of ten texts in five tight pairs: five clusters of two, none of the minimum size 3.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("topic " + std::to_string(i));
  add_records(12, 10, 10, 5, ten);
  pl::Deps pairs = deps;
  pairs.embedder = [](const CancellationToken&) -> Res<std::unique_ptr<analytics::phase1::embeddings::TextEmbedder>> {
    return std::unique_ptr<analytics::phase1::embeddings::TextEmbedder>(std::make_unique<PairsEmbedder>());
  };
  auto none = pl::run_hour(pairs, kDate, 12);
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_EQ(none->slot.status, SlotStatus::no_llm);
  EXPECT_EQ(none->slot.n_records, 10);
  EXPECT_TRUE(none->slot.k && none->slot.silhouette && none->slot.gap_cap_sec);
  EXPECT_EQ(stored(12), none->slot);
  EXPECT_EQ(backend.count("/chat/completions"), 0u);

  add_records(13, 12, 12);
  for (bool key_without_url : {true, false}) {
    if (key_without_url)
      own_endpoint(false);  // MissingApiKey
    else
      no_own_endpoint();  // nobody signed in: NotAuthenticated
    log::Capture logs;
    auto r = pl::run_hour(deps, kDate, 13);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->slot.status, SlotStatus::no_llm);
    EXPECT_FALSE(r->slot.k.has_value());  // known before any embedding: nothing was computed
    EXPECT_EQ(stored(13), r->slot);
    EXPECT_EQ(attempts(13), 0);  // waits for a model without using the hour's attempts
    EXPECT_TRUE(logs.contains(
        log::Level::warn, "[hourly] 2025-03-02 h=13: no BYOK key and not authenticated \u2014 slot saved as NoLlm"));
  }
  EXPECT_EQ(backend.count("/chat/completions"), 0u);
}

TEST_F(HourlyPipeline, ErrorSlotsOnATransientConfigurationAndOnStageB) {
  add_records(14, 12, 12);
  // Signed in with a token about to expire; the backend cannot renew it.
  no_own_endpoint();
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); }));
  ASSERT_TRUE(keychain::update_secrets(keychain.deps, [&](keychain::Secrets& s) {
    s.access_token = "jwt";
    s.refresh_token = "r";
    s.token_expires_at = llm_clock.unix_seconds() + 10;
    return true;
  }));
  backend.set_fallback("/auth/refresh", Answer::json(503, R"({"detail":"down"})"));
  auto transient = pl::run_hour(deps, kDate, 14);
  ASSERT_FALSE(transient);
  EXPECT_TRUE(transient.error().find<analytics::llm::LlmError>());
  auto slot = stored(14);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->status, SlotStatus::error);
  EXPECT_EQ(slot->n_records, 12);

  own_endpoint();
  stage_b_status = 400;
  log::Capture logs;
  auto b = pl::run_hour(deps, kDate, 14);
  ASSERT_FALSE(b);
  // The user reads the reason; the log keeps the raw text.
  EXPECT_EQ(pl::failure_text(b.error()),
            "the endpoint answered with an error (HTTP 400) \u2014 it is tried again later");
  EXPECT_NE(b.error().to_string().find("Stage B failed: LLM API 400"), std::string::npos) << b.error().to_string();
  EXPECT_TRUE(logs.contains(log::Level::warn, "[hourly] Stage B failed: "));
  EXPECT_EQ(stored(14)->status, SlotStatus::error);
  EXPECT_TRUE(stored(14)->anchors.empty());
}

TEST_F(HourlyPipeline, RepliesAreReadSafely) {
  add_records(15, 12, 12);
  // The model echoes a wrong cluster id and answers stage B with unknown ids, a non-object and
  // more than five elements.
  echo_id = 99;
  stage_b_reply = R"({"activities":[{"activity_label":"Unknown","source_cluster_ids":[77],"est_total_min":5},)"
                  R"("not an object",{"activity_label":7,"source_cluster_ids":[0]},{},{},{"activity_label":"sixth"},)"
                  R"({"activity_label":"seventh"}]})";
  auto r = pl::run_hour(deps, kDate, 15);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(stage_b_requests.size(), 1u);
  // Descriptions carry the real ids, never the echoed one.
  EXPECT_NE(stage_b_requests[0].find("=== Cluster 0 ==="), std::string::npos) << stage_b_requests[0];
  EXPECT_EQ(stage_b_requests[0].find("=== Cluster 99 ==="), std::string::npos);
  const auto& anchors = r->slot.anchors;
  ASSERT_EQ(anchors.size(), 4u);  // five taken, the non-object skipped
  EXPECT_EQ(anchors[0].rank, 1);
  EXPECT_EQ(anchors[0].activity_label, "Unknown");
  EXPECT_EQ(anchors[0].duration_min, 0.0);
  EXPECT_EQ(anchors[0].first_seen_ts, 0);
  EXPECT_EQ(anchors[0].last_seen_ts, 0);
  EXPECT_EQ(anchors[0].top_app, "");
  EXPECT_EQ(anchors[0].top_app_category, "other");
  EXPECT_EQ(anchors[1].rank, 2);
  EXPECT_EQ(anchors[1].activity_label, "Activity");
  EXPECT_GT(anchors[1].duration_min, 0.0);  // cluster 0's own minutes, whatever id was echoed
  EXPECT_FALSE(anchors[1].top_apps.empty());
  EXPECT_EQ(anchors[3].rank, 4);

  // Unusable replies are failures that keep the stored result: every stage-A reply not an object
  // (no cluster described, stage B not asked), or a stage-B reply without an activities array.
  const auto good = stored(15);
  echo_id.reset();
  using Case = std::pair<std::optional<std::string>, std::string>;
  for (const auto& [a, b] : {Case{"[1, 2]", stage_b_reply}, Case{std::nullopt, R"({"activities":"none"})"}}) {
    stage_a_reply = a;
    stage_b_reply = b;
    stage_b_requests.clear();
    log::Capture logs;
    auto bad = pl::run_hour(deps, kDate, 15);
    ASSERT_FALSE(bad);
    EXPECT_EQ(pl::failure_text(bad.error()), !a ? "the model's answer listed no activities \u2014 retry"
                                                : "the model's answer could not be read \u2014 retry");
    EXPECT_EQ(stage_b_requests.size(), a ? 0u : 1u);
    EXPECT_EQ(stored(15), good);
    if (a) {
      EXPECT_TRUE(logs.contains(log::Level::warn, "[hourly] Stage A C0 failed: the reply is not a JSON object"));
    }
  }
  // On an hour without a result the failure is stored with its reason and counted.
  add_records(17, 12, 12);
  ASSERT_FALSE(pl::run_hour(deps, kDate, 17));
  EXPECT_EQ(stored(17)->status, SlotStatus::error);
  EXPECT_EQ(attempts(17), 1);
}

TEST_F(HourlyPipeline, ModelTextsAreBoundedBeforeTheyAreStored) {
  add_records(15, 12, 12);
  const std::string huge(10 << 20, 'x');
  stage_a_reply = R"({"activity_label":")" + huge + R"(","activity_summary":"S","cluster_id":0})";
  // Multi-byte characters: the cut falls on a character boundary.
  std::string label;
  for (int i = 0; i < 300; ++i) label += "\u00e9";
  stage_b_reply = R"({"activities":[{"activity_label":")" + label + R"(","activity_summary":")" + huge +
                  R"(","source_cluster_ids":[0],"est_total_min":1}]})";
  auto r = pl::run_hour(deps, kDate, 15);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(stage_b_requests.size(), 1u);
  EXPECT_LT(stage_b_requests[0].size(), 20'000u);  // stage A's label was cut before stage B
  const auto a = stored(15)->anchors.at(0);
  EXPECT_EQ(text_util::to_u32(a.activity_label).size(), 200u);
  EXPECT_TRUE(text_util::is_valid_utf8(a.activity_label));
  EXPECT_EQ(a.activity_summary.size(), 2000u);
}

TEST_F(HourlyPipeline, PanicFailuresAndTheCommandsChecks) {
  add_records(16, 12, 12);
  ASSERT_TRUE(pl::run_hour(deps, kDate, 16));
  // An ok hour stays ok; a no_llm hour becomes an error.
  ASSERT_TRUE(pl::record_panic_failure(deps, kDate, 16));
  EXPECT_EQ(stored(16)->status, SlotStatus::ok);
  ASSERT_TRUE(pl::save_terminal_slot(deps, kDate, 17, SlotStatus::no_llm, 4, 2, 0.5, 30));
  ASSERT_TRUE(pl::record_panic_failure(deps, kDate, 17));
  EXPECT_EQ(stored(17), (hourly::HourlySlot{kDate, 17, SlotStatus::error, 0, {}, {}, {}, 0.0, {}}));

  // The command's checks, in order, against 2025-03-03 10:30 local time (UTC here).
  VirtualClock now{VirtualClock::Options{(kDay + 86400 + 10 * 3600 + 1800) * 1000, false}};
  std::vector<std::string> sent;
  auto send = [&](const std::string& s) { sent.push_back(s); };
  struct Case {
    std::string date;
    uint32_t hour;
    std::string error;
  };
  const Case cases[] = {
      {"2025-03-03", 24, "Invalid hour"},
      {"bad", 99, "Invalid hour"},
      {"2025-02-29", 1, "Invalid date"},
      {"2025-3-01", 1, "Invalid date"},
      {"2025-03-04", 1, "Cannot recompute a future date"},
      {"2025-03-03", 10, "This hour is not finished yet"},
      {"2025-03-03", 23, "This hour is not finished yet"},
  };
  for (const auto& c : cases) {
    auto r = pl::analyze_hour(deps, c.date, c.hour, send, now);
    ASSERT_FALSE(r) << c.date << " " << c.hour;
    EXPECT_EQ(r.error(), c.error) << c.date << " " << c.hour;
  }
  EXPECT_TRUE(sent.empty());
  auto earlier = pl::analyze_hour(deps, "2025-03-03", 9, send, now);
  ASSERT_TRUE(earlier) << earlier.error();
  EXPECT_EQ(*earlier, R"({"date":"2025-03-03","hour":9,"status":"empty","n_records":0,"k":null,"silhouette":null,)"
                      R"("gap_cap_sec":null,"active_min":0.0,"anchors":[]})");
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"pct":2,"message":"Loading records…"})"}));

  // A run that breaks an invariant (vectors k-means cannot score) stores the error slot.
  embedder->not_a_number = true;
  sent.clear();
  auto broken = pl::analyze_hour(deps, kDate, 16, send, now);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "analyze_hour panicked: adaptive_kmeans: empty K range");
  EXPECT_EQ(stored(16)->status, SlotStatus::ok);  // already analysed: left alone
  add_records(18, 12, 12);
  ASSERT_FALSE(pl::analyze_hour(deps, kDate, 18, send, now));
  EXPECT_EQ(stored(18)->status, SlotStatus::error);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), R"({"pct":2,"message":"Loading records…"})");
}

}  // namespace hourly_pipeline_test
