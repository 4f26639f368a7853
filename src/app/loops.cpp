#include "app/loops.h"

#include <cctype>

#include "app/page_host.h"
#include "app/page_host_deps.h"
#include "commands/voice_note_commands.h"
#include "voice_notes/inbox/scanner.h"

#include "app/nudge_step.h"
#include "app/recording_mode.h"
#include "app/sharing.h"
#include "app/tray.h"
#include "surface/cursor_monitor.h"
#include "analytics/db/analytics_db.h"
#include "analytics/ner/instance.h"
#include "base/logging.h"
#include "platform/process.h"
#include "analytics/db/activity.h"
#include "analytics/daily_image/auto_loop.h"
#include "analytics/phase1/auto_loop.h"
#include "analytics/scheduler/follow_ups.h"
#include "capture/worker_db.h"
#include "settings/settings_file.h"

namespace app_lib {


namespace {
// The surface actor of this app: the entity model, analytics.db, the surface window.
surface::actor::Deps surface_actor_deps(const AppHandle& app) {
  auto st = app->state;
  surface::actor::Deps d;
  d.state = st->surface;
  d.data_dir = [st] { return worker_data_dir(*st); };
  std::weak_ptr<App> weak = app;
  runtime::Runtime* rt = app->rt;
  d.start_model = [weak, rt](const std::filesystem::path& dir) -> Res<surface::actor::Recognise> {
    // Fails without an "error" event when the model cannot be fetched: the actor waits for it.
    if (auto ok = ner::instance::obtainable(dir); !ok) return unexpected(std::move(ok).error());
    archive_download::Deps a;
    a.emit = [weak](std::string_view event, const std::string& payload) {
      if (auto p = weak.lock(); p && p->shell.windows) p->shell.windows->emit(event, payload);
    };
    a.net.cancel = rt->token();
    auto model = ner::instance::get_or_init(a, dir);
    if (!model) return unexpected(std::move(model).error());
    return surface::actor::Recognise(
        [m = *model](const std::string& text) { return ner::runner::run_ner_long(*m, text); });
  };
  d.open_db = [st](const std::filesystem::path& dir) { return analytics_db::open_db(dir, st->keys); };
  d.voice_notes_dirty = st->voice_index_stale;
  d.emit_pin = [weak](const surface::actor::SurfacePin& pin) {
    auto a = weak.lock();
    return a && surface::actor::emit_pin_entity(a->shell.windows.get(), pin);
  };
  d.clock = &app->rt->clock();
  d.rt = rt;
  return d;
}
}  // namespace

privacy_filter::OwnApp own_app(const app_config::AppConfig& config) {
  std::string program_class = config.program_name;
  // GTK names the window class after the program, capitalised.
  if (!program_class.empty()) program_class[0] = char(std::toupper(static_cast<unsigned char>(program_class[0])));
  return {{config.identifier, config.dev_identifier, config.program_name, program_class}, config.window_names};
}

std::vector<LoopSpec> make_loops(const AppHandle& app, std::shared_ptr<platform::WindowSystem> capture_ws) {
  auto st = app->state;
  std::vector<LoopSpec> loops;

  worker::WorkerDeps wd;
  wd.config = st->worker_config;
  wd.ocrtool = st->ocrtool_path;
  wd.ws = std::move(capture_ws);
  wd.names = app->names;
  wd.own = own_app(app_config::build());
  wd.clock = &app->rt->clock();
  wd.processes = platform::posix_process_launcher();
  worker::attach_db(wd, st->records_db, st->keys);
  auto kb = st->keyboard;
  wd.hooks.keystroke_snapshot = [kb](float interval) mutable -> std::optional<worker::KeystrokeSample> {
    auto s = kb.snapshot(interval);
    return worker::KeystrokeSample{s.timestamp_ms, s.keystrokes, s.interval_sec};
  };
  wd.hooks.insert_keyboard_window = [db = st->analytics_db](const std::filesystem::path& dir, const std::string& date,
                                                            const worker::KeystrokeSample& s) -> Res<void> {
    return db->with_conn(dir, [&](sqlite::Connection& c) {
      return analytics_db::insert_keyboard_window(c, date,
                                                  {s.timestamp_ms, std::int64_t(s.keystrokes), double(s.interval_sec)});
    });
  };
  if (st->surface_tx) {
    auto notifier = std::make_shared<surface::notify::OcrNotifier>(*st->surface_tx, app->rt->clock());
    wd.hooks.notify_ocr_ready = [notifier](const std::string& a, const std::string& t, const std::string& text,
                                           std::int64_t ts) {
      surface::notify::notify_ocr_ready(notifier.get(), SurfaceNotice{a, t, text, ts});
    };
  }
  wd.hooks.capture_held = [] { return storage::capture_held_by_settings_repair(); };
  NudgeStepDeps nd{st->nudge_engine, st->tray_pomodoro, &app->rt->clock(), {}};
  std::weak_ptr<App> weak_app = app;
  nd.notify = [weak_app](const std::string& title, const std::string& body) {
    if (auto a = weak_app.lock()) notify::send(a, title, body);
  };
  wd.hooks.nudge_step = [nd](const active_window::FrontmostApp& fa, const std::filesystem::path& dir) {
    run_nudge_step(nd, fa, dir);
  };
  // What the saves and the display say reaches the window and the tray as it changes.
  if (auto health = st->capture_health) {
    health->on_change([weak_app](const capture_health::View&) {
      if (auto a = weak_app.lock()) a->spawn("capture_status", [a] { refresh_tray(a); });
    });
    wd.hooks.display_asleep = [nd](bool asleep) { run_display_step(nd, asleep); };
    capture_health::attach(wd, health);
  }
  loops.push_back({"worker", [wd](const CancellationToken& t) { worker::run_worker(wd, t); }});

  // The actor takes the receiving end and puts it back however it ends, so a restart resumes.
  loops.push_back({"surface", [slot = st->surface_rx, ad = surface_actor_deps(app)](const CancellationToken& t) {
                     surface::actor::run_from_slot(ad, *slot, t);
                   }});
  surface::cursor_monitor::Deps cm{st->surface, surface_apply_deps(app).windows, &app->rt->clock()};
  loops.push_back({"surface_cursor", [cm](const CancellationToken& t) { surface::cursor_monitor::run(cm, t); }});
  analytics::Phase1LoopDeps p1;
  p1.data_dir = [st] { return worker_data_dir(*st); };
  p1.keys = &st->keys;
  p1.clock = &app->rt->clock();
  p1.lock = st->day_analysis_lock.get();
  loops.push_back({"phase1", [p1](const CancellationToken& t) { analytics::run_phase1_auto_loop(p1, t); }});
  analytics::HourlyLoopDeps hl;
  hl.data_dir = [st] { return worker_data_dir(*st); };
  hl.keys = &st->keys;
  hl.clock = &app->rt->clock();
  hl.rt = app->rt;
  hl.notify = [weak_app](const std::string& title, const std::string& body) {
    if (auto a = weak_app.lock()) notify::send(a, title, body);
  };
  hl.emit = [weak_app](const std::string& event, const std::string& payload) {
    if (auto a = weak_app.lock(); a && a->shell.windows) a->shell.windows->emit(event, payload);
  };
  loops.push_back({"hourly", [hl](const CancellationToken& t) {
                     // The hooks reach the model with the loop's cancellation, so quitting ends them too.
                     analytics::HourlyLoopDeps d = hl;
                     analytics::hourly::pipeline::Deps p;
                     p.keys = d.keys;
                     p.clock = d.clock;
                     p.llm = d.llm;
                     p.llm.net.clock = d.clock;
                     p.llm.net.cancel = t;
                     p.cancel = t;
                     d.hooks = analytics::hourly_hooks(p);
                     analytics::run_hourly_loop(d, t);
                   }});

  recording_mode::ReminderDeps rd;
  rd.clock = &app->rt->clock();
  rd.config = st->worker_config;
  rd.capture_started = st->capture_started;
  std::weak_ptr<App> weak = app;
  rd.notify = [weak](const std::string& title, const std::string& body) {
    if (auto a = weak.lock()) notify::send(a, title, body);
  };
  loops.push_back({"recording_remind", [rd](const CancellationToken& t) { recording_mode::run_reminder(rd, t); }});
  daily_image::autoloop::LoopDeps di;
  di.base.keys = &st->keys;
  di.base.account.net.clock = &app->rt->clock();
  loops.push_back({"daily_image", [di](const CancellationToken& t) { daily_image::autoloop::run_loop(di, t); }});
  // The inbox scan reaches the drain and the pages as the voice-note commands do.
  loops.push_back(
      {"voice_inbox",
       [ph = std::make_shared<PageHostDeps>(page_host_deps(app)), rt = app->rt](const CancellationToken& t) {
         audio_notes::inbox::InboxDeps d = voice_inbox_deps(CommandContext{"voice_inbox", ph->state, ph->app});
         d.rt = rt;
         audio_notes::inbox::run_loop(d, t);
       }});
  return loops;
}

void start_supervised_loops(const AppHandle& app, std::vector<LoopSpec> loops) {
  runtime::Runtime* rt = app->rt;
  for (auto& l : loops)
    rt->spawn([rt, l](const CancellationToken& t) { supervisor::supervise(*rt, l.name, l.body, t); },
              runtime::TaskOptions{.name = "supervisor:" + l.name})
        .detach();
}

}  // namespace app_lib
