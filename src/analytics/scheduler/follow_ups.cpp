#include "analytics/scheduler/follow_ups.h"

#include "analytics/entity_wiki/compile_runs.h"
#include "analytics/episode_expander/expander.h"
#include "analytics/goal_agent/hourly_check.h"

namespace app_lib::analytics {

namespace {

episode_expander::Deps expander_deps(const hourly::pipeline::Deps& deps) {
  return {.data_dir = deps.data_dir,
          .keys = deps.keys,
          .llm = deps.llm,
          .embedder = deps.embedder,
          .clock = deps.clock,
          .cancel = deps.cancel};
}

}  // namespace

HourFollowUps hour_follow_ups(const hourly::pipeline::Deps& deps) {
  HourFollowUps f;
  f.expand_hour = [expander = expander_deps(deps)](const std::filesystem::path& data_dir, std::string_view date,
                                                   uint32_t hour, const hourly::pipeline::HourResult& result) {
    episode_expander::Deps d = expander;
    d.data_dir = data_dir;
    if (result.embedder) d.embedder = result.embedder;  // the hour's own model, already loaded
    return episode_expander::expand_hour(d, date, hour, episode_expander::HourExpansionInput::of(result));
  };
  entity_wiki::Deps wiki{.data_dir = deps.data_dir, .keys = deps.keys, .llm = deps.llm, .clock = deps.clock};
  f.compile_hour = [wiki](const std::filesystem::path& data_dir, std::string_view date, uint32_t hour) {
    entity_wiki::Deps d = wiki;
    d.data_dir = data_dir;
    return entity_wiki::compile_hour(d, date, hour);
  };
  return f;
}

HourlyHooks hourly_hooks(const hourly::pipeline::Deps& deps) {
  HourlyHooks h;
  h.follow_ups = hour_follow_ups(deps);
  h.expand_pending = [expander = expander_deps(deps)](const std::filesystem::path& data_dir, std::string_view date,
                                                      std::uint32_t limit, std::uint32_t bound_hour) {
    episode_expander::Deps d = expander;
    d.data_dir = data_dir;
    return episode_expander::run_pending_hours(d, date, bound_hour, limit);
  };
  entity_wiki::Deps wiki{.data_dir = deps.data_dir, .keys = deps.keys, .llm = deps.llm, .clock = deps.clock};
  h.compile_pending = [wiki](const std::filesystem::path& data_dir, std::string_view date, std::uint32_t limit,
                             std::uint32_t bound_hour) {
    entity_wiki::Deps d = wiki;
    d.data_dir = data_dir;
    return entity_wiki::run_pending_hours(d, date, bound_hour, limit);
  };
  h.goal_check = hour_goal_check(deps);
  return h;
}

HourGoalCheck hour_goal_check(const hourly::pipeline::Deps& deps) {
  goal_agent::hourly_check::Deps goals{.data_dir = deps.data_dir,
                                       .keys = deps.keys,
                                       .llm = deps.llm,
                                       .embedder = deps.embedder};
  return goal_agent::hourly_check::hour_check(std::move(goals));
}

}  // namespace app_lib::analytics
