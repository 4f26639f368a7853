// The module bodies as the pages reach them: through the real dispatcher, against a temporary data
// folder with seeded databases, an in-memory keyring and fake screen captures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "analytics/goal_agent/goal_records.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "apps/installed_apps.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/episode_rows.h"
#include "support/ner_archive.h"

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
  EXPECT_NE(recent.json.find(R"("ocr_blocks":[{"text":"gamma","bbox":[0,20,8,30]},{"text":"delta","bbox":[10,20,18,30]}])"),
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
  const std::string exported =
      R"({"target_dir":)" + quoted(vault.string()) + R"(,"entities_written":1,"types_indexed":1})";
  run({
      {"load_day_expansions", R"({"date":"2026-03-02"})", "resolve",
       R"({"date":"2026-03-02","episodes":[],"entity_index":[],"total_open_questions":0,"total_resolved_questions":0})"},
      {"get_entity_profile", R"({"name":"nobody"})", "resolve", "null"},
      {"export_entity_wiki", R"({"targetDir":"vault"})", "reject", quoted("\"vault\" is not an absolute folder path")},
      {"export_entity_wiki", R"({"targetDir":)" + quoted(vault.string()) + "}", "resolve", exported},
      {"export_entity_wiki", R"({"targetDir":)" + quoted(vault.string()) + "}", "resolve", exported},
  });
  EXPECT_NE(call("load_day_expansions", R"({"date":"2026-03-01"})").json.find(R"("entity_index":[{"name":"Rust","count":1}])"),
            std::string::npos);
  EXPECT_EQ(call("get_entity_profile", R"({"name":"RS"})").json.rfind(R"({"canonical_name":"Rust","entity_type":"tool")", 0),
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

}  // namespace
}  // namespace app_lib
