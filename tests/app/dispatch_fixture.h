#pragma once
// One dispatcher over the real command registry, in a sandbox: a temporary home, data folder and
// XDG folders, a fixed database key, an in-memory keyring, fake look captures, and the shell's
// parts recorded in `trace`.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/recording_responder.h"
#include "mcp/server_state.h"
#include "support/db_test_support.h"
#include "support/keychain_test_support.h"
#include "support/mcp_fixture.h"
#include "support/test_support.h"

namespace app_lib::dispatch_test {

class DispatchFixture : public ::testing::Test {
 protected:
  DispatchFixture() {
    state.worker_config = &worker;
    state.tray_pomodoro = &pomodoro;
    state.keys = &key_source;
    state.secrets = &keychain.deps;
    state.capture_started = &capture_started;
    state.nudge_settings = &nudge;
    state.voice_input_pending = &voice_pending;
    state.look = &look;
    state.look_deps.own_pid = 1;
    state.look_deps.frontmost_pid = [this] { return frontmost; };
    state.look_deps.capture_window = [](std::uint32_t) -> Res<screenshot::Frame> {
      return unexpected(Error("no window"));
    };
    state.look_deps.capture_screen = []() -> Res<screenshot::Frame> { return unexpected(Error("no screen")); };
    state.look_deps.save = [](const screenshot::Frame&, const std::filesystem::path&) -> Res<void> { return {}; };
    state.look_deps.ocr = [](const std::filesystem::path&) -> Res<std::string> { return std::string("text"); };
    state.take_overlay_shot = [] { return std::optional<std::filesystem::path>(); };
    state.next_hourly_run = [] { return std::int64_t{1'767'225'600}; };
    state.hour_analysis_lock = &hour_lock;
    app.emit = [this](const std::string& label, const std::string& event, const std::string&) {
      trace.push_back("emit " + label + " " + event);
    };
    app.hide_overlay_window = [this](const std::string& label) { trace.push_back("hide " + label); };
    app.refresh_tray = [this] { trace.push_back("refresh tray"); };
    WorkerConfig cfg;
    cfg.data_dir = home.path() / ".tallowen";
    std::filesystem::create_directories(cfg.data_dir);
    worker.update([&](WorkerConfig& c) { c = cfg; });
    mcp = mcp_server::create_server_state({.secrets = &keychain.deps, .rt = &rt});
    mcp->port = mcp_test::free_port();
    state.mcp = mcp.get();
  }

  struct Answer {
    bool handled = false;
    std::string kind;  // "resolve" / "reject"
    std::string json;
    std::vector<orvo_test::RecordingResponder::Event> events;
  };

  Answer call(const CommandRegistry& reg, std::string name, std::optional<std::string> payload) {
    InvokeHandler handler(reg, state, app, rt);
    auto responder = std::make_shared<orvo_test::RecordingResponder>();
    platform::PageCall c{"main", std::move(name), std::move(payload), {}};
    if (!c.payload_json) c.payload_bytes = {1, 2, 3};
    Answer a;
    a.handled = handler(std::move(c), responder);
    if (!a.handled) return a;
    auto settled = responder->wait_settled();
    EXPECT_TRUE(settled.has_value());
    if (settled) {
      a.kind = settled->kind;
      a.json = settled->json;
    }
    a.events = responder->events();
    return a;
  }
  Answer call(std::string name, std::optional<std::string> payload = "{}") {
    return call(registry, std::move(name), std::move(payload));
  }

  std::filesystem::path data_dir() const { return worker.snapshot().data_dir; }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  test_support::ScopedEnv xdg_data_home{"XDG_DATA_HOME", (home.path() / "share").string()};
  test_support::ScopedEnv xdg_data_dirs{"XDG_DATA_DIRS", (home.path() / "system-share").string()};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::TestKeychain keychain;
  SharedWorkerConfig worker;
  TrayPomodoroCell pomodoro;
  runtime::Guard hour_lock;
  std::atomic<bool> capture_started{false};
  Locked<nudge_engine::NudgeSettings> nudge;
  Locked<bool> voice_pending{false};
  look_capture::LookState look;
  std::optional<std::uint32_t> frontmost;
  SharedState state;
  CommandApp app;
  std::vector<std::string> trace;
  runtime::Runtime rt;
  std::shared_ptr<mcp_server::McpServerState> mcp;  // on a free port, with the in-memory keyring
  CommandRegistry registry = make_command_registry();
};

inline std::string quoted(const std::string& s) { return json::to_text(s); }

}  // namespace app_lib::dispatch_test
