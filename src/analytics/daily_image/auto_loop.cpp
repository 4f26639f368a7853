#include "analytics/daily_image/auto_loop.h"

#include <chrono>
#include <optional>
#include <random>

#include "account/db_key_source.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/narrative.h"
#include "base/logging.h"
#include "settings/settings_file.h"

namespace app_lib::daily_image::autoloop {

namespace {

constexpr std::string_view kTarget = kLogTarget;
constexpr std::chrono::seconds kInterval{900};
constexpr std::int64_t kMaxDelaySecs = 3600;

std::int64_t uniform_delay() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<std::int64_t>(0, kMaxDelaySecs - 1)(gen);
}

}  // namespace

Res<bool> should_trigger(const Deps& deps, std::string_view day) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.keys ? *deps.keys : db_key::default_source());
  if (!conn) return unexpected(std::move(conn).error());
  if (!is_valid_day(day)) return false;
  auto row = local_db::load_row(*conn, day);
  if (!row) return unexpected(std::move(row).error());
  if (*row) return false;
  const auto minutes = analytics_db::get_today_total_min(*conn, day);
  if (!minutes || *minutes < kMinTrackedMinutes) return false;
  auto summary = analytics_db::load_daily_summary(*conn, day);
  if (!summary) return unexpected(std::move(summary).error());
  if (!*summary) return false;
  const auto& archetype = (*summary)->archetype_json;
  return archetype && !archetype->empty() && *archetype != "null";
}

std::filesystem::path settings_data_dir() {
  auto s = storage::load_settings();
  if (s.data_dir && !s.data_dir->empty()) return *s.data_dir;
  return storage::data_dir();
}

void run_loop(const LoopDeps& deps, const CancellationToken& cancel) try {
  Clock& clock = deps.base.account.clock();
  Deps d = deps.base;
  d.account.net.cancel = cancel;
  log::info(kTarget, "[daily_image:auto] loop started (interval={}s, jitter_max={}s, min_hours={})", kInterval.count(),
            kMaxDelaySecs, kMinTrackedMinutes / 60);
  std::optional<std::string> handled;
  for (;;) {
    bool wait = true;
    d.data_dir = deps.data_dir ? deps.data_dir() : settings_data_dir();
    const std::string today = today_local(clock);
    if (handled != today) {
      handled.reset();
      auto yes = should_trigger(d, today);
      if (!yes) {
        log::warn(kTarget, "[daily_image:auto] check failed: {}", yes.error().to_string());
      } else if (*yes) {
        const std::int64_t delay = deps.random_delay ? deps.random_delay() : uniform_delay();
        log::info(kTarget, "[daily_image:auto] {}: conditions met, scheduling in {}s", today, delay);
        if (!clock.sleep_for(std::chrono::seconds(delay), cancel)) return;
        const std::string now_day = today_local(clock);
        if (now_day != today) {
          log::info(kTarget, "[daily_image:auto] date changed during jitter ({} \u2192 {}), skip", today, now_day);
          wait = false;
        } else {
          auto r = generate(d, today);
          if (r)
            log::info(kTarget, "[daily_image:auto] {}: generated \u2192 {}", today, r->image_path);
          else
            log::warn(kTarget, "[daily_image:auto] {}: generation failed: {}", today, r.error().display());
          handled = today;
        }
      }
    }
    if (wait && !clock.sleep_for(kInterval, cancel)) return;
  }
} catch (const TaskCancelled&) {
  // quitting: a cancelled generation has written nothing
}

}  // namespace app_lib::daily_image::autoloop
