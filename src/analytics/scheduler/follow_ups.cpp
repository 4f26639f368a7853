#include "analytics/scheduler/follow_ups.h"

#include "analytics/entity_wiki/compile_runs.h"

namespace app_lib::analytics {

HourFollowUps hour_follow_ups(const hourly::pipeline::Deps& deps) {
  HourFollowUps f;
  entity_wiki::Deps wiki{.data_dir = deps.data_dir, .keys = deps.keys, .llm = deps.llm, .clock = deps.clock};
  f.compile_hour = [wiki](const std::filesystem::path& data_dir, std::string_view date, uint32_t hour) -> Res<void> {
    entity_wiki::Deps d = wiki;
    d.data_dir = data_dir;
    auto r = entity_wiki::compile_hour(d, date, hour);
    if (!r) return unexpected(std::move(r).error());
    return {};
  };
  return f;
}

}  // namespace app_lib::analytics
