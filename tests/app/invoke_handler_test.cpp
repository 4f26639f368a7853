#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <stdexcept>

#include "analytics/goal_agent/goal_records.h"
#include "app/command_table_file.h"
#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/dispatch_fixture.h"
#include "app/recording_responder.h"
#include "platform/fake/fake_microphone.h"
#include "settings/nudge_settings.h"
#include "settings/settings_records.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "settings/surface_settings.h"

namespace app_lib {
namespace {

using orvo_test::RecordingResponder;

using dispatch_test::quoted;

class Dispatch : public dispatch_test::DispatchFixture {};

TEST_F(Dispatch, RegistrationsMatchTheCommandTable) {
  auto rows = orvo_test::load_command_table();
  const auto& entries = registry.entries();
  ASSERT_EQ(entries.size(), rows.size());
  auto runs_text = [](ipc::Runs r) {
    return r == ipc::Runs::Sync ? "sync" : r == ipc::Runs::Async ? "async" : "stream";
  };
  auto receives_text = [](unsigned r) {
    return r == 0 ? "-" : r == ipc::kReceivesState ? "state" : r == ipc::kReceivesApp ? "app" : "state,app";
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& e = entries[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(e.name, row.name);
    EXPECT_EQ(runs_text(e.runs), row.runs);
    EXPECT_EQ(receives_text(e.receives), row.receives);
    EXPECT_EQ(e.errors == ipc::ErrorForm::CommandError ? "command_error" : "text", row.errors);
    ASSERT_EQ(e.args.size(), row.args.size());
    for (std::size_t k = 0; k < row.args.size(); ++k) {
      EXPECT_EQ(e.args[k].key, row.args[k].key);
      EXPECT_EQ(e.args[k].type, row.args[k].type);
    }
  }
}

// A value of each table type that decodes.
std::string valid_value(const std::string& type) {
  static const std::map<std::string, std::string> records = {
      {"record:UserProfile", json::to_text(UserProfile{})},
      {"record:PomodoroSettings", json::to_text(PomodoroSettings{})},
      {"record:NoticeSettings", json::to_text(NoticeSettings{})},
      {"record:NudgeSettings", json::to_text(nudge_engine::NudgeSettings{})},
      {"record:SurfaceSettings", json::to_text(surface::settings::SurfaceSettings{})},
      {"record:RecordingStartSettings", json::to_text(RecordingStartSettings{})},
      {"record:OnboardingState", json::to_text(OnboardingState{})},
      {"record:AppCategoriesConfig", json::to_text(AppCategoriesConfig{})},
      {"record:CaptureMode", "\"active_window\""},
      {"record:PrivacyMode", json::to_text(PrivacyMode::Blacklist)},
      {"record:SortOrder?", "\"recent\""},
  };
  if (type.starts_with("array:")) return "[]";
  if (auto it = records.find(type); it != records.end()) return it->second;
  if (type.starts_with("string")) return "\"x\"";
  if (type == "bool") return "false";
  if (type == "channel") return "\"__CHANNEL__:7\"";
  if (type == "json?") return "null";
  return "1";  // the integer kinds
}

TEST_F(Dispatch, EveryCommandRunsItsBody) {
  std::string url_opened;
  bool restarted = false;
  // Only the test address opens: the sign-in must not wait for a browser.
  app.open_url = [&](const std::string& url, std::chrono::milliseconds) -> Res<void> {
    if (url != "x") return unexpected(Error("no browser here"));
    url_opened = url;
    return {};
  };
  app.restart = [&] { restarted = true; };
  app.copy_png = [](const std::string&) -> Res<void> { return {}; };
  app.open_file_uri = [](const std::string&) -> Res<void> { return {}; };
  app.get_hotkeys = [] { return json::Value(json::Object{}); };
  app.get_unbound_hotkeys = [] { return json::Value(json::Object{}); };
  app.set_hotkey = [](const std::string&, const std::string&) -> Res<void> { return {}; };
  app.notify = [](const std::string&, const std::string&) {};
  // No update service here: a closed local port, and no signing key, so nothing could install.
  app.updater_deps = [] {
    updater::Deps d;
    d.config.allow_insecure_transport = true;
    d.config.check_timeout = std::chrono::milliseconds(2000);
    d.backend_url = [] { return std::string("http://127.0.0.1:9"); };
    d.access_token = []() -> Result<std::string, std::string> { return unexpected(std::string("signed out")); };
    return d;
  };
  // A microphone without inputs: recording answers its own texts.
  state.microphone = std::make_shared<platform::fake::FakeMicrophone>();
  audio_notes::recorder::RecorderSlot recorder;
  std::atomic<bool> recorder_busy{false};
  state.voice_recorder = &recorder;
  state.voice_recorder_busy = &recorder_busy;
  // A live transcriber whose speech model cannot be had here.
  transcriber::owners::TranscriberSlot transcriber;
  state.transcriber = &transcriber;
  state.make_transcriber = []() -> Res<transcriber::pipeline::TranscriberPipeline> {
    return unexpected(Error("no speech model here"));
  };
  std::set<std::string> not_available;
  for (const auto& row : orvo_test::load_command_table()) {
    SCOPED_TRACE(row.name);
    std::string payload = "{";
    for (const auto& a : row.args)
      payload += (payload.size() > 1 ? "," : "") + quoted(a.key) + ":" + valid_value(a.type);
    payload += "}";
    auto a = call(row.name, payload);
    ASSERT_TRUE(a.handled);
    ASSERT_FALSE(a.kind.empty());
    EXPECT_EQ(a.json.find("invalid args"), std::string::npos) << a.json;
    // Plain text, or inside the CommandError object of the commands answering one.
    if (a.json.find("not available yet: " + row.name + "\"") != std::string::npos) not_available.insert(row.name);
  }
  EXPECT_TRUE(not_available.empty()) << *not_available.begin();
  EXPECT_EQ(url_opened, "x");
  EXPECT_TRUE(restarted);
}

TEST_F(Dispatch, NamesMatchExactly) {
  for (std::string name : {"Get_status", "get_status ", "get-status", " get_status", "GET_STATUS", "", "get_statu"})
    EXPECT_FALSE(call(name).handled) << name;
  auto a = call("get_status");
  ASSERT_TRUE(a.handled);
  EXPECT_EQ(a.kind, "resolve");
  EXPECT_NE(a.json.find("\"running\":false"), std::string::npos) << a.json;
}

TEST_F(Dispatch, DecodingErrorsNameTheKeyTheCommandAndTheReason) {
  struct Case {
    const char* command;
    std::optional<std::string> payload;
    std::string reject;  // empty: decodes and reaches the body
  };
  const std::string vis = "invalid args `intervalSecs` for command `voice_inbox_set_settings`: ";
  const std::string slot = "invalid args `hour` for command `get_hourly_slot`: ";
  const Case cases[] = {
      {"voice_inbox_set_settings", R"({"enabled":true})",
       vis + "command voice_inbox_set_settings missing required key intervalSecs"},
      {"voice_inbox_set_settings", R"({"enabled":true,"intervalSecs":-5})",
       vis + "invalid value: integer `-5`, expected u64"},
      {"voice_inbox_set_settings", R"({"enabled":true,"intervalSecs":30.5})",
       vis + "invalid type: floating point `30.5`, expected u64"},
      {"open_entity_profile", "{}",
       "invalid args `canonicalName` for command `open_entity_profile`: command open_entity_profile missing required "
       "key canonicalName"},
      {"get_hourly_slot", R"({"date":"2026-01-01","hour":24})", ""},
      {"get_hourly_slot", R"({"date":"2026-01-01","hour":-1})", slot + "invalid value: integer `-1`, expected u32"},
      {"get_hourly_slot", R"({"date":"2026-01-01","hour":1.5})",
       slot + "invalid type: floating point `1.5`, expected u32"},
      {"get_hourly_slot", R"({"date":"2026-01-01","hour":4294967296})",
       slot + "invalid value: integer `4294967296`, expected u32"},
      {"get_hourly_slot", R"({"date":"2026-01-01","hour":"7"})", slot + "invalid type: string \"7\", expected u32"},
      {"get_hourly_slot", R"({"date":null,"hour":1})",
       "invalid args `date` for command `get_hourly_slot`: invalid type: null, expected a string"},
      {"set_mcp_port", R"({"port":70000})",
       "invalid args `port` for command `set_mcp_port`: invalid value: integer `70000`, expected u16"},
      {"toggle_question_resolved", R"({"date":"d","hour":1,"anchorRank":-1,"questionText":"q","resolved":true})", ""},
      {"voice_note_delete", R"({"id":9223372036854775808})",
       "invalid args `id` for command `voice_note_delete`: invalid value: integer `9223372036854775808`, expected i64"},
      {"transcriber_set_mic_enabled", R"({"enabled":1})",
       "invalid args `enabled` for command `transcriber_set_mic_enabled`: invalid type: integer `1`, expected a boolean"},
      {"search_records", std::nullopt,
       "invalid args `query` for command `search_records`: command search_records expected a value for key query but "
       "the IPC call used a bytes payload"},
      {"get_status", std::nullopt, ""},
      {"list_entities_summary", R"({"sort":"oldest"})",
       "invalid args `sort` for command `list_entities_summary`: unknown variant `oldest`, expected `recent` or "
       "`popular`"},
      {"list_entities_summary", R"({"sort":null,"limit":null})", ""},
      {"tray_update_pomodoro", "{}", ""},
      {"tray_update_pomodoro", R"({"remainingSecs":null,"phase":null})", ""},
      {"tray_update_pomodoro", R"({"remainingSecs":-3})",
       "invalid args `remainingSecs` for command `tray_update_pomodoro`: invalid value: integer `-3`, expected u64"},
      {"update_byok_settings", "{}", ""},
      {"load_goals", R"({"date":"2026-01-01","extra":5})", ""},
      {"set_onboarding_state", "{}",
       "invalid args `state` for command `set_onboarding_state`: command set_onboarding_state missing required key "
       "state"},
      {"ask_entity_agent",
       R"({"channel":"7","selectedEntity":null,"detectedEntities":[],"userQuestion":"q","ocrText":""})",
       "invalid args `channel` for command `ask_entity_agent`: invalid value: string \"7\", expected a channel reference "
       "\"__CHANNEL__:<id>\""},
      {"extract_entities", R"({"channel":5,"ocrText":""})",
       "invalid args `channel` for command `extract_entities`: invalid type: integer `5`, expected a channel reference "
       "\"__CHANNEL__:<id>\""},
      {"set_interval", "[1]",
       "invalid args `seconds` for command `set_interval`: command set_interval missing required key seconds"},
      {"set_interval", "{\"seconds\":", ""},  // malformed: checked below by prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload.value_or("<bytes>"));
    auto a = call(c.command, c.payload);
    ASSERT_TRUE(a.handled);
    if (c.payload && c.payload->back() == ':') {
      EXPECT_EQ(a.kind, "reject");
      EXPECT_EQ(a.json.rfind("\"invalid args `seconds` for command `set_interval`: ", 0), 0u) << a.json;
    } else if (c.reject.empty()) {
      EXPECT_EQ(a.json.find("invalid args"), std::string::npos) << a.json;
    } else {
      EXPECT_EQ(a.kind, "reject");
      EXPECT_EQ(a.json, quoted(c.reject));
    }
  }
}

TEST_F(Dispatch, ChannelMessagesArriveInOrderBeforeTheReply) {
  CommandRegistry reg;
  reg.add(
      {"stream_numbers", ipc::Runs::Stream, ipc::kReceivesNothing},
      [](const CommandContext&, ipc::ChannelSender ch, std::uint32_t n) -> Res<std::string> {
        for (std::uint32_t i = 0; i < n; ++i) ch.send(i * 10);
        return std::string("done");
      },
      ipc::param<ipc::ChannelSender>("channel"), ipc::param<std::uint32_t>("count"));
  auto a = call(reg, "stream_numbers", R"({"channel":"__CHANNEL__:42","count":3})");
  ASSERT_EQ(a.events.size(), 4u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.events[i].kind, "message");
    EXPECT_EQ(a.events[i].channel, 42u);
    EXPECT_EQ(a.events[i].index, i);
    EXPECT_EQ(a.events[i].json, std::to_string(i * 10));
  }
  EXPECT_EQ(a.events[3].kind, "resolve");
  EXPECT_EQ(a.events[3].json, "\"done\"");
}

TEST_F(Dispatch, BodiesThatThrowOrFailSettleTheCallOnce) {
  CommandRegistry reg;
  auto thrower = [](const CommandContext&) -> Res<void> { throw std::runtime_error("index out of range"); };
  reg.add({"sync_thrower", ipc::Runs::Sync}, thrower);
  reg.add({"async_thrower", ipc::Runs::Async}, thrower);
  reg.add({"structured_failure", ipc::Runs::Async, ipc::kReceivesNothing, ipc::ErrorForm::CommandError},
          [](const CommandContext&) -> Res<int> { return unexpected(Error("backend unreachable")); });
  reg.add({"plain_failure", ipc::Runs::Async},
          [](const CommandContext&) -> Res<int> { return unexpected(Error("backend unreachable")); });
  reg.add({"no_value", ipc::Runs::Sync}, [](const CommandContext&) -> Res<void> { return {}; });

  for (const char* name : {"sync_thrower", "async_thrower"}) {
    auto a = call(reg, name, "{}");
    EXPECT_EQ(a.kind, "reject") << name;
    EXPECT_EQ(a.json, "\"index out of range\"") << name;
    EXPECT_EQ(a.events.size(), 1u) << name;
  }
  EXPECT_EQ(call(reg, "structured_failure", "{}").json, R"({"kind":"other","message":"backend unreachable"})");
  EXPECT_EQ(call(reg, "plain_failure", "{}").json, "\"backend unreachable\"");
  auto ok = call(reg, "no_value", "{}");
  EXPECT_EQ(ok.kind, "resolve");
  EXPECT_EQ(ok.json, "null");
}

TEST_F(Dispatch, AsyncCommandsRunSideBySide) {
  // The second call must start while the first still runs: the dispatcher queues nothing.
  std::atomic<int> running{0};
  std::atomic<bool> release{false};
  CommandRegistry reg;
  reg.add({"slow_command", ipc::Runs::Async}, [&](const CommandContext&) -> Res<void> {
    running++;
    while (!release) std::this_thread::yield();
    return {};
  });
  InvokeHandler handler(reg, state, app, rt);
  auto r1 = std::make_shared<RecordingResponder>();
  auto r2 = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(handler(platform::PageCall{"main", "slow_command", "{}", {}}, r1));
  ASSERT_TRUE(handler(platform::PageCall{"main", "slow_command", "{}", {}}, r2));
  while (running < 2) std::this_thread::yield();
  release = true;
  EXPECT_EQ(r1->wait_settled()->kind, "resolve");
  EXPECT_EQ(r2->wait_settled()->kind, "resolve");
}

TEST_F(Dispatch, SettingsFlagsAndPermissions) {
  EXPECT_EQ(call("check_permissions").json, R"({"accessibility":true,"screen_recording":true})");
  EXPECT_EQ(call("get_first_run_setup_done").json, "false");
  EXPECT_EQ(call("transcriber_is_activated").json, "false");
  EXPECT_EQ(call("mark_first_run_setup_done").json, "null");
  EXPECT_EQ(call("get_first_run_setup_done").json, "true");
  EXPECT_EQ(call("open_permission_settings", R"({"kind":"camera"})").json, "\"unknown permission kind: camera\"");
}

TEST_F(Dispatch, CompanionWindowsHideAfterTheirEventAndTheTrayShowsThePomodoro) {
  EXPECT_EQ(call("close_notice_overlay").json, "null");
  EXPECT_EQ(call("hide_pomodoro_window").json, "null");
  EXPECT_EQ(call("close_entities_overlay").json, "null");
  EXPECT_EQ(call("close_overlay").json, "null");
  EXPECT_EQ(trace, (std::vector<std::string>{"hide notice", "hide pomodoro", "hide entities", "hide overlay"}));

  trace.clear();
  EXPECT_EQ(call("tray_update_pomodoro", R"({"remainingSecs":1500})").json, "null");
  EXPECT_EQ(pomodoro.get(), (TrayPomodoro{1500, "focus"}));
  EXPECT_EQ(trace, (std::vector<std::string>{"refresh tray"}));
  call("tray_update_pomodoro", R"({"remainingSecs":59,"phase":"short_break"})");
  EXPECT_EQ(pomodoro.get(), (TrayPomodoro{59, "short_break"}));
  call("tray_update_pomodoro", R"({"remainingSecs":null,"phase":"focus"})");
  EXPECT_EQ(pomodoro.get(), std::nullopt);
}

}  // namespace
}  // namespace app_lib
