// The quick-ask stream reader over 1 MB of events in network-sized reads, one nudge-engine tick
// with a full ten minutes of visits queued, and the capture loop's nudge step with the category
// table in a real data folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/nudge_step.h"
#include "apps/app_categories.h"
#include "surface/nudge_engine.h"
#include "surface/overlay_answer.h"
#include "support/test_support.h"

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

}  // namespace
