#include "app/run.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "analytics/scheduler/hourly_schedule.h"
#include "app/app_handle.h"
#include "app/app_config.h"
#include "app/children.h"
#include "app/hotkey_commands.h"
#include "app/page_host.h"
#include "app/page_host_deps.h"
#include "app/sharing.h"
#include "app/tray.h"
#include "app/setup.h"
#include "app/startup_secrets.h"
#include "app/window_actions.h"
#include "app/window_defs.h"
#include "capture/active_window.h"
#include "capture/look_capture.h"
#include "capture/ocr_bridge.h"
#include "platform/process.h"
#include "capture/screenshot.h"
#include "base/logging.h"
#include "account/db_key_source.h"
#include "account/keychain.h"
#include "platform/desktop_app.h"
#include "platform/linux/gtk_windows.h"
#include "platform/paths.h"
#include "voice_notes/transcribe.h"

namespace app_lib {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "ai.orvo.Desktop";

// Builds the window table on its own thread with an 8 MiB stack; exits with 101 when the builder
// fails.
std::vector<platform::WindowDef> build_context() {
  struct Job {
    std::vector<platform::WindowDef> defs;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    pthread_setname_np(pthread_self(), "orvo-context");
    try {
      j->defs = window_definitions();
    } catch (...) {
      j->failed = true;
    }
    return nullptr;
  };
  if (pthread_create(&th, &attr, body, &job) != 0) panic("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(th, nullptr);
  if (job.failed) {
    std::cerr << "the built-in application context panicked during creation\n";
    std::_Exit(101);
  }
  return job.defs;
}

[[noreturn]] void exit_now(int code) {
  children::kill_and_reap_all();
  log::info("app_lib", "[app] exiting with code {}", code);
  std::fflush(stdout);
  std::_Exit(code);
}

// The X server went away under the windows: the frames still waiting for text recognition go
// (nothing would ever read or delete them), then the children, then the process, with its own
// status so that whoever restarts the app can tell.
[[noreturn]] void exit_display_lost(const fs::path& data_dir) {
  log::error("app_lib", "[app] display lost: the X server is gone; ending with status {}", kExitDisplayLost);
  const size_t removed = screenshot::sweep_screenshots(data_dir / "screenshots");
  if (removed) log::info("app_lib", "[app] removed {} screenshots still waiting for recognition", removed);
  exit_now(kExitDisplayLost);
}

// A normal quit: the voice note being transcribed goes back to 'pending' (a crash leaves it
// 'transcribing', which the next drain counts as an interruption).
void before_quit(const AppState& st) {
  audio_notes::transcribe::DrainDeps d;
  d.data_dir = worker_data_dir(st);
  d.keys = st.keys;
  d.current = st.voice_drain_current;
  audio_notes::transcribe::return_current_note(d);
}

// Ends this run as exit_now does, then starts the executable again with the same arguments.
[[noreturn]] void restart_now() {
  children::kill_and_reap_all();
  log::info("app_lib", "[app] restarting");
  std::fflush(stdout);
  const std::string err = children::exec_self(children::own_arguments());
  log::error("app_lib", "[app] restart failed: {}", err);
  exit_now(1);
}

// What the look and overlay captures see and read with: the shell's window system, and the OCR
// tool under its lock so that these runs never overlap the capture loop's.
look_capture::Deps look_capture_deps(const AppHandle& app) {
  look_capture::Deps d;
  d.own_pid = static_cast<std::uint32_t>(::getpid());
  auto ws = app->shell.ws;
  if (!ws) return d;
  d.frontmost_pid = [ws] { return active_window::frontmost_pid(*ws); };
  d.capture_window = [ws](std::uint32_t pid) { return screenshot::capture_window_by_pid(*ws, pid); };
  d.capture_screen = [ws] { return screenshot::capture_screen(*ws); };
  d.save = [](const screenshot::Frame& f, const fs::path& p) { return screenshot::save_screenshot(f, p); };
  d.shots = app->state->companion_shots;
  d.ocr = [tool = app->state->ocrtool_path,
           processes = platform::posix_process_launcher()](const fs::path& image) -> Res<std::string> {
    std::lock_guard lk(tool->mu);
    auto out = ocr_bridge::run_ocr(*processes, tool->path, image);
    if (!out) return unexpected(std::move(out.error()));
    return std::move(out->text);
  };
  return d;
}

struct RunContext {
  AppHandle app;
  std::vector<platform::WindowDef> defs;
  bool activated = false;
  std::unique_ptr<PageHost> pages;  // outlives the windows: the process ends with _Exit
  std::filesystem::path exe_dir;
  sqlite::KeySource keys;  // the keyring's, not held: the conversions use it
  std::shared_ptr<StorageGate> storage_gate;
};

// A second start that cannot run: why, on standard error, in the log and in an alert, then the
// exit status 1. Nothing was started yet (no capture, no window).
[[noreturn]] void refuse_start(const fs::path& exe_dir, const std::string& why, const std::string& detail) {
  std::cerr << why << "\n";
  log::warn("app_lib", "[app] not starting: {}", why);
  children::show_alert(*platform::posix_process_launcher(), exe_dir, why, detail, 120);
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

PageHostDeps page_host_deps(const AppHandle& app) {
  PageHostDeps d;
  AppState& st = *app->state;
  SharedState& s = d.state;
  s.worker_config = st.worker_config.get();
  s.capture_health = st.capture_health.get();
  s.tray_pomodoro = st.tray_pomodoro.get();
  s.keys = &st.keys;
  s.secrets = &keychain::default_deps();
  s.capture_started = st.capture_started.get();
  s.nudge_engine = st.nudge_engine.get();
  s.look = st.look.get();
  s.look_deps = look_capture_deps(app);
  s.voice_input_pending = st.voice_input_pending.get();
  s.mcp = st.mcp.get();
  s.voice_drain_running = st.voice_drain_running;
  s.voice_drain_current = st.voice_drain_current;
  s.voice_notes_dirty = st.voice_index_stale.get();
  s.voice_recorder = st.voice_recorder.get();
  s.voice_recorder_busy = st.voice_recorder_busy.get();
  s.microphone = app->shell.microphone;
  s.voice_sense_running = st.voice_sense_running;
  s.voice_graph_running = st.voice_graph_running;
  s.voice_enrich_running = st.voice_enrich_running;
  s.transcriber = st.transcriber.get();
  s.take_overlay_shot = [shot = st.companion_screenshot] { return shot->exchange(std::nullopt); };
  s.hour_analysis_lock = st.hour_analysis_lock.get();
  s.day_analysis_lock = st.day_analysis_lock.get();
  s.next_hourly_run = [clock = &app->rt->clock()] {
    return analytics::compute_next_hourly_target(clock->unix_seconds(), analytics::current_hourly_jitter_secs());
  };
  s.surface = std::make_shared<const surface::apply::Deps>(surface_apply_deps(app));
  s.rt = app->rt;
  d.rt = app->rt;
  std::weak_ptr<App> weak = app;
  CommandApp& c = d.app;
  c.restart = [weak] {
    auto a = weak.lock();
    if (!a || !a->shell.ui || a->shell.ui->on_ui_thread()) restart_now();
    a->shell.ui->post([] { restart_now(); });
    for (;;) ::pause();  // the process ends on the UI thread
  };
  c.copy_png = [weak](const std::string& data_url) -> Res<void> {
    auto a = weak.lock();
    if (!a || !a->shell.clipboard) return unexpected(Error("no clipboard"));
    if (auto r = sharing::copy_png_to_clipboard(*a->shell.clipboard, data_url); !r) return unexpected(Error(r.error()));
    return {};
  };
  c.bring_to_front = [weak] {
    auto a = weak.lock();
    if (!a || !a->shell.ui) return;
    a->shell.ui->post([weak] {
      if (auto b = weak.lock()) main_window::bring_to_front(b);
    });
  };
  c.windows = [weak]() -> std::shared_ptr<platform::WindowShell> {
    auto a = weak.lock();
    return a ? a->shell.windows : nullptr;
  };
  c.hide_overlay_window = [weak](const std::string& label) {
    if (auto a = weak.lock()) overlay_focus::hide_overlay_window(a, label);
  };
  c.updater_deps = [] { return updater::default_deps(app_config::build().updater.pubkey); };
  c.notify = [weak](const std::string& title, const std::string& body) {
    if (auto a = weak.lock()) notify::send(a, title, body);
  };
  c.get_hotkeys = [hotkeys = st.hotkeys] { return hotkey_commands::get_hotkeys(*hotkeys); };
  c.get_unbound_hotkeys = [hotkeys = st.hotkeys] { return hotkey_commands::get_unbound_hotkeys(*hotkeys); };
  c.set_hotkey = [weak](const std::string& kind, const std::string& shortcut) -> Res<void> {
    auto a = weak.lock();
    if (!a || !a->shell.shortcuts) return unexpected(Error("the application is shutting down"));
    return hotkey_commands::set_hotkey(hotkey_deps(a), kind, shortcut);
  };
  c.refresh_tray = [weak] {
    if (auto a = weak.lock()) refresh_tray(a);
  };
  c.open_url = [weak](const std::string& url, std::chrono::milliseconds settle) -> Res<void> {
    auto a = weak.lock();
    if (!a || !a->shell.launcher) return unexpected(Error("no launcher"));
    if (auto r = sharing::open_external_url(*a->shell.launcher, url, settle); !r) return unexpected(Error(r.error()));
    return {};
  };
  c.open_file_uri = [weak](const std::string& uri) -> Res<void> {
    auto a = weak.lock();
    if (!a || !a->shell.launcher) return unexpected(Error("no launcher"));
    if (auto r = a->shell.launcher->open(uri); !r) return unexpected(Error(r.error()));
    return {};
  };
  return d;
}

namespace {

// 17. Build: windows, then the set-up step.
void on_startup(RunContext* c) {
  Shell& sh = c->app->shell;
  c->pages = std::make_unique<PageHost>(page_host_deps(c->app));
  sh.windows = platform::make_gtk_window_shell(sh.ui, c->defs, c->pages->hooks());
  StartupSecretsDeps sd;
  sd.secrets = &keychain::default_deps();
  sd.keys = c->keys;
  sd.gate = c->storage_gate;
  sd.start_alert = [exe_dir = c->exe_dir] {
    return children::start_storage_alert(*platform::posix_process_launcher(), exe_dir);
  };
  std::weak_ptr<App> weak = c->app;
  sd.emit = [weak](const std::string& event, const std::string& payload) {
    if (auto a = weak.lock(); a && a->shell.windows) a->shell.windows->emit(event, payload);
  };
  watch_keyring(c->app, sd);
  SetupDeps deps;
  deps.logging = log::Options{.file = log::default_log_path(platform::system_paths().state_home())};
  auto ui = sh.ui;
  deps.make_tray = [ui]() -> Result<std::shared_ptr<platform::Tray>, std::string> {
    auto t = platform::make_appindicator_tray(ui, "main-tray");
    if (!t) return unexpected(t.error());
    return std::shared_ptr<platform::Tray>(std::move(*t));
  };
  deps.make_keystroke_source = [] { return platform::make_xi2_keystroke_source(); };
  deps.loops = make_loops(c->app, platform::open_x11_window_system());
  if (auto r = setup(c->app, std::move(deps)); !r) {
    std::cerr << "error while building the application: " << r.error() << "\n";
    log::error("app_lib", "error while building the application: {}", r.error());
    exit_now(1);
  }
  log::info("app_lib", "[app] started; data folder {}", c->app->state->worker_config->snapshot().data_dir.string());
  // What needs the secret record comes now, off the UI thread: the window is up whatever the
  // keyring does (prompts, is locked, does not answer).
  c->app->rt
      ->spawn_blocking([app = c->app, sd = std::move(sd)] { run_startup_secrets(app, sd); },
                       runtime::TaskOptions{.name = "startup_secrets"})
      .detach();
}

}  // namespace

int run() {
  // First, before any thread is started that could read the environment as it changes.
  platform::keep_gl_out_of_this_process();
  platform::set_program_name(app_config::build().program_name);
  const fs::path exe_dir = [] {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return p.parent_path();
  }();

  // 1. No core dumps: they would hold decrypted records.
  rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  // 3.-4. Retired backend address, worker configuration, surface copy. The secret record (steps
  // 2, 5-10) is read off the UI thread once the window is up: see on_startup.
  StartupConfig cfg = load_startup(WorkerConfig::defaults());

  // One process per data folder, whichever settings home names it; and one per desktop session.
  auto claim = storage::DataDirClaim::take(cfg.worker.data_dir);
  if (!claim) {
    if (platform::activate_running_instance(kAppId)) {
      log::info("app_lib", "[app] {}: its window was brought forward", storage::kAlreadyRunning);
      return 0;
    }
    refuse_start(exe_dir, std::string(storage::kAlreadyRunning),
                 "Another ORVO.AI uses the data folder " + cfg.worker.data_dir.string() +
                     ". Quit it first, or choose another data folder for this account.");
  }
  storage::hold_data_dir_claim(std::move(*claim));
  if (platform::instance_on_bus(kAppId))
    refuse_start(exe_dir, "ORVO.AI is already running in this desktop session",
                 "Another ORVO.AI runs in this session, for another data folder. Quit it before starting this one.");

  // 11. Shared state; its openers wait for the conversions of the start-up task.
  auto ctx = std::make_shared<RunContext>();
  ctx->exe_dir = exe_dir;
  ctx->keys = db_key::default_source();
  ctx->storage_gate = std::make_shared<StorageGate>();
  ctx->app = std::make_shared<App>();
  ctx->app->state = build_app_state(cfg, held_until_converted(ctx->keys, ctx->storage_gate));
  ctx->app->state->mcp = mcp_server::make_server_state({.secrets = &keychain::default_deps(), .rt = ctx->app->rt});
  // 12. Shell facilities.
  Shell& shell = ctx->app->shell;
  shell.ui = platform::make_gtk_ui_loop();
  shell.shortcuts = platform::make_x11_global_shortcuts(shell.ui);
  shell.notifier = platform::make_libnotify_notifier("ORVO.AI");
  shell.launcher = platform::make_xdg_launcher();
  shell.clipboard = platform::make_gtk_clipboard(shell.ui);
  shell.microphone = platform::pulse_microphone();
  shell.ws = platform::open_x11_window_system();
  shell.exit = [st = ctx->app->state](int code) {
    before_quit(*st);
    exit_now(code);
  };
  // 16. The built-in context (the window table).
  ctx->defs = build_context();

  platform::DesktopAppHooks hooks;
  hooks.startup = [c = ctx.get()] { on_startup(c); };
  // 18. Re-opening the running app (a second start) brings the main window forward.
  hooks.activate = [c = ctx.get()] {
    if (c->activated) main_window::bring_to_front(c->app);
    c->activated = true;
  };
  // A polite stop from the session ends the app as the tray's quit does.
  hooks.stop_signal = [st = ctx->app->state] {
    before_quit(*st);
    exit_now(0);
  };
  hooks.display_lost = [config = ctx->app->state->worker_config] { exit_display_lost(config->snapshot().data_dir); };
  return platform::run_desktop_app(kAppId, std::move(hooks));
}

}  // namespace app_lib
