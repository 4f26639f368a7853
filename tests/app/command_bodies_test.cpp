// The module bodies as the pages reach them: through the real dispatcher, against a temporary data
// folder with seeded databases, an in-memory keyring and fake screen captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch_fixture.h"
#include "analytics/goal_agent/goal_records.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/activity.h"
#include "analytics/db/entities.h"
#include "analytics/db/hourly.h"
#include "analytics/llm/config.h"
#include "apps/installed_apps.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "records/records_db.h"
#include "settings/data_dir.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/embedding_archive.h"
#include "support/episode_rows.h"
#include "support/fake_backend.h"
#include "support/ner_archive.h"
#include "base/logging.h"
#include "support/tgz.h"
#include "support/update_signing.h"
#include "update/updater.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using dispatch_test::quoted;

class CommandBodies : public dispatch_test::DispatchFixture {
 protected:
  void keyframe(std::int64_t ts, const std::string& app_name, const std::string& text) {
    auto conn = records_db::open_db(data_dir(), key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    OcrRecord r;
    r.timestamp = ts;
    r.datetime = "2026-03-01T10:" + std::to_string(10 + ts % 50) + ":00";
    r.app = app_name;
    r.window_title = "notes";
    r.ocr_text = text;
    // A block a word, as the recogniser reads lines.
    for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
      const std::size_t end = std::min(text.find(' ', at), text.size());
      const int32_t x = int32_t(10 * i);
      r.ocr_blocks.push_back({text.substr(at, end - at), {x, 20, x + 8, 30}});
      at = end + 1;
    }
    ASSERT_TRUE(records_db::insert_keyframe(*conn, r));
  }

  struct Case {
    const char* command;
    std::string payload;
    const char* kind;  // "resolve" or "reject"
    std::string json;  // the exact reply; empty: only the kind is checked
  };
  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " " + c.payload);
      auto a = call(c.command, c.payload);
      ASSERT_TRUE(a.handled);
      EXPECT_EQ(a.kind, c.kind) << a.json;
      if (!c.json.empty()) {
        EXPECT_EQ(a.json, c.json);
      }
    }
  }
};

TEST_F(CommandBodies, SettingsAndCaptureControlReachTheLiveState) {
  run({
      {"set_interval", R"({"seconds":0})", "reject", quoted("Interval must be at least 1 second")},
      {"set_interval", R"({"seconds":7})", "resolve", ""},
      {"set_capture_mode", R"({"mode":"full_screen"})", "resolve", ""},
      {"get_capture_mode", "{}", "resolve", quoted("full_screen")},
      {"set_data_dir", R"({"path":"relative/folder"})", "reject", quoted("Path must be absolute")},
      {"start_capture", "{}", "resolve", ""},
      {"get_recording_start_settings", "{}", "resolve", ""},
  });
  const WorkerConfig cfg = worker.snapshot();
  EXPECT_EQ(cfg.interval_secs, 7u);
  EXPECT_EQ(cfg.capture_mode, CaptureMode::FullScreen);
  EXPECT_TRUE(cfg.recording);
  EXPECT_TRUE(capture_started.load());
  EXPECT_EQ(storage::load_settings().interval_secs, 7u);
  // The status reply is the module's, members in name order.
  auto status = call("get_status");
  EXPECT_EQ(status.json.rfind(R"({"capture_mode":"full_screen","data_dir":)", 0), 0u) << status.json;

  // Nudge settings are saved and handed to the running engine; the getter reads the engine.
  nudge_engine::NudgeSettings changed;
  changed.enabled = !changed.enabled;
  EXPECT_EQ(call("set_nudge_settings", R"({"settings":)" + json::to_text(changed) + "}").kind, "resolve");
  EXPECT_EQ(nudge.with([](nudge_engine::NudgeEngine& e) { return e.settings(); }), changed);
  EXPECT_EQ(call("get_nudge_settings").json, changed.write_json());

  // Pomodoro settings reach the pomodoro window through the page bridge.
  trace.clear();
  EXPECT_EQ(call("save_pomodoro_settings", R"({"settings":)" + json::to_text(PomodoroSettings{}) + "}").kind,
            "resolve");
  EXPECT_EQ(trace, (std::vector<std::string>{"emit pomodoro pomo-settings-updated"}));
}

TEST_F(CommandBodies, RecordsSessionAndCategories) {
  keyframe(1'772'359'800, "Editor", "alpha beta");
  keyframe(1'772'359'860, "Editor", "gamma delta");
  auto recent = call("get_recent_records", R"({"limit":1})");
  EXPECT_EQ(recent.kind, "resolve");
  EXPECT_NE(recent.json.find("gamma delta"), std::string::npos) << recent.json;
  // The record view reads the blocks back from their stored form.
  EXPECT_NE(
      recent.json.find(R"("ocr_blocks":[{"text":"gamma","bbox":[0,20,8,30]},{"text":"delta","bbox":[10,20,18,30]}])"),
      std::string::npos)
      << recent.json;
  EXPECT_EQ(recent.json.find("alpha beta"), std::string::npos);
  auto hits = call("search_records", R"({"query":"ALPHA","limit":5})");
  EXPECT_NE(hits.json.find("<mark>alpha</mark>"), std::string::npos) << hits.json;
  run({
      {"search_records", R"({"query":"?!-","limit":5})", "resolve", "[]"},
      {"get_current_session", "{}", "resolve",
       R"({"app":"Editor","window_title":"notes","duration_secs":60,"started_at":)" + quoted("10:10:00") + "}"},
      {"save_app_categories", R"({"config":{"categories":{"Deep":["Editor"]},"non_work_categories":[]}})", "resolve",
       "null"},
  });
  EXPECT_NE(call("get_app_categories").json.find(R"("Deep":["Editor"])"), std::string::npos);
  EXPECT_TRUE(fs::exists(data_dir() / "app_categories.json"));
}

TEST_F(CommandBodies, AFailingOpenAnswersItsOutermostMessage) {
  // A records.db that is no database: the open fails, and the page sees the outermost message only.
  test_support::write_file(data_dir() / "records.db", std::string(4096, 'x'));
  auto expected = records_db::open_db(data_dir(), key_source);
  ASSERT_FALSE(expected);
  auto a = call("get_recent_records", R"({"limit":5})");
  EXPECT_EQ(a.kind, "reject");
  EXPECT_EQ(a.json, quoted(expected.error().message()));
}

TEST_F(CommandBodies, AnalyticsGoalsAndEntities) {
  analytics::goal_agent::GoalItem goal{"g1", "Write the report", std::nullopt, std::nullopt};
  run({
      {"list_goal_dates", "{}", "resolve", "[]"},
      {"save_goals", R"({"date":"2026-03-01","goals":[)" + json::to_text(goal) + "]}", "resolve", ""},
      {"list_goal_dates", "{}", "resolve", R"(["2026-03-01"])"},
      {"get_metrics_range", R"({"from":"2026-03-02","to":"2026-03-01"})", "reject", ""},
      {"get_metrics_range", R"({"from":"2026-03-01","to":"2026-03-02"})", "resolve", "[]"},
      {"search_expansions", R"({"query":" a "})", "resolve", "[]"},
      {"list_entities_summary", R"({"sort":"popular","offset":18446744073709551615})", "resolve", "[]"},
      {"top_entities_for_range", R"({"startDate":"2026-03-01","endDate":"2026-03-01","limit":18446744073709551615})",
       "resolve", "[]"},
      {"get_period_insight", R"({"scope":"week","from":"2026-03-01","to":"2026-03-07"})", "resolve", "null"},
  });
  EXPECT_NE(call("load_goals", R"({"date":"2026-03-01"})").json.find("Write the report"), std::string::npos);
  // This command answers failures as a CommandError object, not as text.
  test_support::write_file(data_dir() / "analytics.db", std::string(4096, 'x'));
  auto bad = call("append_goal_suggestions",
                  R"({"targetDate":"2026-03-01","suggestions":[{"label":"x","rationale":"y","evidence_refs":[]}]})");
  EXPECT_EQ(bad.kind, "reject");
  EXPECT_EQ(bad.json.rfind("{", 0), 0u) << bad.json;
}

TEST_F(CommandBodies, EntityRecognitionAndTheAgentThroughTheDispatcher) {
  run({{"extract_entities_local", R"({"ocrText":" \n ","knownOnly":false,"typesFilter":[]})", "resolve", "[]"}});
  const fs::path model = data_dir() / ".ner_cache" / "gliner-v1";
  fs::create_directories(model);
  for (const char* f : {"models_quantized.onnx", "tokenizer.json"})
    fs::copy_file(test_support::ner_model_dir() / f, model / f);
  run({
      {"extract_entities_local", R"({"ocrText":"Rust a b c d Tokio Axum","knownOnly":false,"typesFilter":[]})",
       "resolve",
       // Neither is in the wiki: by score, the later span scores higher in the generated model.
       R"([{"name":"Tokio Axum","type":"project","match":{"found":false}},)"
       R"({"name":"Rust","type":"tool","match":{"found":false}}])"},
      {"extract_entities_local", R"({"ocrText":"Rust a b c d Tokio Axum","knownOnly":true,"typesFilter":[]})",
       "resolve", "[]"},
  });
  // The streamed commands: a text too short for the model gets only "done"; the agent without a
  // signed-in account or own endpoint fails before anything is sent.
  auto short_text = call("extract_entities", R"({"channel":"__CHANNEL__:3","ocrText":" short "})");
  EXPECT_EQ(short_text.kind, "resolve");
  EXPECT_EQ(short_text.json, "null");
  std::vector<std::string> messages;
  for (const auto& e : short_text.events)
    if (e.kind == "message") messages.push_back(std::to_string(e.channel) + " " + e.json);
  EXPECT_EQ(messages, std::vector<std::string>{R"(3 {"type":"done"})"});
  auto agent = call("ask_entity_agent", R"({"channel":"__CHANNEL__:4","selectedEntity":null,"detectedEntities":[],)"
                                        R"("userQuestion":"q","ocrText":""})");
  EXPECT_EQ(agent.kind, "reject");
  for (const auto& e : agent.events) EXPECT_NE(e.kind, "message") << e.json;
}

// The entities window is told what went wrong with the language model and what to do, not the
// service's status line and JSON body; those go to the log.
TEST_F(CommandBodies, AFailedEntityExtractionIsToldInWords) {
  test_support::FakeBackend llm;
  llm.set_fallback("/v1/chat/completions", test_support::Answer::json(404, R"({"detail":"Not Found"})"));
  ASSERT_EQ(call("update_byok_settings",
                 R"({"apiUrl":")" + llm.url() + R"(/v1","model":"m1","apiKey":"sk-0123456789abcdef"})")
                .kind,
            "resolve");
  log::Capture logs;
  auto r = call(
      "extract_entities",
      R"({"channel":"__CHANNEL__:3","ocrText":"Alice from Acme presented the Kubernetes roll-out plan today"})");
  EXPECT_EQ(r.kind, "reject");
  EXPECT_EQ(r.json, quoted("The language model service didn't find what was asked for. Check the address and the model "
                           "of your own endpoint in Settings, or try again later."));
  EXPECT_EQ(r.json.find("detail"), std::string::npos);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[entities] extraction failed: LLM stream failed 404 Not Found: "));
  EXPECT_EQ(llm.count("/v1/chat/completions"), 1u);
}

TEST_F(CommandBodies, HourlyRecomputeAnalysesAnUnanalysedHourOnce) {
  db_test::TzScope tz("UTC");  // 10:10Z is hour 10
  keyframe(1'772'359'800, "Quillpad", "quarterly report");
  keyframe(1'772'359'810, "Quillpad", "quarterly report");
  run({
      {"hourly_recompute", R"({"date":"2026-03-01","hour":24})", "reject", quoted("Invalid hour")},
      {"hourly_recompute", R"({"date":"2026-02-30","hour":10})", "reject", quoted("Invalid date")},
      {"hourly_recompute", R"({"date":"2999-01-01","hour":10})", "reject", quoted("Cannot recompute a future date")},
      // Two keyframes make a sparse hour, which counts as analysed.
      {"hourly_recompute", R"({"date":"2026-03-01","hour":10})", "resolve", "null"},
      {"hourly_recompute", R"({"date":"2026-03-01","hour":10})", "reject", quoted("This hour is already analyzed")},
  });
}

TEST_F(CommandBodies, APastDayWithRecordsAndNoResultGetsItsNumbersInTheDashboardRead) {
  db_test::TzScope tz("UTC");
  // The embedding model in the data folder's cache, as the model set-up leaves it.
  const fs::path model = data_dir() / ".embedding_cache" / std::string(model_setup::kModelFolder);
  fs::create_directories(model);
  for (const auto& [name, bytes] : test_support::embedding_model_files()) test_support::write_file(model / name, bytes);
  // 2026-03-01 10:10Z onwards: twenty minutes in one app, then ten in another.
  for (int i = 0; i < 30; ++i) keyframe(1'772'359'800 + i * 60, i < 20 ? "Quillpad" : "Mailbox", "quarterly report");
  {
    auto conn = analytics_db::open_db(data_dir(), key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    ASSERT_EQ(db_test::scalar(*conn, "SELECT COUNT(*) FROM daily_metrics"), 0);
  }
  // The dashboard's read of the day, as the page sends it.
  auto a = call("get_daily_analytics", R"({"date":"2026-03-01"})");
  ASSERT_EQ(a.kind, "resolve") << a.json;
  auto reply = json::parse_value(a.json);
  ASSERT_TRUE(reply) << a.json;
  const json::Value* metrics = reply->find("metrics");
  ASSERT_NE(metrics, nullptr) << a.json;
  EXPECT_EQ(metrics->find("date")->get_string(), "2026-03-01");
  EXPECT_GT(*metrics->find("total_sec")->as_i64(), 1500);
  EXPECT_EQ(*metrics->find("app_switches")->as_i64(), 1);
  EXPECT_FALSE(reply->find("blocks")->get_array().empty());
}

// "Run Analysis" asked again for a day whose run is going (a second click, a page opened anew):
// the second call waits for the running one and gets its answer; the agents run once.
TEST_F(CommandBodies, ASecondGoalRunOfTheSameDayGetsTheAnswerOfTheRunningOne) {
  namespace cfg = analytics::llm::config;
  test_support::FakeBackend endpoint;
  std::atomic<bool> release{false};
  endpoint.set_responder("/chat/completions", [&](const test_support::Received&) {
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return test_support::Answer::json(
        200,
        test_support::replies::chat_completion_tools(
            std::nullopt, {{"f", "final_response",
                            R"({"status":"worked_on","how_it_was_approached":"Wrote it.","confidence":"high"})"}}));
  });
  test_support::ScopedEnv key_env{cfg::kEnvKey, "k-test"};
  test_support::ScopedEnv url_env{cfg::kEnvUrl, endpoint.url()};
  test_support::ScopedEnv model_env{cfg::kEnvModel, "m-test"};
  analytics::goal_agent::GoalItem goal{"g1", "Write the report", std::nullopt, std::nullopt};
  ASSERT_EQ(call("save_goals", R"({"date":"2026-03-01","goals":[)" + json::to_text(goal) + "]}").kind, "resolve");
  {
    auto conn = analytics_db::open_db(data_dir(), key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    analytics::types::DailyMetrics m;
    m.date = "2026-03-01";
    ASSERT_TRUE(analytics_db::save_daily_metrics(*conn, "2026-03-01", m, {}, 0));
  }
  log::Capture logs;
  auto logged = [&](std::string_view line) {
    for (int i = 0; i < 2000 && !logs.contains(log::Level::info, line); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return logs.contains(log::Level::info, line);
  };
  Answer first, second;
  std::thread a([&] { first = call("run_goal_agent", R"({"date":"2026-03-01"})"); });
  ASSERT_TRUE(logged("[goal_agent] Launching 1 agents for 2026-03-01"));
  std::thread b([&] { second = call("run_goal_agent", R"({"date":"2026-03-01"})"); });
  const bool joined = logged("[goal_agent] A run for 2026-03-01 is already going");
  release = true;
  a.join();
  b.join();
  ASSERT_TRUE(joined);
  EXPECT_EQ(first.kind, "resolve") << first.json;
  EXPECT_NE(first.json.find(R"("status":"worked_on")"), std::string::npos) << first.json;
  EXPECT_EQ(second.kind, "resolve");
  EXPECT_EQ(second.json, first.json);
  EXPECT_EQ(logs.find(log::Level::info, "[goal_agent] Launching").size(), 1u);
  EXPECT_EQ(logs.find(log::Level::info, "[goal_agent] Saved: g1").size(), 1u);
  EXPECT_EQ(endpoint.count("/chat/completions"), 1u);

  // Once it has ended, the next ask is a run of its own.
  ASSERT_EQ(call("save_goals", R"({"date":"2026-03-01","goals":[)" + json::to_text(goal) + "]}").kind, "resolve");
  EXPECT_EQ(call("run_goal_agent", R"({"date":"2026-03-01"})").kind, "resolve");
  EXPECT_EQ(logs.find(log::Level::info, "[goal_agent] Launching").size(), 2u);
}

// "Suggest goals for this day" on the first day of use: today's analysed hours are the context.
TEST_F(CommandBodies, GoalSuggestionsOnTheFirstDayComeFromTodaysHours) {
  namespace cfg = analytics::llm::config;
  const std::string today = local_time::day(system_clock().unix_seconds());
  test_support::FakeBackend endpoint;
  endpoint.set_responder("/chat/completions", [&](const test_support::Received&) {
    return test_support::Answer::json(
        200, test_support::replies::chat_completion(R"({"suggestions":[{"label":"Finish the report","rationale":"r",)"
                                                    R"("evidence_refs":[{"date":")" +
                                                    today + R"(","hour":9,"anchor_rank":1}]}]})"));
  });
  test_support::ScopedEnv key_env{cfg::kEnvKey, "k-test"};
  test_support::ScopedEnv url_env{cfg::kEnvUrl, endpoint.url()};
  test_support::ScopedEnv model_env{cfg::kEnvModel, "m-test"};
  {
    auto conn = analytics_db::open_db(data_dir(), key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    analytics::hourly::HourlySlot slot;
    slot.date = today;
    slot.hour = 9;
    slot.status = analytics::hourly::SlotStatus::ok;
    analytics::hourly::HourlyAnchor a;
    a.date = today, a.hour = 9, a.rank = 1, a.activity_label = "Report", a.activity_summary = "Wrote it";
    slot.anchors.push_back(a);
    ASSERT_TRUE(analytics_db::save_hourly_slot(*conn, slot));
  }
  auto a = call("autogenerate_goal_suggestions", R"({"targetDate":)" + quoted(today) + "}");
  EXPECT_EQ(a.kind, "resolve") << a.json;
  EXPECT_NE(a.json.find(R"("label":"Finish the report")"), std::string::npos) << a.json;
}

TEST_F(CommandBodies, DayExpansionsEntityProfileAndWikiExport) {
  {
    auto conn = analytics_db::open_db(data_dir(), key_source);
    ASSERT_TRUE(conn) << conn.error().to_string();
    auto e = db_test::episode("2026-03-01", 9, 0);
    e.entities_json = R"([{"name":"Rust"}])";
    db_test::write_episode(*conn, e);
    analytics_db::EntityRow r;
    r.canonical_name = "Rust";
    r.entity_type = "tool";
    r.sources_count = 1;
    ASSERT_TRUE(analytics_db::upsert_entity(*conn, r));
    ASSERT_TRUE(analytics_db::add_entity_alias(*conn, "Rust", "rs"));
  }
  const fs::path vault = home.path() / "vault";
  fs::create_directories(vault);
  const std::string exported = R"({"target_dir":)" + quoted(vault.string()) +
                               R"(,"entities_written":1,"types_indexed":1})";
  run({
      {"load_day_expansions", R"({"date":"2026-03-02"})", "resolve",
       R"({"date":"2026-03-02","episodes":[],"entity_index":[],"total_open_questions":0,"total_resolved_questions":0})"},
      {"get_entity_profile", R"({"name":"nobody"})", "resolve", "null"},
      {"export_entity_wiki", R"({"targetDir":"vault"})", "reject", quoted("\"vault\" is not an absolute folder path")},
      {"export_entity_wiki", R"({"targetDir":)" + quoted(vault.string()) + "}", "resolve", exported},
      {"export_entity_wiki", R"({"targetDir":)" + quoted(vault.string()) + "}", "resolve", exported},
  });
  EXPECT_NE(call("load_day_expansions", R"({"date":"2026-03-01"})")
                .json.find(R"("entity_index":[{"name":"Rust","count":1}])"),
            std::string::npos);
  EXPECT_EQ(
      call("get_entity_profile", R"({"name":"RS"})").json.rfind(R"({"canonical_name":"Rust","entity_type":"tool")", 0),
      0u);
  EXPECT_TRUE(fs::exists(vault / "rust.md"));

  // A database that cannot be opened: each answers the open's outermost message.
  test_support::write_file(data_dir() / "analytics.db", std::string(4096, 'x'));
  auto expected = analytics_db::open_db(data_dir(), key_source);
  ASSERT_FALSE(expected);
  for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
           {"load_day_expansions", R"({"date":"2026-03-01"})"},
           {"get_entity_profile", R"({"name":"Rust"})"},
           {"export_entity_wiki", R"({"targetDir":)" + quoted(vault.string()) + "}"}}) {
    auto a = call(command, payload);
    EXPECT_EQ(a.kind, "reject") << command;
    EXPECT_EQ(a.json, quoted(expected.error().message())) << command;
  }
  EXPECT_TRUE(fs::exists(vault / "rust.md"));
}

TEST_F(CommandBodies, ScreenshotsAccountOwnEndpointAndLook) {
  fs::create_directories(data_dir() / "screenshots" / "2026-03-01");
  test_support::write_file(data_dir() / "screenshots" / "2026-03-01" / "a.webp", "abc");
  test_support::write_file(home.path() / "outside.webp", "abc");
  run({
      {"read_screenshot", R"({"path":)" + quoted((data_dir() / "screenshots/2026-03-01/a.webp").string()) + "}",
       "resolve", quoted("YWJj")},
      {"read_screenshot", R"({"path":)" + quoted((data_dir() / "screenshots/../../outside.webp").string()) + "}",
       "reject", ""},
      {"auth_is_logged_in", "{}", "resolve", "false"},
      {"auth_get_user", "{}", "resolve", "null"},
      {"auth_set_backend_url", R"({"url":"http://backend.example"})", "reject", ""},
      {"update_byok_settings", R"({"apiUrl":"https://llm.example/v1","model":"m1","apiKey":"sk-0123456789abcdef"})",
       "resolve", ""},
      {"capture_look_frame", R"({"force":false})", "resolve", R"({"no_target":true})"},
      {"take_voice_pending", "{}", "resolve", "false"},
      {"run_focus_shortcut", R"({"enable":false})", "reject", quoted("Focus modes are not available on this desktop")},
  });
  auto llm = call("get_llm_settings");
  EXPECT_NE(llm.json.find(R"("api_key_set":true)"), std::string::npos) << llm.json;
  EXPECT_EQ(llm.json.find("sk-0123456789abcdef"), std::string::npos) << llm.json;

  // The look capture reads the front window's text once, then skips the unchanged frame.
  frontmost = 42;
  screenshot::Frame f;
  f.width = f.height = 16;
  f.rgba.assign(16 * 16 * 4, 0);
  for (std::size_t i = 0; i < f.rgba.size(); i += 8) f.rgba[i] = 255;
  state.look_deps.capture_window = [f](std::uint32_t pid) -> Res<screenshot::Frame> {
    if (pid != 42) return unexpected(Error("no window"));
    return f;
  };
  EXPECT_EQ(call("capture_look_frame", R"({"force":false})").json, R"({"ocr_text":"text","unchanged":false})");
  EXPECT_EQ(call("capture_look_frame", R"({"force":false})").json, R"({"unchanged":true})");
  voice_pending.set(true);
  EXPECT_EQ(call("take_voice_pending").json, "true");
}

TEST_F(CommandBodies, InstalledAppsAreListedByNameOnceEachWithTheirIcons) {
  const fs::path apps = home.path() / "share" / "applications";
  fs::create_directories(apps);
  auto entry = [&](const std::string& file, const std::string& body) {
    test_support::write_file(apps / file, "[Desktop Entry]\nType=Application\n" + body);
  };
  entry("zed.desktop", "Name=zed\nIcon=zed\n");
  entry("ark.desktop", "Name=Ark\nStartupWMClass=Archive\n");
  entry("archive2.desktop", "Name=ark\nStartupWMClass=Archive\n");  // same window class, same name
  entry("hidden.desktop", "Name=Hidden\nNoDisplay=true\n");
  const fs::path icon = home.path() / "share" / "icons" / "hicolor" / "48x48" / "apps" / "zed.png";
  fs::create_directories(icon.parent_path());
  test_support::write_file(icon, std::string("\x89PNG\r\n\x1a\n", 8));

  auto list = call("list_installed_apps");
  ASSERT_EQ(list.kind, "resolve");
  auto v = json::parse_value(list.json);
  ASSERT_TRUE(v);
  std::vector<std::string> names;
  for (const auto& item : v->get_array()) names.push_back(item.get_object().find("display_name")->get_string());
  EXPECT_EQ(names, (std::vector<std::string>{"ark", "zed"})) << list.json;
  run({
      {"get_app_icon", R"({"appName":"ZED"})", "resolve", quoted("data:image/png;base64,iVBORw0KGgo=")},
      {"get_app_icon", R"({"appName":"nothing"})", "resolve", "null"},
  });
}

// A folder chosen in the Settings view may hold databases: only ours are taken (plain with our
// schema, as the start-up conversion expects, or opening with our key); another program's plain
// database is refused and left byte for byte, as is a folder another ORVO.AI uses.
TEST_F(CommandBodies, ADataFolderIsTakenOnlyWithDatabasesOfOurs) {
  auto plain_db = [](const fs::path& file, const char* sql) {
    fs::create_directories(file.parent_path());
    auto c = db_test::open_plain(file);
    db_test::exec_or_throw(c, sql);
  };
  struct FolderCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* refusal;  // nullptr: taken
  };
  const FolderCase cases[] = {
      {"another program's records.db",
       [&](const fs::path& d) {
         plain_db(d / "records.db", "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('mine');");
       },
       "records.db is a database of another program, not of ORVO.AI"},
      {"another program's analytics.db beside our records.db",
       [&](const fs::path& d) {
         ASSERT_TRUE(records_db::open_db(d, key_source));
         plain_db(d / "analytics.db", "CREATE TABLE visits(url TEXT); INSERT INTO visits VALUES ('x');");
       },
       "analytics.db is a database of another program, not of ORVO.AI"},
      {"a records.db under another key",
       [&](const fs::path& d) {
         db_test::FakeKeys theirs(db_test::kKeyB, true);
         ASSERT_TRUE(records_db::open_db(d, theirs.source()));
       },
       "its key does not open it"},
      {"our plain records.db of an earlier version",
       [&](const fs::path& d) { plain_db(d / "records.db", "CREATE TABLE ocr_records(id INTEGER PRIMARY KEY);"); },
       nullptr},
      {"our encrypted databases",
       [&](const fs::path& d) {
         ASSERT_TRUE(records_db::open_db(d, key_source));
         ASSERT_TRUE(analytics_db::open_db(d, key_source));
       },
       nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = home.path() / ("folder" + std::to_string(n++));
    fs::create_directories(dir);
    c.make(dir);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir)) before[e.path().filename()] = test_support::read_file(e.path());
    const fs::path was = data_dir();
    auto a = call("set_data_dir", R"({"path":)" + quoted(dir.string()) + "}");
    if (c.refusal) {
      EXPECT_EQ(a.kind, "reject");
      EXPECT_NE(a.json.find(c.refusal), std::string::npos) << a.json;
      EXPECT_EQ(data_dir(), was);
      for (const auto& [name, bytes] : before) EXPECT_EQ(test_support::read_file(dir / name), bytes) << name;
    } else {
      EXPECT_EQ(a.kind, "resolve") << a.json;
      EXPECT_EQ(data_dir(), dir);
    }
  }

  // A folder another process uses (its lock held) is refused; the folder in use is claimed.
  const fs::path busy = home.path() / "busy";
  auto other = storage::DataDirClaim::take(busy);
  ASSERT_TRUE(other);
  auto a = call("set_data_dir", R"({"path":)" + quoted(busy.string()) + "}");
  EXPECT_EQ(a.kind, "reject");
  EXPECT_NE(a.json.find("ORVO.AI is already running for this data folder"), std::string::npos) << a.json;
  EXPECT_NE(data_dir(), busy);
  EXPECT_TRUE(storage::holds_data_dir(data_dir()));
  EXPECT_FALSE(storage::DataDirClaim::take(data_dir())) << "the folder in use is claimed";
}

// Every setter refuses a value the settings reader would drop, with the command's error, and
// leaves the file and the live value as they were; so does a setter whose save fails.
TEST_F(CommandBodies, SettersRefuseValuesOverTheReadersBoundAndFailedSavesChangeNothing) {
  const std::string big(storage::kMaxSettingsTextBytes + 1, 'x');
  std::string many = "[";
  for (std::size_t i = 0; i <= storage::kMaxSettingsListEntries; ++i)
    many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  many += "]";
  ASSERT_EQ(call("set_blocked_apps", R"({"apps":[{"type":"WmClass","value":"Bank"}]})").kind, "resolve");
  const std::string file_before = test_support::read_file(storage::settings_path());
  struct SetterCase {
    const char* command;
    std::string payload;
    const char* member;
  };
  const SetterCase cases[] = {
      {"auth_set_google_client_id", R"({"clientId":")" + big + R"("})", "google_client_id is too long"},
      {"set_blocked_apps", R"({"apps":[{"type":"WmClass","value":")" + big + R"("}]})",
       "blocked_apps entry is too long"},
      {"set_nudge_settings", R"({"settings":{"enabled":true,"ignore_apps":)" + many + "}}",
       "nudge.ignore_apps has too many"},
      {"update_byok_settings", R"({"apiUrl":"https://)" + big + R"(","model":null,"apiKey":null})",
       "llm.api_url is too long"},
      {"save_user_profile", R"({"profile":{"about":")" + big + R"("}})", "about is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto a = call(c.command, c.payload);
    EXPECT_EQ(a.kind, "reject");
    EXPECT_NE(a.json.find(c.member), std::string::npos) << a.json.substr(0, 300);
    EXPECT_EQ(test_support::read_file(storage::settings_path()), file_before);
  }
  EXPECT_FALSE(fs::exists(storage::user_profile_path()));
  EXPECT_EQ(call("get_blocked_apps").json, R"([{"type":"WmClass","value":"Bank"}])");

  // A settings file that cannot be replaced: the live values stay.
  fs::remove(storage::settings_path());
  fs::create_directories(storage::settings_path());
  EXPECT_EQ(call("set_interval", R"({"seconds":30})").kind, "reject");
  EXPECT_EQ(call("set_blocked_apps", R"({"apps":[]})").kind, "reject");
  EXPECT_EQ(call("set_capture_mode", R"({"mode":"full_screen"})").kind, "reject");
  EXPECT_EQ(call("set_storage_limit", R"({"gb":9})").kind, "reject");
  const WorkerConfig live = worker.snapshot();
  EXPECT_EQ(live.interval_secs, 5u);
  EXPECT_EQ(live.capture_mode, CaptureMode::ActiveWindow);
  EXPECT_EQ(live.max_storage_bytes, 5ull << 30);
  EXPECT_EQ(call("get_blocked_apps").json, R"([{"type":"WmClass","value":"Bank"}])");
}

TEST(InstalledApps, ListingSortsByNameIgnoringCaseAndDropsNeighbouringDuplicates) {
  using installed_apps::InstalledApp;
  auto app = [](std::string id, std::string name) {
    InstalledApp a;
    a.id = AppIdentifier{AppIdentifier::Kind::WmClass, std::move(id)};
    a.display_name = std::move(name);
    return a;
  };
  auto out = installed_apps::sort_for_listing(
      {app("b", "beta"), app("a1", "Alpha"), app("a2", "alpha"), app("b", "Beta"), app("a1", "ALPHA")});
  std::vector<std::string> got;
  for (const auto& a : out) got.push_back(a.id.value + ":" + a.display_name);
  // Equal names keep the scan order; the second "b" follows the first and is dropped, the last
  // "a1" does not follow the first "a1" and stays.
  EXPECT_EQ(got, (std::vector<std::string>{"a1:Alpha", "a2:alpha", "a1:ALPHA", "b:beta"}));
}

// An update's download reports its progress to every window, not to the main window alone.
TEST_F(CommandBodies, AnUpdateDownloadReportsItsProgressToEveryWindow) {
  test_support::FakeBackend backend;
  test_support::MinisignSigner signer;
  const std::string archive = test_support::make_tgz(
      {test_support::TarEntry::dir("bin/"), test_support::TarEntry::file("bin/orvo", "new program", 0755)});
  const fs::path install = home / "app";
  fs::create_directories(install / "bin");
  test_support::write_file(install / "bin" / "orvo", "old program");
  fs::permissions(install / "bin" / "orvo", fs::perms::owner_all);
  backend.script("/updates/latest",
                 test_support::Answer::json(200, R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":")" +
                                                     backend.url() + R"(/dl/app.tar.gz","signature":")" +
                                                     signer.sign(archive) + R"("}}})"));
  auto body = test_support::Answer::text(200, archive);
  body.content_type = "application/octet-stream";
  backend.script("/dl/app.tar.gz", body);
  app.updater_deps = [&] {
    updater::Deps d;
    d.config.public_key = signer.public_key();
    d.config.current_version = "0.8.4";
    d.config.platform_keys = {"linux-x86_64"};
    d.config.allow_insecure_transport = true;
    d.access_token = [] { return Result<std::string, std::string>("tok"); };
    d.backend_url = [&] { return backend.url(); };
    d.install_dir = install;
    d.program = "bin/orvo";
    return d;
  };
  std::atomic<bool> restarted{false};
  app.restart = [&] { restarted = true; };

  EXPECT_EQ(call("install_update").kind, "resolve");
  EXPECT_TRUE(restarted);
  std::lock_guard l(emitted_mu);
  const auto progress = std::count(trace.begin(), trace.end(), "emit  update-progress");
  EXPECT_GE(progress, 1) << "no progress reached every window";
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "emit main update-progress"), 0);
}

}  // namespace
}  // namespace app_lib
