#pragma once
// The one shared state of the running application. Every field is a shared handle so a loop or a
// command can keep one field alive on its own; nothing here is persisted.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "capture/active_window.h"
#include "capture/capture_health.h"
#include "base/runtime.h"
#include "records/db_conn_holder.h"
#include "capture/keyboard.h"
#include "capture/look_capture.h"
#include "capture/shot_folder.h"
#include "settings/nudge_settings.h"
#include "surface/nudge_engine.h"
#include "sqlite/key_source.h"
#include "settings/settings_file.h"
#include "settings/surface_settings.h"
#include "surface/actor.h"
#include "surface/surface_state.h"
#include "capture/worker.h"
#include "capture/worker_config.h"
#include "base/locked.h"
#include "commands/tray_pomodoro.h"
#include "mcp/server_state.h"
#include "transcriber/owners.h"
#include "voice_notes/recorder.h"

namespace app_lib {

// The seven global shortcuts, resolved at start-up, and the kinds whose shortcut could not be
// registered (with the reason), for the settings page.
struct HotkeySet {
  std::string text, voice, pomodoro, entities, transcriber, notice, surface;
  std::map<std::string, std::string> unbound;
  bool operator==(const HotkeySet&) const = default;
};
// Unset settings take the defaults; nothing is written back. On X11 the quick-ask kinds get keys
// of their own: "Ctrl+Shift+Space" served both text and voice, and keys such as Ctrl+Shift+T
// (reopen a browser tab) and Ctrl+Shift+E (the input method's emoji, an editor's file tree) are
// used all day in other applications.
inline constexpr const char* kDefaultHotkeyText = "Ctrl+Alt+Space";
inline constexpr const char* kDefaultHotkeyVoice = "Ctrl+Alt+Shift+Space";
inline constexpr const char* kDefaultHotkeyPomodoro = "CmdOrCtrl+Alt+P";
inline constexpr const char* kDefaultHotkeyEntities = "Ctrl+Alt+E";
inline constexpr const char* kDefaultHotkeyTranscriber = "Ctrl+Alt+R";
inline constexpr const char* kDefaultHotkeyNotice = "CmdOrCtrl+Shift+N";
inline constexpr const char* kDefaultHotkeySurface = "CmdOrCtrl+Shift+S";
HotkeySet resolve_hotkeys(const AppSettings& s);

// A fresh capture's text, for the surface loop.
using SurfaceNotice = surface::OcrReadyNotice;
inline constexpr std::size_t kSurfaceChannelCapacity = 32;


using SurfaceState = surface::SurfaceState;

struct AppState {
  sqlite::KeySource keys;  // the database key, for every opener
  std::shared_ptr<SharedWorkerConfig> worker_config;
  // Whether records fail to save, and whether the display sleeps: the status beside the switch.
  std::shared_ptr<capture_health::Health> capture_health;
  std::shared_ptr<worker::SharedToolPath> ocrtool_path;
  std::shared_ptr<Locked<std::optional<std::filesystem::path>>> companion_screenshot =
      std::make_shared<Locked<std::optional<std::filesystem::path>>>();
  // The private folder the overlay's and the entities window's screenshots are written to.
  std::shared_ptr<look_capture::ShotFolder> companion_shots;
  std::shared_ptr<active_window::PreviousFrontmost> previous_frontmost_app =
      std::make_shared<active_window::PreviousFrontmost>();
  // The look capture's target process and the hash of its last frame read.
  std::shared_ptr<look_capture::LookState> look = std::make_shared<look_capture::LookState>();
  std::shared_ptr<Locked<bool>> voice_input_pending = std::make_shared<Locked<bool>>(false);
  std::shared_ptr<Locked<HotkeySet>> hotkeys;
  keyboard::KeyboardTracker keyboard;
  std::shared_ptr<TrayPomodoroCell> tray_pomodoro = std::make_shared<TrayPomodoroCell>();
  std::shared_ptr<Locked<nudge_engine::NudgeEngine>> nudge_engine;
  std::shared_ptr<std::atomic<bool>> capture_started = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<SurfaceState>> surface;
  // Surface applies run one at a time, whichever way they come (tray, shortcut, commands).
  std::shared_ptr<std::mutex> surface_apply_serial = std::make_shared<std::mutex>();
  std::optional<runtime::Sender<SurfaceNotice>> surface_tx;
  // Handed once to the "surface" loop.
  std::shared_ptr<Locked<std::shared_ptr<runtime::Receiver<SurfaceNotice>>>> surface_rx =
      std::make_shared<Locked<std::shared_ptr<runtime::Receiver<SurfaceNotice>>>>();
  std::shared_ptr<db_conn_holder::DbConnHolder> records_db, analytics_db, entity_db;
  std::shared_ptr<std::atomic<bool>> voice_recorder_busy = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<audio_notes::recorder::RecorderSlot> voice_recorder =
      std::make_shared<audio_notes::recorder::RecorderSlot>();
  // One hour analysis on request at a time.
  std::shared_ptr<runtime::Guard> hour_analysis_lock = std::make_shared<runtime::Guard>();
  // One day analysis at a time, the loop's or a view's.
  std::shared_ptr<runtime::Guard> day_analysis_lock = std::make_shared<runtime::Guard>();
  std::shared_ptr<std::atomic<bool>> voice_drain_running = std::make_shared<std::atomic<bool>>(false);
  // The note the drain works on (0: none), put back to 'pending' at a normal quit.
  std::shared_ptr<std::atomic<std::int64_t>> voice_drain_current = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> voice_sense_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> voice_graph_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> voice_enrich_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> voice_index_stale = std::make_shared<std::atomic<bool>>(true);
  // The local MCP server, made once by run() with the secret record; empty in shells without it.
  std::shared_ptr<mcp_server::McpServerState> mcp;
  // The live transcriber's pipeline (made on demand) and its owners.
  std::shared_ptr<transcriber::owners::TranscriberSlot> transcriber =
      std::make_shared<transcriber::owners::TranscriberSlot>();
};

// What start-up resolved from the settings file (steps before the shared state exists).
struct StartupConfig {
  WorkerConfig worker;
  HotkeySet hotkeys;
  surface::settings::SurfaceSettings surface;  // enabled always false
  nudge_engine::NudgeSettings nudge;
  bool capture_started = false;
};

// Whether capture starts at launch: only in "auto" mode with a stored refresh token.
bool auto_start_on_launch(const AppSettings& settings, bool have_refresh_token);
// Resolves the worker configuration, shortcuts and surface copy from `settings`; capture starts
// at launch as auto_start_on_launch says.
StartupConfig resolve_startup(const AppSettings& settings, WorkerConfig defaults, bool have_refresh_token);
// The start-up steps before the shared state, on the UI thread: a stored backend address of a
// retired host reset, then the settings resolved. Nothing here reads the secret record: capture
// starts on launch later, once the stored tokens are read off the UI thread (startup_secrets.h).
StartupConfig load_startup(WorkerConfig defaults);

// Where the companion windows' private screenshot folder may go, best first.
std::vector<std::filesystem::path> companion_shot_parents(const std::filesystem::path& data_dir);

// Builds the state in the documented order of creation.
std::shared_ptr<AppState> build_app_state(const StartupConfig& cfg, sqlite::KeySource keys,
                                          Clock& clock = system_clock());

// The current data folder.
std::filesystem::path worker_data_dir(const AppState& state);

}  // namespace app_lib
