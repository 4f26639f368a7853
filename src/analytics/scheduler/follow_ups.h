#pragma once
// The follow-ups of an analysed hour as the application runs them: the episode expander and the
// entity wiki's hour run, and for the hourly loop their backlogs and the goal check, over the same
// databases, keys, embedder and model access as the hour's analysis.
#include "analytics/hourly/pipeline.h"
#include "analytics/scheduler/hour_recompute.h"
#include "analytics/scheduler/hourly_loop.h"

namespace app_lib::analytics {

// The returned functions keep pointers of `deps` (keys, secrets, clock): valid while those are.
HourFollowUps hour_follow_ups(const hourly::pipeline::Deps& deps);
// The automatic goal check of an hour. Same lifetime rule.
HourGoalCheck hour_goal_check(const hourly::pipeline::Deps& deps);

// The hourly loop's hooks: the same follow-ups, the expander's and the entity wiki's backlogs of
// the day's hours and the goal check. Same lifetime rule.
HourlyHooks hourly_hooks(const hourly::pipeline::Deps& deps);

}  // namespace app_lib::analytics
