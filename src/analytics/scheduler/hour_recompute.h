#pragma once
// One finished, not yet analysed hour analysed now on the user's request, then the episode
// expander and the entity wiki for it, the daily summary brought up to date and, with
// `auto_goal_check` on, the hour's goal check. One recomputation at a time (the shell's
// hour-analysis permit); nothing is notified.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "analytics/entity_wiki/compile_runs.h"
#include "analytics/goal_agent/hourly_check.h"
#include "analytics/hourly/pipeline.h"
#include "base/error.h"
#include "base/guard.h"
#include "base/result.h"

namespace app_lib::analytics {

// The follow-ups of an analysed hour that live in other components; empty: nothing to do yet.
struct HourFollowUps {
  std::function<Res<void>(const std::filesystem::path& data_dir, std::string_view date, uint32_t hour,
                          const hourly::pipeline::HourResult& result)>
      expand_hour;
  std::function<Res<entity_wiki::HourCompileReport>(const std::filesystem::path& data_dir, std::string_view date,
                                                    uint32_t hour)>
      compile_hour;
};

// The automatic goal check of an hour with anchors: the goals whose verdict it saved.
using HourGoalCheck = std::function<Res<std::vector<goal_agent::hourly_check::GoalUpdate>>(
    const std::filesystem::path& data_dir, std::string_view date, uint32_t hour,
    const hourly::pipeline::HourResult& result)>;

struct RecomputeDeps {
  hourly::pipeline::Deps pipeline;  // data folder, keys, embedder, model calls, clock, cancellation
  runtime::Guard* guard = nullptr;  // the one hour-analysis permit
  HourFollowUps follow_ups;
  HourGoalCheck goal_check;  // empty: none
};

// Runs `body` as the step `name` of the hour: a failure is logged by the caller's `on_error`, a
// panic as "[{name}] {date} h={hour:02} PANICKED: {text}"; neither goes further.
void run_hour_step(std::string_view name, std::string_view date, uint32_t hour, const std::function<Res<void>()>& body,
                   const std::function<void(const Error&)>& on_error);

// Null on success; otherwise the message: "Invalid hour", "Invalid date", "Cannot recompute a
// future date", "This hour is not finished yet", "This hour is already analyzed" (also when it
// became analysed while this call waited for the permit), the analysis's reason in the user's
// words (its raw error is logged), or "analyze_hour panicked: {}".
Result<void, std::string> hourly_recompute(const RecomputeDeps& deps, std::string_view date, uint32_t hour);

}  // namespace app_lib::analytics
