#include "app/nudge_step.h"

#include <optional>
#include <utility>

#include "base/logging.h"

namespace app_lib {

void run_nudge_step(const NudgeStepDeps& deps, const active_window::FrontmostApp& app,
                    const std::filesystem::path& data_dir) {
  // The engine stays locked for the whole step, so a settings change lands between two ticks.
  auto texts = deps.engine->with(
      [&](nudge_engine::NudgeEngine& engine) -> std::optional<std::pair<std::string, std::string>> {
        if (!engine.settings().enabled) return std::nullopt;
        if (engine.settings().sync_with_pomodoro) {
          const auto pomo = deps.pomodoro ? deps.pomodoro->get() : std::nullopt;
          if (!pomo || pomo->phase != "focus") return std::nullopt;
        }
        const AppCategoriesConfig& categories = deps.categories->get(data_dir);
        auto nudge = engine.on_tick(app.name, app.window_title, categories, deps.clock->now());
        if (!nudge) return std::nullopt;
        return nudge_engine::notification_text(*nudge, engine.settings().tone);
      });
  if (!texts) return;
  log::info("app_lib::worker", "Nudge fired: {} — {}", texts->first, texts->second);
  if (deps.notify) deps.notify(texts->first, texts->second);
}

void run_display_step(const NudgeStepDeps& deps, bool asleep) {
  const auto now = deps.clock->now();
  if (asleep) {
    if (!deps.asleep_since->get()) deps.asleep_since->set(now);
    return;
  }
  const auto since = deps.asleep_since->exchange(std::nullopt);
  if (since) deps.engine->with([&](nudge_engine::NudgeEngine& e) { e.skip_absence(*since, now); });
}

}  // namespace app_lib
