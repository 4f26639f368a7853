#pragma once
// One dispatcher over the real command registry, in a sandbox: a temporary home, data folder and
// XDG folders, a fixed database key, an in-memory keyring, fake look captures, and the shell's
// parts recorded in `trace`.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/invoke_handler.h"
#include "app/recording_responder.h"
#include "mcp/server_state.h"
#include "platform/fake/fake_window_shell.h"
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
    state.nudge_engine = &nudge;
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
    state.voice_drain_running = voice_drain_running;
    state.voice_drain_current = std::make_shared<std::atomic<std::int64_t>>(0);
    state.voice_notes_dirty = &voice_notes_dirty;
    // Marked running, so the commands start no sense, graph or enrichment task of their own here.
    state.voice_sense_running = std::make_shared<std::atomic<bool>>(true);
    state.voice_graph_running = std::make_shared<std::atomic<bool>>(true);
    state.voice_enrich_running = std::make_shared<std::atomic<bool>>(true);
    state.hour_analysis_lock = &hour_lock;
    state.rt = &rt;
    app.windows = [this] { return windows; };
    auto surface_deps = std::make_shared<surface::apply::Deps>();
    surface_deps->state = std::make_shared<Locked<surface::SurfaceState>>();
    surface_deps->windows = [this]() -> std::shared_ptr<platform::WindowShell> { return windows; };
    state.surface = surface_deps;
    app.emit = [this](const std::string& label, const std::string& event, const std::string& payload) {
      std::lock_guard l(emitted_mu);
      trace.push_back("emit " + label + " " + event);
      emitted.emplace_back(event, payload);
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
  Locked<nudge_engine::NudgeEngine> nudge;
  Locked<bool> voice_pending{false};
  look_capture::LookState look;
  std::optional<std::uint32_t> frontmost;
  SharedState state;
  CommandApp app;
  std::vector<std::string> trace;
  std::mutex emitted_mu;
  std::vector<std::pair<std::string, std::string>> emitted;  // event, payload (from any thread)
  std::shared_ptr<std::atomic<bool>> voice_drain_running = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> voice_notes_dirty{false};
  std::shared_ptr<platform::fake::FakeWindowShell> windows = [] {
    platform::WindowDef main;
    main.label = "main";
    return std::make_shared<platform::fake::FakeWindowShell>(std::vector<platform::WindowDef>{main});
  }();
  runtime::Runtime rt;
  std::shared_ptr<mcp_server::McpServerState> mcp;  // on a free port, with the in-memory keyring
  CommandRegistry registry = make_command_registry();
};

inline std::string quoted(const std::string& s) { return json::to_text(s); }

}  // namespace app_lib::dispatch_test
