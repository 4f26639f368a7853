#include "analytics/scheduler/hour_recompute.h"

#include <stdexcept>

#include <fmt/format.h>

#include "analytics/daily_summary/daily_summary.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "base/local_time.h"
#include "base/logging.h"
#include "base/task_pool.h"
#include "settings/settings_file.h"

namespace app_lib::analytics {

namespace {

constexpr std::string_view kRecomputeTarget = "app_lib::analytics";
using R = Result<void, std::string>;

R failed(std::string text) { return R(Unexpected<std::string>{std::move(text)}); }

// The hour's stored status counts as analysed; an unreadable database is the error's text.
Result<bool, std::string> analysed(const hourly::pipeline::Deps& deps, std::string_view date, uint32_t hour) {
  auto conn = analytics_db::open_db(deps.data_dir, deps.key_source());
  if (!conn) return Result<bool, std::string>(Unexpected<std::string>{conn.error().to_string()});
  return analytics_db::is_hour_analyzed(*conn, date, hour);
}

}  // namespace

void run_hour_step(std::string_view name, std::string_view date, uint32_t hour, const std::function<Res<void>()>& body,
                   const std::function<void(const Error&)>& on_error) {
  try {
    if (auto r = body(); !r) on_error(r.error());
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    log::error(kRecomputeTarget, "[{}] {} h={:02} PANICKED: {}", name, date, hour,
               runtime::panic_message(std::current_exception()));
  }
}

R hourly_recompute(const RecomputeDeps& deps, std::string_view date, uint32_t hour) {
  const auto& p = deps.pipeline;
  if (hour > 23) return failed("Invalid hour");
  // An impossible date would store a slot nobody can reach.
  if (!local_time::parse_day(date)) return failed("Invalid date");
  const int64_t now = p.time().unix_seconds();
  const std::string today = local_time::day(now);
  if (date > today) return failed("Cannot recompute a future date");
  if (date == today && static_cast<int>(hour) >= local_time::wall_time(now).hour)
    return failed("This hour is not finished yet");
  auto before = analysed(p, date, hour);
  if (!before) return failed(before.error());
  if (*before) return failed("This hour is already analyzed");

  if (!deps.guard) throw std::logic_error("hourly_recompute without the hour-analysis permit");
  auto permit = deps.guard->acquire(p.cancel);
  if (!permit) throw TaskCancelled();
  // A recomputation queued behind another of the same hour finds it analysed by then.
  auto after = analysed(p, date, hour);
  if (!after) return failed(after.error());
  if (*after) return failed("This hour is already analyzed");

  Res<hourly::pipeline::HourResult> result = unexpected(Error());
  try {
    result = hourly::pipeline::run_hour(p, date, hour);
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    const std::string text = runtime::panic_message(std::current_exception());
    if (auto r = hourly::pipeline::record_panic_failure(p, date, hour); !r)
      log::warn(kRecomputeTarget, "[hourly] recompute {} h={:02}: failed to record panic attempt: {}", date, hour,
                r.error().to_string());
    return failed(fmt::format("analyze_hour panicked: {}", text));
  }
  if (!result) {
    log::warn(kRecomputeTarget, "[hourly] recompute {} h={:02} failed: {}", date, hour, result.error().to_string());
    return failed(hourly::pipeline::failure_text(result.error()));
  }

  run_hour_step(
      "episode_expander", date, hour,
      [&]() -> Res<void> {
        return deps.follow_ups.expand_hour ? deps.follow_ups.expand_hour(p.data_dir, date, hour, *result) : Res<void>{};
      },
      [&](const Error& e) {
        log::warn(kRecomputeTarget, "[episode_expander] recompute {} h={:02} error: {}", date, hour, e.to_string());
      });
  run_hour_step(
      "entity_wiki", date, hour,
      [&]() -> Res<void> {
        if (!deps.follow_ups.compile_hour) return {};
        auto r = deps.follow_ups.compile_hour(p.data_dir, date, hour);
        if (!r) return unexpected(std::move(r).error());
        return {};
      },
      [&](const Error& e) {
        log::warn(kRecomputeTarget, "[entity_wiki] recompute {} h={:02} error: {}", date, hour, e.to_string());
      });
  // A recovered hour is one the summary has not seen yet.
  run_hour_step(
      "daily_summary", date, hour,
      [&]() -> Res<void> {
        daily_summary::Deps d{.data_dir = p.data_dir, .keys = p.keys, .llm = p.llm, .clock = p.clock};
        return daily_summary::run(d, date, daily_summary::Recompose::if_behind);
      },
      [&](const Error& e) {
        log::warn(kRecomputeTarget, "[daily_summary] recompute {} compute error: {}", date, e.to_string());
      });
  if (result->slot.anchors.empty() || !deps.goal_check || !storage::load_settings().auto_goal_check) return {};
  run_hour_step(
      "goal_check", date, hour,
      [&]() -> Res<void> {
        auto r = deps.goal_check(p.data_dir, date, hour, *result);
        if (!r) return unexpected(std::move(r.error()));
        return {};
      },
      [&](const Error& e) {
        log::warn(kRecomputeTarget, "Hourly goal check recompute {} h={:02} error: {}", date, hour, e.to_string());
      });
  return {};
}

}  // namespace app_lib::analytics
