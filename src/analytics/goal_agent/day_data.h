#pragma once
// Loading a day for the goal agent: its keyframe records and its topic clusters with their blocks.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/day_records.h"
#include "analytics/goal_agent/tools.h"
#include "base/result.h"
#include "sqlite/key_source.h"

namespace app_lib::analytics::goal_agent {

inline constexpr std::string_view kLogTarget = "app_lib::analytics::goal_agent";

// The date's keyframes, oldest first. Errors: "Could not open records.db: {}", "Failed to read
// records: {}".
Result<std::vector<OcrRecord>, std::string> load_records(const std::filesystem::path& data_dir,
                                                         const sqlite::KeySource& keys, std::string_view date);

// One ClusterInfo per topic cluster (stored order), each with its blocks in stored order; blocks
// without a cluster, or naming one that does not exist, are left out.
std::vector<tools::ClusterInfo> build_cluster_infos(const analytics::types::DailyAnalytics& day);

}  // namespace app_lib::analytics::goal_agent
