#include "app/app_state.h"

#include "account/auth.h"
#include "analytics/db/analytics_db.h"
#include "base/logging.h"
#include "platform/paths.h"
#include "records/records_db.h"

namespace app_lib {

HotkeySet resolve_hotkeys(const AppSettings& s) {
  auto pick = [](const std::optional<std::string>& v, const char* d) { return v ? *v : std::string(d); };
  return HotkeySet{pick(s.hotkey_text, kDefaultHotkeyText),
                   pick(s.hotkey_voice, kDefaultHotkeyVoice),
                   pick(s.hotkey_pomodoro, kDefaultHotkeyPomodoro),
                   pick(s.hotkey_entities, kDefaultHotkeyEntities),
                   pick(s.hotkey_transcriber, kDefaultHotkeyTranscriber),
                   pick(s.hotkey_notice, kDefaultHotkeyNotice),
                   pick(s.hotkey_surface, kDefaultHotkeySurface),
                   {}};
}

bool auto_start_on_launch(const AppSettings& s, bool have_refresh_token) {
  return s.recording_start && s.recording_start->mode == RecordingStartMode::Auto && have_refresh_token;
}

StartupConfig resolve_startup(const AppSettings& s, WorkerConfig defaults, bool have_refresh_token) {
  StartupConfig c;
  c.worker = std::move(defaults);
  c.worker.apply_settings(s);
  c.worker.recording = false;
  c.worker.surface_enabled = false;
  c.surface = s.surface.value_or(surface::settings::SurfaceSettings{});
  c.surface.enabled = false;  // the surface starts off at every launch
  if (auto_start_on_launch(s, have_refresh_token)) {
    c.worker.recording = true;
    c.capture_started = true;
    log::info("app_lib", "Recording start mode = Auto — capture started on launch");
  }
  c.hotkeys = resolve_hotkeys(s);
  c.nudge = s.nudge.value_or(nudge_engine::NudgeSettings{});
  return c;
}

StartupConfig load_startup(WorkerConfig defaults) {
  storage::remove_stale_temp_files();
  auth::reset_legacy_backend_url();
  return resolve_startup(storage::load_settings(), std::move(defaults), false);
}

std::vector<std::filesystem::path> companion_shot_parents(const std::filesystem::path& data_dir) {
  const platform::Paths& paths = platform::system_paths();
  std::vector<std::filesystem::path> parents;
  // The session's runtime folder is the user's own and in memory: screen text never reaches a disk.
  if (auto run = paths.runtime_dir()) parents.push_back(*run / "ORVO.AI");
  parents.push_back(paths.cache_home() / "ORVO.AI");
  parents.push_back(data_dir / "screenshots");
  return parents;
}

std::shared_ptr<AppState> build_app_state(const StartupConfig& cfg, sqlite::KeySource keys, Clock& clock) {
  auto st = std::make_shared<AppState>();
  st->keys = keys;
  st->keyboard = keyboard::KeyboardTracker(clock);
  st->worker_config = std::make_shared<SharedWorkerConfig>(cfg.worker);
  st->capture_health = std::make_shared<capture_health::Health>(clock);
  st->hotkeys = std::make_shared<Locked<HotkeySet>>(cfg.hotkeys);
  st->ocrtool_path = std::make_shared<worker::SharedToolPath>();
  st->ocrtool_path->path = cfg.worker.ocrtool_path;
  st->nudge_engine = std::make_shared<Locked<nudge_engine::NudgeEngine>>(nudge_engine::NudgeEngine(cfg.nudge));
  auto [tx, rx] = runtime::make_channel<SurfaceNotice>(kSurfaceChannelCapacity, clock);
  st->surface_tx = std::move(tx);
  st->surface_rx->set(std::make_shared<runtime::Receiver<SurfaceNotice>>(std::move(rx)));
  st->capture_started->store(cfg.capture_started);
  auto records = [keys](const std::filesystem::path& d) { return records_db::open_db(d, keys); };
  auto analytics = [keys](const std::filesystem::path& d) { return analytics_db::open_db(d, keys); };
  st->records_db = std::make_shared<db_conn_holder::DbConnHolder>(records);
  st->analytics_db = std::make_shared<db_conn_holder::DbConnHolder>(analytics);
  st->entity_db = std::make_shared<db_conn_holder::DbConnHolder>(analytics);
  st->surface = std::make_shared<Locked<SurfaceState>>(SurfaceState{cfg.surface, {}, false});
  st->companion_shots = std::make_shared<look_capture::ShotFolder>(companion_shot_parents(cfg.worker.data_dir));
  return st;
}

std::filesystem::path worker_data_dir(const AppState& state) { return state.worker_config->snapshot().data_dir; }

}  // namespace app_lib
