#pragma once
// The capture loop's nudge step: the frontmost application, once it passed the privacy filter,
// goes to the nudge engine; a nudge becomes a desktop notification.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "apps/app_categories.h"
#include "base/clock.h"
#include "base/locked.h"
#include "capture/active_window.h"
#include "commands/tray_pomodoro.h"
#include "surface/nudge_engine.h"

namespace app_lib {

struct NudgeStepDeps {
  std::shared_ptr<Locked<nudge_engine::NudgeEngine>> engine;
  // The pomodoro phase the page reports: with the pomodoro sync on, only "focus" lets a tick through.
  std::shared_ptr<TrayPomodoroCell> pomodoro;
  Clock* clock = &system_clock();
  std::function<void(const std::string& title, const std::string& body)> notify;
  // The category table of the data folder, used under the engine's lock.
  std::shared_ptr<app_categories::CategoriesFile> categories = std::make_shared<app_categories::CategoriesFile>();
  // Since when the display sleeps, while it does.
  std::shared_ptr<Locked<std::optional<Clock::Instant>>> asleep_since =
      std::make_shared<Locked<std::optional<Clock::Instant>>>();
};

// One tick; the category table of `data_dir` is loaded again when its file changed, so the user's
// edits count at the next tick.
void run_nudge_step(const NudgeStepDeps& deps, const active_window::FrontmostApp& app,
                    const std::filesystem::path& data_dir);

// The capture loop found the display asleep or awake: the time it slept counts for no application.
void run_display_step(const NudgeStepDeps& deps, bool asleep);

}  // namespace app_lib
