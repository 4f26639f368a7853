#pragma once
// What command bodies receive besides their decoded arguments: the shared state and the
// application handle, as one struct of dependencies filled in at start-up. A member left empty (a
// shell without that facility, as in tests) makes the bodies that need it answer "not available
// yet" instead of crashing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/guard.h"
#include "base/task_pool.h"
#include "base/locked.h"
#include "commands/tray_pomodoro.h"
#include "base/result.h"
#include "json/json.h"
#include "account/keychain.h"
#include "capture/capture_health.h"
#include "capture/look_capture.h"
#include "surface/apply.h"
#include "surface/nudge_engine.h"
#include "sqlite/key_source.h"
#include "update/updater.h"
#include "capture/worker_config.h"
#include "platform/microphone.h"
#include "platform/windows.h"
#include "transcriber/owners.h"
#include "voice_notes/recorder.h"

namespace app_lib {

// The start of open_url's error when the launcher failed.
inline constexpr std::string_view kOpenUrlFailed = "Failed to open URL: ";

namespace mcp_server {
struct McpServerState;
}

// The application handle as commands use it.
struct CommandApp {
  // The seven global shortcuts as one object, and changing one ("Invalid key combination: …").
  std::function<json::Value()> get_hotkeys;
  // {kind: why} of the kinds whose shortcut the desktop refused.
  std::function<json::Value()> get_unbound_hotkeys;
  // Where update checks and installations go (the backend, the signing key, the install folder).
  std::function<updater::Deps()> updater_deps;
  // A desktop notification.
  std::function<void(const std::string& title, const std::string& body)> notify;
  std::function<Res<void>(const std::string& kind, const std::string& shortcut)> set_hotkey;
  // Sends an event to the pages of one window (empty label: every window).
  std::function<void(const std::string& label, const std::string& event, const std::string& payload_json)> emit;
  // Hides a companion window the one way (overlay_focus::hide_overlay_window).
  std::function<void(const std::string& label)> hide_overlay_window;
  // Rebuilds the tray from the current state.
  std::function<void()> refresh_tray;
  // Runs the exit steps and starts a new instance; never returns.
  std::function<void()> restart;
  // Opens an http(s) or mailto address in the user's browser; with a settle time, a browser that
  // fails to start within it is the error (the call blocks that long at most). A launcher's
  // failure is kOpenUrlFailed followed by its reason.
  std::function<Res<void>(const std::string& url, std::chrono::milliseconds settle)> open_url;
  // Puts the PNG of a "data:image/png;base64," address on the clipboard; the error is the reply.
  std::function<Res<void>(const std::string& data_url)> copy_png;
  // Shows the main window in front (after a sign-in).
  std::function<void()> bring_to_front;
  // Opens a local file:// address with the desktop's default handler (one argument, no shell).
  std::function<Res<void>(const std::string& file_uri)> open_file_uri;
  // The native windows; null once the shell is gone.
  std::function<std::shared_ptr<platform::WindowShell>()> windows;
};

// The shared state as commands use it.
struct SharedState {
  // What background work a command leaves running runs on, so the app's shutdown stops and joins
  // it; null: the process's global runtime.
  runtime::Runtime* rt = nullptr;
  SharedWorkerConfig* worker_config = nullptr;
  // Whether records fail to save and the display sleeps; null: get_status says neither.
  const capture_health::Health* capture_health = nullptr;
  TrayPomodoroCell* tray_pomodoro = nullptr;
  // The database key of every opener; null: the keyring's (db_key::default_source()).
  const sqlite::KeySource* keys = nullptr;
  // The secret record; null: keychain::default_deps().
  const keychain::Deps* secrets = nullptr;
  // Set once capture was started in this run (by the user or the recording-start reminder).
  std::atomic<bool>* capture_started = nullptr;
  // The running nudge engine.
  Locked<nudge_engine::NudgeEngine>* nudge_engine = nullptr;
  // The look capture's target and last hash, and what it captures and reads with.
  look_capture::LookState* look = nullptr;
  look_capture::Deps look_deps;
  // A voice-input request waiting for the overlay.
  Locked<bool>* voice_input_pending = nullptr;
  // Takes the screenshot the overlay shortcut left for the overlay, leaving none.
  std::function<std::optional<std::filesystem::path>()> take_overlay_shot;
  // The permit of on-request hour analyses (one at a time); null: hourly_recompute is not available.
  runtime::Guard* hour_analysis_lock = nullptr;
  // The permit of day analyses, shared with the day-analysis loop; null: runs are not serialised.
  runtime::Guard* day_analysis_lock = nullptr;
  // Unix time of the next hourly analysis run; empty: the next full hour.
  std::function<std::int64_t()> next_hourly_run;
  // The local MCP server; null: the MCP commands are not available.
  mcp_server::McpServerState* mcp = nullptr;
  // The voice-note drain's flag and current note (shared with its task), and the flag that tells
  // the surface its voice-note index is stale.
  std::shared_ptr<std::atomic<bool>> voice_drain_running;
  std::shared_ptr<std::atomic<std::int64_t>> voice_drain_current;
  std::atomic<bool>* voice_notes_dirty = nullptr;
  // The microphone; null: recording is not available.
  std::shared_ptr<platform::Microphone> microphone;
  // The voice-note recording and the flag that serialises its start and stop.
  audio_notes::recorder::RecorderSlot* voice_recorder = nullptr;
  std::atomic<bool>* voice_recorder_busy = nullptr;
  // The flags of the sense, entity-graph and enrichment passes (shared with their tasks).
  std::shared_ptr<std::atomic<bool>> voice_sense_running;
  std::shared_ptr<std::atomic<bool>> voice_graph_running;
  std::shared_ptr<std::atomic<bool>> voice_enrich_running;
  // The live transcriber's pipeline cell and owners; null: its commands are not available.
  transcriber::owners::TranscriberSlot* transcriber = nullptr;
  // Makes its pipeline; empty: the app's (speech and entity models prepared, then spawned on `rt`).
  transcriber::owners::MakePipeline make_transcriber;
  // The surface's state, window and switches; null: the surface commands are not available.
  std::shared_ptr<const surface::apply::Deps> surface;
};

struct CommandContext {
  std::string_view command;  // the running command's name
  const SharedState& state;
  const CommandApp& app;
};

}  // namespace app_lib
