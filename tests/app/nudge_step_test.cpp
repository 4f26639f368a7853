// The capture loop's nudge step: the pomodoro sync, the category table read from the data folder,
// and the notification of a nudge.
#include "app/nudge_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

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
      EXPECT_EQ(notices, std::vector<std::string>{"Too many app switches | 3 apps — context is breaking. Close the extras."});
      // The table came from the data folder, written there when it was missing.
      EXPECT_TRUE(std::filesystem::exists(data.path() / "app_categories.json"));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
}

}  // namespace
