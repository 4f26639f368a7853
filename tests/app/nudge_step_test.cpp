// The capture loop's nudge step: the pomodoro sync, the category table read from the data folder,
// and the notification of a nudge.
#include "app/nudge_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/sharing.h"
#include "capture/worker.h"
#include "platform/notifier.h"
#include "platform/fake/window_system_fake.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "json/json.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

// The capture loop's dependencies as the app gives them, recording every 5 s into `data`.
worker::WorkerDeps loop_deps(const std::filesystem::path& data, std::shared_ptr<platform::WindowSystem> ws,
                             std::shared_ptr<active_window::AppNames> names, Clock* clock) {
  WorkerConfig cfg;
  cfg.data_dir = data;
  cfg.recording = true;
  cfg.interval_secs = 5;
  worker::WorkerDeps wd;
  wd.config = std::make_shared<SharedWorkerConfig>(cfg);
  wd.ocrtool = std::make_shared<worker::SharedToolPath>();
  wd.ws = std::move(ws);
  wd.names = std::move(names);
  wd.clock = clock;
  return wd;
}

active_window::FrontmostApp front(const std::string& name) {
  active_window::FrontmostApp a;
  a.name = name;
  a.window_title = "t";
  return a;
}

TEST(NudgeStep, PomodoroSyncLetsOnlyFocusPhasesThrough) {
  struct Case {
    const char* name;
    bool sync;
    std::optional<TrayPomodoro> pomodoro;
    bool want_notice;
  };
  const Case cases[] = {
      {"no sync, no pomodoro", false, std::nullopt, true},
      {"sync, no phase reported", true, std::nullopt, false},
      {"sync, a break", true, TrayPomodoro{120, "short_break"}, false},
      {"sync, a phase that only starts with focus", true, TrayPomodoro{120, "focus2"}, false},
      {"sync, focus", true, TrayPomodoro{1200, "focus"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir data;
    VirtualClock clock;
    nudge_engine::NudgeSettings s;
    s.enabled = true;
    s.sensitivity = nudge_engine::NudgeSensitivity::Strict;
    s.sync_with_pomodoro = c.sync;
    s.tone = nudge_engine::NudgeTone::Direct;
    std::vector<std::string> notices;
    NudgeStepDeps d;
    d.engine = std::make_shared<Locked<nudge_engine::NudgeEngine>>(nudge_engine::NudgeEngine(s));
    d.pomodoro = std::make_shared<TrayPomodoroCell>(c.pomodoro);
    d.clock = &clock;
    d.notify = [&](const std::string& title, const std::string& body) { notices.push_back(title + " | " + body); };
    for (const char* app : {"Alpha", "Beta", "Gamma", "Gamma"}) {
      run_nudge_step(d, front(app), data.path());
      clock.advance(5s);
    }
    if (c.want_notice) {
      EXPECT_EQ(notices,
                std::vector<std::string>{"Too many app switches | 3 apps — context is breaking. Close the extras."});
      // The table came from the data folder, written there when it was missing.
      EXPECT_TRUE(std::filesystem::exists(data.path() / "app_categories.json"));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
}

// A video in the browser, the display asleep for half an hour in the middle (the capture loop's
// own ticks, which see nothing then): the distraction's minutes are those on screen only.
TEST(NudgeStep, TimeTheDisplaySleptIsNoTimeInADistraction) {
  test_support::TempDir data;
  VirtualClock clock;
  nudge_engine::NudgeSettings s;
  s.enabled = true;
  s.sensitivity = nudge_engine::NudgeSensitivity::Strict;  // a nudge after 300 s
  s.tone = nudge_engine::NudgeTone::Neutral;
  std::vector<std::string> notices;
  NudgeStepDeps nd;
  nd.engine = std::make_shared<Locked<nudge_engine::NudgeEngine>>(nudge_engine::NudgeEngine(s));
  nd.pomodoro = std::make_shared<TrayPomodoroCell>();
  nd.clock = &clock;
  nd.notify = [&](const std::string& title, const std::string& body) { notices.push_back(title + " | " + body); };

  auto ws = std::make_shared<platform::FakeWindowSystem>();
  platform::FakeWindowSystem::Window w;
  w.info.id = 3, w.info.pid = 77, w.info.focused = true, w.info.width = 200, w.info.height = 100, w.info.z = 1;
  w.info.app_name = "Firefox", w.info.title = "Lofi beats - YouTube", w.wm_class = "Firefox";
  w.pixels = platform::PixelBuffer{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 200)};
  ws->windows.push_back(w);
  ws->active = 3;
  ws->monitors = {{"m", 0, 0, 200, 100, true}};
  ws->screen = w.pixels;
  auto names = std::make_shared<active_window::AppNames>();
  names->set_entries({});
  worker::WorkerDeps wd = loop_deps(data.path(), ws, names, &clock);
  // As the app wires the loop.
  wd.hooks.nudge_step = [nd](const active_window::FrontmostApp& a, const std::filesystem::path& dir) {
    run_nudge_step(nd, a, dir);
  };
  wd.hooks.display_asleep = [nd](bool asleep) { run_display_step(nd, asleep); };
  auto queue = std::make_shared<worker::OcrQueue>(worker::kOcrQueueCapacity);
  worker::CaptureLoop loop(wd, queue);
  auto for_secs = [&](int secs) {
    for (int t = 0; t < secs; t += 5) {
      (void)loop.tick(CancellationToken::none());
      clock.advance(5s);
      while (queue->try_recv()) {
      }
    }
  };

  for_secs(240);  // four minutes of the video
  ws->asleep = true;
  for_secs(1800);  // the screen saver, half an hour
  ws->asleep = false;
  for_secs(30);
  EXPECT_TRUE(notices.empty()) << notices.front();
  for_secs(45);  // past five minutes on screen
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Long distraction | Firefox: 5 min off-task.");
}

// Polls `cond` (real time) for up to 20 s.
bool wait_until_true(const std::function<bool()>& cond) {
  for (int i = 0; i < 200; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cond();
}

// How many notifications with this title the test desktop's server has shown (its history).
std::size_t shown_with_title(const std::string& title) {
  auto out = platform::posix_process_launcher()->run({{"/usr/bin/dunstctl", "history"}, std::chrono::seconds(10)});
  if (!out) return 0;
  auto v = json::parse_value(out->out);
  if (!v || !v->find("data") || !v->find("data")->is_array()) return 0;
  std::size_t n = 0;
  for (const auto& group : v->find("data")->get_array()) {
    if (!group.is_array()) continue;
    for (const auto& note : group.get_array()) {
      const json::Value* summary = note.find("summary");
      const json::Value* text = summary ? summary->find("data") : nullptr;
      if (text && text->is_string() && text->get_string() == title) ++n;
    }
  }
  return n;
}

// Three terminals of different classes focused in turn on the real desktop, the capture loop's
// own tick probing them (two ticks of 5 s each, on a virtual clock), and the notification shown by
// the desktop's notification server; with the pomodoro sync on and no focus phase, nothing.
TEST(NudgeStep, TerminalsFocusedInTurnRaiseTheNotificationOnTheDesktop) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!std::filesystem::exists("/usr/bin/xterm") || !std::filesystem::exists("/usr/bin/xdotool"))
    GTEST_SKIP() << "needs xterm and xdotool";
  auto launcher = platform::posix_process_launcher();
  if (!launcher->run({{"/usr/bin/dunstctl", "is-paused"}, std::chrono::seconds(10)})
           .value_or(platform::ProcessOutput{})
           .out.size())
    GTEST_SKIP() << "needs the test session's notification server";
  auto ws = std::shared_ptr<platform::WindowSystem>(platform::open_x11_window_system());
  ASSERT_TRUE(ws);
  auto names = std::make_shared<active_window::AppNames>();
  names->set_entries({});

  const std::vector<std::string> classes = {"NudgeAlpha", "NudgeBeta", "NudgeGamma"};
  std::vector<std::unique_ptr<platform::ChildProcess>> terms;
  for (const auto& c : classes) {
    auto t = launcher->spawn({{"/usr/bin/xterm", "-class", c, "-T", c}, std::chrono::minutes(10)});
    ASSERT_TRUE(t);
    terms.push_back(std::move(*t));
  }
  auto focus = [&](const std::string& cls) {
    return wait_until_true([&] {
      (void)launcher->run(
          {{"/bin/sh", "-c", "xdotool search --class " + cls + " | head -1 | xargs -r xdotool windowactivate"},
           std::chrono::seconds(10)});
      return active_window::probe_frontmost_app(*ws, *names).name == cls;
    });
  };
  std::unique_ptr<platform::Notifier> notifier = platform::make_libnotify_notifier("orvo-test");
  const auto title = std::string("Too many app switches");

  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "pomodoro sync, no focus phase" : "no pomodoro sync");
    test_support::TempDir data;
    VirtualClock clock;
    nudge_engine::NudgeSettings s;
    s.enabled = true;
    s.sensitivity = nudge_engine::NudgeSensitivity::Strict;
    s.sync_with_pomodoro = sync;
    NudgeStepDeps nd;
    nd.engine = std::make_shared<Locked<nudge_engine::NudgeEngine>>(nudge_engine::NudgeEngine(s));
    nd.pomodoro = std::make_shared<TrayPomodoroCell>();
    nd.clock = &clock;
    int sent = 0;
    nd.notify = [&](const std::string& t, const std::string& b) {
      ++sent;
      notify::send(notifier.get(), t, b);
    };

    worker::WorkerDeps wd = loop_deps(data.path(), ws, names, &clock);
    wd.processes = launcher;
    wd.hooks.nudge_step = [&nd](const active_window::FrontmostApp& a, const std::filesystem::path& dir) {
      run_nudge_step(nd, a, dir);
    };
    auto queue = std::make_shared<worker::OcrQueue>(worker::kOcrQueueCapacity);
    worker::CaptureLoop loop(wd, queue);

    const std::size_t before = shown_with_title(title);
    for (const auto& c : classes) {
      ASSERT_TRUE(focus(c)) << c;
      for (int tick = 0; tick < 2; ++tick) {
        (void)loop.tick(CancellationToken::none());
        clock.advance(std::chrono::seconds(5));
        while (queue->try_recv()) {
        }
      }
    }
    const std::size_t want = sync ? 0 : 1;
    EXPECT_EQ(sent, int(want));
    // A notification reaches the server's history once it closes: closed here, not after the
    // server's time-out.
    if (want) {
      EXPECT_TRUE(wait_until_true([&] {
        (void)launcher->run({{"/usr/bin/dunstctl", "close-all"}, std::chrono::seconds(10)});
        return shown_with_title(title) == before + want;
      }));
    }
  }
}

}  // namespace
