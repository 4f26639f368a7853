// The quick-ask stream reader over 1 MB of events in network-sized reads, one nudge-engine tick
// with a full ten minutes of visits queued, the capture loop's nudge step with the category table
// in a real data folder, the surface's cursor monitor's share of a core, and the surface actor's
// own work per notice with 2,000 voice notes in the database.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "analytics/db/analytics_db.h"
#include "analytics/db/entities.h"
#include "app/nudge_step.h"
#include "app/window_defs.h"
#include "apps/app_categories.h"
#include "platform/linux/gtk_windows.h"
#include "surface/actor.h"
#include "surface/cursor_monitor.h"
#include "surface/nudge_engine.h"
#include "surface/overlay_answer.h"
#include "surface/window.h"
#include "support/db_test_support.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"
#include "voice_notes/store.h"

namespace {
using namespace app_lib;

void BM_AnswerStream1MB(benchmark::State& state) {
  std::string stream;
  const std::string line =
      "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
      "\"a few words of the answer \"},\"finish_reason\":null}]}\n\n";
  while (stream.size() < (1u << 20)) stream += line;
  const std::size_t chunk = 1000;
  for (auto _ : state) {
    overlay::AnswerStreamReader reader;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      if (!reader.feed(std::string_view(stream).substr(at, chunk), [&](std::string t) { chars += t.size(); }))
        state.SkipWithError("stream rejected");
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.size()));
}
BENCHMARK(BM_AnswerStream1MB)->Unit(benchmark::kMillisecond);

// A visit needs 3 s in front and lasts ten minutes in the queue, so the queue holds at most 200:
// the bench fills it with 200 different applications (after a first switch nudge, whose cooldown
// keeps it from emptying) and ticks on a browser with a distracting title.
void BM_NudgeTickFullQueue(benchmark::State& state) {
  nudge_engine::NudgeSettings s;
  s.enabled = true;
  s.sensitivity = nudge_engine::NudgeSensitivity::Relaxed;
  s.ignore_apps = {"Slack", "Mail"};
  nudge_engine::NudgeEngine engine(s);
  const AppCategoriesConfig categories = app_categories::builtin_config();
  Clock::Instant t = Clock::Instant{} + std::chrono::hours(1);
  for (int i = 0; i < 208; ++i) {
    (void)engine.on_tick("app-" + std::to_string(i), "Docs", categories, t);
    t += std::chrono::seconds(3);
  }
  (void)engine.on_tick("Firefox", "Reddit - r/cpp", categories, t);
  for (auto _ : state) {
    t += std::chrono::microseconds(1);
    benchmark::DoNotOptimize(engine.on_tick("Firefox", "Reddit - r/cpp", categories, t));
  }
}
BENCHMARK(BM_NudgeTickFullQueue)->Unit(benchmark::kMicrosecond);

// One capture tick's nudge step on a browser with a distracting title, the category table as the
// first run wrote it into the data folder. Argument 0 loads the table on every tick (the road as it
// was before), 1 keeps it while the file is unchanged.
void BM_NudgeStep(benchmark::State& state) {
  test_support::TempDir data;
  (void)app_categories::load_categories_config(data.path());
  nudge_engine::NudgeSettings s;
  s.enabled = true;
  VirtualClock clock;
  app_lib::NudgeStepDeps deps;
  deps.engine = std::make_shared<Locked<nudge_engine::NudgeEngine>>(nudge_engine::NudgeEngine(s));
  deps.clock = &clock;
  active_window::FrontmostApp app;
  app.name = "Firefox";
  app.window_title = "Reddit - r/cpp";
  for (auto _ : state) {
    if (state.range(0) == 0) deps.categories = std::make_shared<app_categories::CategoriesFile>();
    app_lib::run_nudge_step(deps, app, data.path());
    clock.advance(std::chrono::milliseconds(1));
  }
}
BENCHMARK(BM_NudgeStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time while the cursor monitor runs for 10 s over the real surface window
// (Xvfb, scripts/test-session.sh), as a share of one core, less the same time idle. Argument 0:
// the surface off; 1: on with a pin's area reported, so every tick asks for the window's origin
// and the pointer.
void BM_CursorMonitorCpu(benchmark::State& state) {
  auto display = test_support::lock_display();
  if (!display) {
    state.SkipWithError("needs an X display");
    return;
  }
  auto& gtk = test_support::gtk_thread();
  platform::WebViewHooks hooks;
  hooks.load = [](WebKitWebView* v, const std::string&) { webkit_web_view_load_html(v, "<p>x</p>", "about:blank"); };
  std::shared_ptr<platform::WindowShell> shell = platform::make_gtk_window_shell(gtk.ui, window_definitions(), hooks);
  auto st = std::make_shared<Locked<surface::SurfaceState>>();
  const bool on = state.range(0) != 0;
  if (on) {
    st->with([](surface::SurfaceState& s) {
      s.settings.enabled = true;
      s.interactive_rects = {{100, 100, 200, 60}};
    });
    surface::window::configure(*shell);
    (void)shell->show(surface::window::kLabel);
  }
  surface::cursor_monitor::Deps d{st, [shell] { return shell; }, nullptr};
  const auto span = std::chrono::seconds(10);
  for (auto _ : state) {
    const double idle0 = process_cpu_seconds();
    std::this_thread::sleep_for(span);
    const double idle = process_cpu_seconds() - idle0;
    CancellationToken token;
    const double t0 = process_cpu_seconds();
    std::thread t([&] { surface::cursor_monitor::run(d, token); });
    std::this_thread::sleep_for(span);
    token.cancel();
    t.join();
    const double busy = process_cpu_seconds() - t0;
    state.counters["idle_pct"] = 100.0 * idle / double(span.count());
    state.counters["cpu_pct"] = 100.0 * (busy - idle) / double(span.count());
  }
  shell.reset();
}
BENCHMARK(BM_CursorMonitorCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// One capture's notice through the surface actor, the recogniser answering five names at once
// (the model's own time left out), analytics.db holding 2,000 finished voice notes over 500 names
// the wiki knows. Argument 0: the note index kept between notices; 1: rebuilt for each (a voice
// note changed in between).
void BM_SurfaceActorNotice(benchmark::State& state) {
  test_support::TempDir home;
  db_test::FakeKeys keys;
  const std::filesystem::path dir = home.path() / "data";
  {
    auto c = analytics_db::open_db(dir, keys.source());
    if (!c || !c->exec("BEGIN")) {
      state.SkipWithError("cannot seed analytics.db");
      return;
    }
    for (int i = 0; i < 500; ++i) {
      analytics_db::EntityRow e;
      e.canonical_name = "Entity " + std::to_string(i);
      e.entity_type = "project";
      e.sources_count = 1;
      e.definition = "A project.";
      (void)analytics_db::upsert_entity(*c, e);
    }
    for (int i = 0; i < 2000; ++i) {
      audio_notes::store::NewAudioNote n;
      n.content_hash = "h" + std::to_string(i);
      n.captured_at = 1'767'225'600 + i;
      auto id = audio_notes::store::insert_note(*c, n);
      if (!id) continue;
      (void)audio_notes::store::save_transcript(*c, *id, "words", 1000, audio_notes::store::ProcessStatus::Transcribed);
      (void)audio_notes::store::apply_sense(*c, *id, "Note " + std::to_string(i), "gist",
                                            R"([{"name":"Entity )" + std::to_string(i % 500) +
                                                R"("},{"name":"Stranger )" + std::to_string(i) + R"("}])",
                                            "[]", std::nullopt);
    }
    (void)c->exec("COMMIT");
  }
  surface::settings::SurfaceSettings s;
  s.enabled = true;
  s.min_interval_secs = 0;
  s.dedup_window_secs = 0;
  s.max_per_minute = std::numeric_limits<std::uint32_t>::max();
  runtime::Runtime rt;
  VirtualClock clock;
  surface::actor::Deps d;
  d.state = std::make_shared<Locked<surface::SurfaceState>>(surface::SurfaceState{s, {}, false});
  d.data_dir = [dir] { return dir; };
  d.open_db = [keys = keys.source()](const std::filesystem::path& p) { return analytics_db::open_db(p, keys); };
  d.voice_notes_dirty = std::make_shared<std::atomic<bool>>(true);
  std::size_t bytes = 0;
  d.emit_pin = [&bytes](const surface::actor::SurfacePin& pin) {
    bytes += surface::actor::serialize_pin(pin).size();
    return true;
  };
  d.clock = &clock;
  d.rt = &rt;
  const std::vector<ner::runner::NerSpan> spans = {{"Entity 7", "project", 0.9f},
                                                   {"Entity 321", "project", 0.8f},
                                                   {"Stranger 5", "person", 0.7f},
                                                   {"Nobody Known", "person", 0.9f},
                                                   {"Entity 499", "project", 0.6f}};
  surface::actor::Actor actor(d, [&spans](const std::string&) { return spans; });
  const surface::OcrReadyNotice notice{"Editor", "plan.md", "Entity 7 and Entity 321 with Stranger 5", 1'767'225'600};
  std::size_t pins = actor.handle(notice);  // opens the database and builds the index once
  const bool rebuild = state.range(0) != 0;
  for (auto _ : state) {
    if (rebuild) d.voice_notes_dirty->store(true);
    clock.advance(std::chrono::seconds(1));
    pins += actor.handle(notice);
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["pins_per_notice"] = double(pins) / double(state.iterations() + 1);
  rt.shutdown();
}
BENCHMARK(BM_SurfaceActorNotice)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
