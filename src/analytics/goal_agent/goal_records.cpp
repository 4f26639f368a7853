#include "analytics/goal_agent/goal_records.h"

namespace app_lib::json {

Res<analytics::goal_agent::GoalAnalysis> parse_goal_analysis(std::string_view text) {
  return from_text<analytics::goal_agent::GoalAnalysis>(text);
}

Res<analytics::goal_agent::GoalsFile> parse_goals_file(std::string_view text) {
  return from_text<analytics::goal_agent::GoalsFile>(text);
}

}  // namespace app_lib::json
