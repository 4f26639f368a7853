// The hourly scheduler on a virtual clock: records in a temporary encrypted records.db, the fake
// embedder, the fake LLM endpoint answering the two hour stages, hooks that record their calls.
#include "analytics/scheduler/hourly_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "analytics/daily_summary/prompt.h"
#include "analytics/db/hourly.h"
#include "analytics/db/goals.h"
#include "analytics/db/narrative.h"
#include "analytics/embedding/engine.h"
#include "analytics/episode_expander/prompts.h"
#include "analytics/hourly/stages.h"
#include "analytics/scheduler/follow_ups.h"
#include "analytics/scheduler/hourly_schedule.h"
#include "analytics/llm/config.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "json/json.h"
#include "records/records_db.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/fake_embedder.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace hourly_loop_test {
namespace {

using namespace app_lib;
namespace an = app_lib::analytics;
using an::goal_agent::hourly_check::GoalUpdate;
using analytics::hourly::SlotStatus;
using test_support::Answer;
namespace cfg = analytics::llm::config;

constexpr const char* kDate = "2025-03-02";
constexpr int64_t kDay = 1'740'873'600;  // 2025-03-02T00:00:00Z

struct Call {
  std::string what, date;
  uint32_t a = 0, b = 0;
  bool operator==(const Call&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
  return o << c.what << " " << c.date << " " << c.a << " " << c.b;
}

// Waits (real time, bounded) for a line that another thread logs.
bool eventually(const log::Capture& logs, log::Level level, std::string_view needle) {
  for (int i = 0; i < 1000; ++i) {
    if (logs.contains(level, needle)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class HourlyLoop : public ::testing::Test {
 protected:
  HourlyLoop() {
    deps.data_dir = [this] { return dir; };
    deps.keys = &key_source;
    deps.clock = &clock;
    deps.embedder = test_support::FakeEmbedder::factory(embedder);
    deps.llm.secrets = &keychain.deps;
    deps.llm.net.clock = &llm_clock;
    deps.rt = &rt;
    deps.notify = [this](const std::string& title, const std::string& body) {
      std::lock_guard l(mu);
      notes.push_back(title + " | " + body);
    };
    deps.emit = [this](const std::string& event, const std::string& payload) {
      std::lock_guard l(mu);
      events.push_back(event + " " + payload);
    };
    auto& h = deps.hooks;
    h.follow_ups.expand_hour = [this](const std::filesystem::path&, std::string_view date, uint32_t hour,
                                      const an::hourly::pipeline::HourResult& r) -> Res<void> {
      EXPECT_FALSE(r.slot.anchors.empty());
      record({"expand", std::string(date), hour, 0});
      if (expand_throws) throw std::runtime_error("boom");
      return {};
    };
    h.follow_ups.compile_hour = [this](const std::filesystem::path&, std::string_view date,
                                       uint32_t hour) -> Res<an::entity_wiki::HourCompileReport> {
      record({"compile", std::string(date), hour, 0});
      return an::entity_wiki::HourCompileReport{std::string(date), hour, 1, 2, hour == 10 ? 3u : 0u, 0};
    };
    h.expand_pending = [this](const std::filesystem::path&, std::string_view date, uint32_t limit,
                              uint32_t bound) -> Res<void> {
      record({"expand_pending", std::string(date), limit, bound});
      return fail("backlog down");
    };
    h.compile_pending = [this](const std::filesystem::path&, std::string_view date, uint32_t limit,
                               uint32_t bound) -> Res<void> {
      record({"compile_pending", std::string(date), limit, bound});
      return {};
    };
    h.goal_check = [this](const std::filesystem::path&, std::string_view date, uint32_t hour,
                          const an::hourly::pipeline::HourResult&) -> Res<std::vector<GoalUpdate>> {
      record({"goal_check", std::string(date), hour, 0});
      return goal_changes;
    };
    key_env.emplace(cfg::kEnvKey, "k-test");
    url_env.emplace(cfg::kEnvUrl, backend.url());
    model_env.emplace(cfg::kEnvModel, "m-test");
    backend.set_responder("/chat/completions", [this](const test_support::Received& r) { return answer(r); });
  }

  void record(Call c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }
  std::vector<Call> calls_of(std::string_view what) {
    std::lock_guard l(mu);
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.what == what) out.push_back(c);
    return out;
  }

  Answer answer(const test_support::Received& r) {
    const std::string system = test_support::replies::system_prompt_of(r);
    if (system == an::hourly::stage_a::kSystemPrompt)
      return Answer::json(200, test_support::replies::chat_completion(
                                   R"({"activity_label":"Label","activity_summary":"Did things","cluster_id":0})"));
    if (system == an::daily_summary::prompt::system_prompt_four_parts()) {
      ++summaries;
      return Answer::json(200, test_support::replies::chat_completion(
                                   R"({"bullets":["b"],"archetype":{"title":"T","tags":["x"],"description":"D"},)"
                                   R"("main_insight":"I"})"));
    }
    if (system == an::episode_expander::prompts::single_pass_system())
      return Answer::json(200,
                          test_support::replies::chat_completion(
                              R"({"title":"Budget","gist":"G.","what_done":["w"],"entities":[],"open_questions":[]})"));
    if (system == an::goal_agent::hourly_check::system_prompt())
      return Answer::json(200, test_support::replies::chat_completion(
                                   R"([{"goal_id":"g1","status":"worked_on","total_min":20,"confidence":"high"}])"));
    if (system == an::hourly::stage_b::kSystemPrompt) {
      if (stage_b_status != 200) return Answer::json(stage_b_status, R"({"error":"bad"})");
      return Answer::json(200, test_support::replies::chat_completion(
                                   R"({"activities":[{"activity_label":"Reviewing the budget","activity_summary":"S.",)"
                                   R"("source_cluster_ids":[0,1],"est_total_min":1}]})"));
    }
    return Answer::json(404, "{}");
  }

  // n records every 5 s from the hour's start, the first `keyframes` of them keyframes; six or
  // more keyframes make an hour the model analyses, five or fewer a sparse one.
  void add_records(const std::string& date, uint32_t hour, int n, int keyframes) {
    auto conn = records_db::open_db(dir, key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    const int64_t day = kDay + (date == kDate ? 0 : 86400);
    const std::vector<std::string> topics = {"budget report quarterly figures", "terminal build server logs",
                                             "chat deployment schedule team"};
    for (int i = 0; i < n; ++i) {
      const int64_t ts = day + hour * 3600 + i * 5;
      const std::string dt = local_time::format(ts, "%Y-%m-%dT%H:%M:%S");
      const std::string& topic = topics[static_cast<std::size_t>(i) % topics.size()];
      if (i < keyframes) {
        OcrRecord r;
        r.timestamp = ts;
        r.datetime = dt;
        r.app = "Editor";
        r.window_title = topic;
        r.ocr_text = topic + " details";
        r.screen_hash = static_cast<uint64_t>(ts);
        ASSERT_TRUE(records_db::insert_keyframe(*conn, r));
      } else {
        ASSERT_TRUE(records_db::insert_heartbeat(*conn, ts, dt, "Editor", topic, 1));
      }
    }
  }
  std::optional<an::hourly::HourlySlot> stored(uint32_t hour, const std::string& date = kDate) {
    auto conn = analytics_db::open_db(dir, key_source);
    if (!conn) return std::nullopt;
    return *analytics_db::load_hourly_slot(*conn, date, hour);
  }
  int64_t attempts(uint32_t hour) {
    auto conn = analytics_db::open_db(dir, key_source);
    return analytics_db::hour_attempt_count(*conn, kDate, hour);
  }
  void error_slot(uint32_t hour) {
    auto conn = analytics_db::open_db(dir, key_source);
    an::hourly::HourlySlot s;
    s.date = kDate;
    s.hour = hour;
    s.status = SlotStatus::error;
    ASSERT_TRUE(analytics_db::save_hourly_slot(*conn, s, clock));
  }
  Res<void> process(uint32_t hour) { return an::process_hour(deps, dir, kDate, hour, token); }
  // One processing of the hour with the loop's clock stepped through its retry waits; the waits.
  std::vector<int64_t> process_stepping(uint32_t hour) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      EXPECT_TRUE(process(hour));
      done = true;
    });
    std::vector<int64_t> waits;
    while (!done) {
      clock.wait_for_sleepers(1, std::chrono::milliseconds(20));
      const auto at = clock.elapsed();
      if (clock.advance_to_next() && clock.elapsed() != at)
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed() - at).count());
    }
    t.join();
    return waits;
  }
  void own_endpoint(bool on) {
    key_env.emplace(cfg::kEnvKey, on ? std::optional<std::string>("k-test") : std::nullopt);
    url_env.emplace(cfg::kEnvUrl, on ? std::optional(backend.url()) : std::nullopt);
    model_env.emplace(cfg::kEnvModel, on ? std::optional<std::string>("m-test") : std::nullopt);
  }
  int64_t summary_hours() {
    auto conn = analytics_db::open_db(dir, key_source);
    auto row = analytics_db::load_daily_summary(*conn, kDate);
    return row && *row ? (*row)->summary_hours_count : 0;
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv jitter_env{an::kHourlyJitterEnv, "300"};
  db_test::TzScope tz{"UTC"};
  std::optional<test_support::ScopedEnv> key_env, url_env, model_env;
  std::filesystem::path dir = home.path() / "data";
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::TestKeychain keychain;
  test_support::FakeBackend backend;
  VirtualClock llm_clock{VirtualClock::Options{.auto_advance = true}};
  VirtualClock clock{VirtualClock::Options{(kDay + 86400) * 1000, false}};
  std::shared_ptr<test_support::FakeEmbedder::State> embedder = std::make_shared<test_support::FakeEmbedder::State>();
  CancellationToken token;
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<std::string> notes, events;
  std::vector<GoalUpdate> goal_changes;
  bool expand_throws = false;
  int stage_b_status = 200;
  std::atomic<int> summaries{0};
  an::HourlyLoopDeps deps;
  runtime::Runtime rt{runtime::Runtime::Options{.max_workers = 4, .max_blocking = 4}};  // last: ends first
};

TEST_F(HourlyLoop, SixMissedHoursAreCaughtUpFourThenTwo) {
  for (uint32_t h = 1; h <= 6; ++h) add_records(kDate, h, 8, 3);  // sparse: no model needed
  add_records(kDate, 8, 8, 3);                                    // out of budget: three stored attempts
  for (int i = 0; i < 3; ++i) error_slot(8);
  add_records(kDate, 12, 8, 3);  // not before the bound
  log::Capture logs;
  an::run_backfills(deps, dir, kDate, 12, token);
  for (uint32_t h = 1; h <= 6; ++h) EXPECT_EQ(stored(h).has_value(), h <= 4) << h;
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] catch-up: 2025-03-02 h=01"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[episode_expander] backfill 2025-03-02 error: backlog down"));
  EXPECT_EQ(calls_of("expand_pending"), (std::vector<Call>{{"expand_pending", kDate, 4, 12}}));
  EXPECT_EQ(calls_of("compile_pending"), (std::vector<Call>{{"compile_pending", kDate, 4, 12}}));

  an::run_backfills(deps, dir, kDate, 12, token);
  for (uint32_t h = 5; h <= 6; ++h) EXPECT_EQ(stored(h)->status, SlotStatus::sparse) << h;
  EXPECT_EQ(attempts(8), 3);
  EXPECT_FALSE(stored(12));
  EXPECT_FALSE(logs.contains(log::Level::info, "catch-up: 2025-03-02 h=08"));
  // No hour with anchors: no follow-up of an hour ran.
  EXPECT_TRUE(calls_of("expand").empty());
  EXPECT_TRUE(notes.empty());

  // Bound hour 0: neither hours nor backlogs.
  calls.clear();
  add_records("2025-03-03", 0, 8, 3);
  an::run_backfills(deps, dir, "2025-03-03", 0, token);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(stored(0, "2025-03-03"));
}

// A bad minute: three attempts 30 s and 60 s apart count as one failed tick, so the hour is tried
// again at the next two ticks; only failures count, and an endpoint back by then analyses it.
TEST_F(HourlyLoop, FailedAttemptsCountOncePerTickAndSpreadOverLaterTicks) {
  add_records(kDate, 10, 12, 12);
  stage_b_status = 400;
  log::Capture logs;
  EXPECT_EQ(process_stepping(10), (std::vector<int64_t>{30, 60}));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly auto-run: 2025-03-02 h=10 (DB attempt 1, in-tick #1)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly auto-run: 2025-03-02 h=10 (DB attempt 2, in-tick #3)"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Hourly 2025-03-02 h=10 in-tick attempt #1 failed: the endpoint answered with an error "
                            "(HTTP 400) \u2014 it is tried again later: Stage B failed: LLM API 400"));
  EXPECT_TRUE(logs.contains(
      log::Level::info, "Hourly 2025-03-02 h=10: in-tick retries exhausted after 3 attempts, waiting for next :05"));
  EXPECT_EQ(attempts(10), 1);
  EXPECT_EQ(process_stepping(10), (std::vector<int64_t>{30, 60}));
  EXPECT_EQ(attempts(10), 2);

  // Back at the third tick: analysed, and the count of failures cleared.
  stage_b_status = 200;
  EXPECT_TRUE(process_stepping(10).empty());
  EXPECT_EQ(stored(10)->status, SlotStatus::ok);
  EXPECT_EQ(attempts(10), 0);

  // Three failed ticks spend the budget; the next finds it exhausted.
  add_records(kDate, 11, 12, 12);
  stage_b_status = 401;
  for (int tick = 0; tick < 3; ++tick) process_stepping(11);
  EXPECT_EQ(attempts(11), 3);
  logs.clear();
  stage_b_status = 200;
  EXPECT_TRUE(process_stepping(11).empty());
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Hourly 2025-03-02 h=11: budget exhausted (3 DB attempts), giving up until next :05"));
  EXPECT_EQ(stored(11)->status, SlotStatus::error);
}

// Without the embedding model the tick waits for nothing and uses no attempt; the hour is analysed
// once the model is there.
TEST_F(HourlyLoop, AMissingEmbeddingModelSpendsNoWaitAndNoAttempt) {
  add_records(kDate, 10, 12, 12);
  deps.embedder = {};  // the model engine of the data folder, which has no model
  log::Capture logs;
  EXPECT_TRUE(process_stepping(10).empty());
  EXPECT_EQ(attempts(10), 0);
  EXPECT_EQ(stored(10)->status, SlotStatus::error);
  EXPECT_EQ(backend.count("/chat/completions"), 0u);
  EXPECT_TRUE(logs.contains(log::Level::info, "the embedding model is not set up ("));
  auto conn = analytics_db::open_db(dir, key_source);
  auto states = analytics_db::load_day_slot_states(*conn, kDate);
  ASSERT_TRUE(states && states->size() == 1);
  EXPECT_EQ(states->front().reason,
            "the local embedding model is not set up yet \u2014 the hour is analysed once it is");

  deps.embedder = test_support::FakeEmbedder::factory(embedder);
  EXPECT_TRUE(process_stepping(10).empty());
  EXPECT_EQ(stored(10)->status, SlotStatus::ok);
}

// Signed out with no own endpoint for three hourly ticks, then an endpoint set: the next tick's
// catch-up analyses the three hours.
TEST_F(HourlyLoop, HoursWaitingForAModelAreAnalysedOnceOneIsSet) {
  VirtualClock day{VirtualClock::Options{(kDay + 9 * 3600 + 58 * 60) * 1000, false}};  // 09:58
  deps.clock = &day;
  for (uint32_t h : {9, 10, 11}) add_records(kDate, h, 12, 12);
  own_endpoint(false);
  log::Capture logs;
  std::thread loop([&] { an::run_hourly_loop(deps, token); });
  // Steps to the loop's next wake-up once it sleeps; `before` runs while it sleeps.
  auto step = [&](const std::function<void()>& before = {}) {
    for (int i = 0; i < 4000; ++i) {
      day.wait_for_sleepers(1, std::chrono::milliseconds(20));
      if (before) before();
      const auto at = day.elapsed();
      if (day.advance_to_next() && day.elapsed() != at) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the loop did not sleep";
  };
  step();                                       // the first wait
  for (int tick = 0; tick < 3; ++tick) step();  // 10:05, 11:05, 12:05: hours 9, 10, 11 signed out
  step([&] { own_endpoint(true); });            // asleep before 13:05: an endpoint is set
  ASSERT_TRUE(eventually(logs, log::Level::info, "Hourly 2025-03-02 h=11 \u2192 status=ok"));
  token.cancel();
  loop.join();
  for (uint32_t h : {9, 10, 11}) {
    EXPECT_EQ(stored(h)->status, SlotStatus::ok) << h;
    EXPECT_EQ(attempts(h), 0) << h;
  }
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] catch-up: 2025-03-02 h=09"));
}

// The summary follows every second anchored hour, and comes at once for the day's last hour with
// records and for an hour recovered later, so it never leaves out the end of the day.
TEST_F(HourlyLoop, TheDailySummaryCoversTheLastAndTheRecoveredHours) {
  for (uint32_t h : {9, 10, 11, 12}) add_records(kDate, h, 12, 12);
  ASSERT_TRUE(process(9));
  EXPECT_EQ(summary_hours(), 1);
  ASSERT_TRUE(process(10));
  EXPECT_EQ(summary_hours(), 1);  // not due yet
  stage_b_status = 500;
  process_stepping(11);  // fails: recovered later
  stage_b_status = 200;
  ASSERT_TRUE(process(12));  // the day's last hour with records
  EXPECT_EQ(summary_hours(), 3);
  an::run_backfills(deps, dir, kDate, 13, token);  // hour 11 recovered
  EXPECT_EQ(stored(11)->status, SlotStatus::ok);
  EXPECT_EQ(summary_hours(), 4);
  EXPECT_EQ(summaries, 3);
}

// Retry of a failed hour: the reason in words, then the recovered hour's summary and goal check.
TEST_F(HourlyLoop, RetryingAnHourRunsItsSummaryAndGoalCheck) {
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }));
  add_records(kDate, 9, 12, 12);
  ASSERT_TRUE(process(9));
  add_records(kDate, 10, 12, 12);
  an::RecomputeDeps r;
  r.pipeline.data_dir = dir;
  r.pipeline.keys = &key_source;
  r.pipeline.embedder = deps.embedder;
  r.pipeline.llm = deps.llm;
  r.pipeline.clock = &clock;
  runtime::Guard guard;
  r.guard = &guard;
  r.goal_check = deps.hooks.goal_check;
  stage_b_status = 401;
  log::Capture logs;
  auto refused = an::hourly_recompute(r, kDate, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the endpoint refused the API key \u2014 check it under Settings \u2192 LLM");
  EXPECT_TRUE(logs.contains(log::Level::warn, "[hourly] recompute 2025-03-02 h=10 failed: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, R"(LLM API 401: {"error":"bad"})"));

  stage_b_status = 200;
  calls.clear();
  ASSERT_TRUE(an::hourly_recompute(r, kDate, 10));
  EXPECT_EQ(summary_hours(), 2);
  EXPECT_EQ(calls_of("goal_check"), (std::vector<Call>{{"goal_check", kDate, 10, 0}}));
}

// The hour and its follow-ups as the app wires them, on the model of the data folder: the model is
// read once for the hour's records, the episode notes' queries and the goal check's anchors, and
// goes (with its permit) when the chain ends.
TEST_F(HourlyLoop, TheHourAndItsFollowUpsReadTheModelOnce) {
  const auto model = model_setup::model_dir(dir);
  std::filesystem::create_directories(model);
  for (const auto& [name, bytes] : test_support::embedding_model_files()) test_support::write_file(model / name, bytes);
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }));
  {
    auto conn = analytics_db::open_db(dir, key_source);
    ASSERT_TRUE(conn && analytics_db::save_goals(*conn, kDate, {{"g1", "Review the budget", {}, {}}}));
  }
  an::hourly::pipeline::Deps p;
  p.data_dir = dir;
  p.keys = &key_source;
  p.llm = deps.llm;
  p.clock = &clock;
  deps.embedder = {};
  deps.hooks = an::hourly_hooks(p);
  add_records(kDate, 10, 12, 12);
  log::Capture logs;
  ASSERT_TRUE(process(10));
  EXPECT_EQ(stored(10)->status, SlotStatus::ok);
  EXPECT_TRUE(logs.contains(log::Level::info, "[episode_expander] 2025-03-02 h=10 rank=1: ok"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly_goal_check] Goal g1 \u2192 worked_on"));
  EXPECT_EQ(logs.find(log::Level::info, "[embeddings] Model initialized").size(), 1u);
  EXPECT_FALSE(an::phase1::embeddings::engine_permit().is_held());
}

TEST_F(HourlyLoop, FollowUpsRunOnlyForHoursWithAnchorsAndAFailingStepDoesNotStopTheChain) {
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }));
  add_records(kDate, 9, 8, 3);  // sparse
  add_records(kDate, 10, 12, 12);
  add_records(kDate, 11, 12, 12);
  log::Capture logs;
  ASSERT_TRUE(process(9));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly 2025-03-02 h=09 \u2192 status=sparse anchors=0"));
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(storage::load_settings().first_results_notified.value_or(false));

  expand_throws = true;
  goal_changes = {{"a", "A", "worked_on"},
                  {"b", "B", "briefly_touched"},
                  {"c", "C", "worked_on"},
                  {"d", "D", "no_evidence"}};
  ASSERT_TRUE(process(10));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly 2025-03-02 h=10 \u2192 status=ok anchors=1"));
  EXPECT_TRUE(logs.contains(log::Level::error, "[episode_expander] 2025-03-02 h=10 PANICKED: boom"));
  EXPECT_EQ(calls_of("compile"), (std::vector<Call>{{"compile", kDate, 10, 0}}));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[entity_wiki] 2025-03-02 h=10 done: 3 compiled, 0 failed (resolved new=1, existing=2)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[daily_summary] 2025-03-02: saved (bullets=1"));
  EXPECT_TRUE(logs.contains(
      log::Level::info, "[hourly] 2025-03-02 h=10 \u2192 launching automatic goal check (1 anchors, 12 OCR entries)"));
  EXPECT_EQ(calls_of("goal_check"), (std::vector<Call>{{"goal_check", kDate, 10, 0}}));
  EXPECT_EQ(events, (std::vector<std::string>{R"(goal-updated {"goal_id":"a","label":"A","status":"worked_on"})",
                                              R"(goal-updated {"goal_id":"b","label":"B","status":"briefly_touched"})",
                                              R"(goal-updated {"goal_id":"c","label":"C","status":"worked_on"})",
                                              R"(goal-updated {"goal_id":"d","label":"D","status":"no_evidence"})"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Your first results are ready | Open Memory graph for entities, Journal for your hour-by-hour "
                       "timeline.",
                       "ORVO.AI \u2014 Goal achieved | \u2705 A, \u2705 C, \u23f3 B"}));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly_goal_check] Notification sent: \u2705 A, \u2705 C, \u23f3 B"));
  // Signed out: the detached report fails and is tried again with the next hour with anchors.
  EXPECT_TRUE(eventually(logs, log::Level::warn,
                         "[activation] report failed (will retry next tick): You are not signed in. Sign in to your "
                         "account."));

  // The second hour with anchors: no second first-results notice; only touched or unjudged goals.
  expand_throws = false;
  goal_changes = {{"b", "B", "briefly_touched"}};
  logs.clear();
  ASSERT_TRUE(process(11));
  EXPECT_FALSE(logs.contains(log::Level::info, "h=11 done:"));  // nothing compiled
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes.back(), "ORVO.AI \u2014 Making progress | \u23f3 B");
  EXPECT_TRUE(storage::load_settings().first_results_notified.value_or(false));
  EXPECT_FALSE(storage::load_settings().activation_reported.value_or(false));
  EXPECT_TRUE(eventually(logs, log::Level::warn, "[activation] report failed (will retry next tick): "));

  goal_changes = {{"d", "D", "no_evidence"}};
  add_records(kDate, 12, 12, 12);
  ASSERT_TRUE(process(12));
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_EQ(events.size(), 6u);

  // An analysed hour is left alone; without the setting no goal check runs.
  calls.clear();
  ASSERT_TRUE(process(12));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = false; }));
  add_records(kDate, 13, 12, 12);
  ASSERT_TRUE(process(13));
  EXPECT_EQ(calls_of("expand").size(), 1u);
  EXPECT_TRUE(calls_of("goal_check").empty());
}

TEST_F(HourlyLoop, ActivationIsReportedOnceWithTheAccessToken) {
  auth::Context ctx = deps.llm;
  log::Capture logs;
  auto signed_out = an::report_activation(ctx);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "You are not signed in. Sign in to your account.");

  ASSERT_TRUE(keychain::update_secrets(keychain.deps, [&](keychain::Secrets& s) {
    s.access_token = "jwt";
    s.refresh_token = "r";
    s.token_expires_at = llm_clock.unix_seconds() + 3600;
    return true;
  }));
  // The token never goes to an address that may not carry it.
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "http://backend.example/"; }));
  auto refused = an::report_activation(ctx);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("refusing to send credentials to ")) << refused.error();

  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url() + "//"; }));
  backend.script("/events/activation", Answer::json(500, "{}"));
  auto down = an::report_activation(ctx);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "backend returned status 500");
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[activation] report failed (will retry next tick): backend returned status 500"));
  EXPECT_FALSE(storage::load_settings().activation_reported.value_or(false));

  backend.script("/events/activation", Answer::json(204, ""));
  ASSERT_TRUE(an::report_activation(ctx));
  EXPECT_TRUE(storage::load_settings().activation_reported.value_or(false));
  const auto sent = backend.received("/events/activation");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer jwt");

  // Reported: the next hour with anchors sends nothing.
  add_records(kDate, 10, 12, 12);
  ASSERT_TRUE(process(10));
  EXPECT_EQ(backend.count("/events/activation"), 2u);
}

TEST_F(HourlyLoop, TheTickAfterMidnightTakesHourTwentyThreeThenHourZeroWithoutCatchUp) {
  VirtualClock night{VirtualClock::Options{(kDay + 23 * 3600 + 30 * 60) * 1000, false}};  // 23:30
  deps.clock = &night;
  add_records(kDate, 20, 8, 3);
  add_records(kDate, 23, 8, 3);
  log::Capture logs;
  std::thread loop([&] { an::run_hourly_loop(deps, token); });
  auto since_start = [&, start = night.elapsed()] {
    return std::chrono::duration_cast<std::chrono::seconds>(night.elapsed() - start).count();
  };
  auto next_wake = [&] {
    for (int i = 0; i < 2000; ++i) {
      night.wait_for_sleepers(1);
      const auto before = night.elapsed();
      if (night.advance_to_next() && night.elapsed() != before) return since_start();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return int64_t{-1};
  };
  EXPECT_EQ(next_wake(), 90);       // the first wait; then the start's catch-up pass
  EXPECT_EQ(next_wake(), 35 * 60);  // 00:05:00, the tick for hour 23 of the day before
  EXPECT_EQ(next_wake(), 95 * 60);  // 01:05:00, the tick for hour 0
  ASSERT_TRUE(eventually(logs, log::Level::info, "Hourly 2025-03-03 h=00 \u2192 status=empty anchors=0"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] scheduler jitter=05:00 (range=05:00..20:59)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[hourly] catch-up: 2025-03-02 h=20"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly auto-run: 2025-03-02 h=23 (DB attempt 1, in-tick #1)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Hourly auto-run: 2025-03-03 h=00 (DB attempt 1, in-tick #1)"));
  EXPECT_EQ(stored(20)->status, SlotStatus::sparse);
  EXPECT_EQ(stored(23)->status, SlotStatus::sparse);
  EXPECT_EQ(stored(0, "2025-03-03")->status, SlotStatus::empty);
  // Backlogs after the start's pass and after hour 23's tick, none after hour 0's.
  EXPECT_EQ(calls_of("compile_pending"),
            (std::vector<Call>{{"compile_pending", kDate, 4, 23}, {"compile_pending", kDate, 4, 23}}));

  // Quitting ends the loop's wait at once.
  const auto real_start = std::chrono::steady_clock::now();
  token.cancel();
  loop.join();
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace hourly_loop_test
