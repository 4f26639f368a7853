#pragma once
// The two language-model stages that label an hour: stage A describes each significant raw
// cluster, stage B merges the descriptions into at most five ranked activities whose minutes are
// then recomputed from the clusters' own estimates. Request texts are byte-exact (members sorted,
// compact, UTF-8), so a recomputed hour sends the same requests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/hourly/raw_clusters.h"
#include "analytics/llm/api.h"
#include "json/json_value.h"

namespace app_lib::analytics::hourly {

inline constexpr std::string_view kPipelineLogTarget = "app_lib::analytics::hourly::pipeline";

// Cluster id → its estimated active minutes.
using ClusterMinutes = std::map<int64_t, double>;

}  // namespace app_lib::analytics::hourly

namespace app_lib::analytics::hourly::stage_a {

extern const std::string_view kSystemPrompt;
llm::LlmCallOptions call_options();

std::string payload_stage_a(const pipeline::RawCluster& cluster);
// {"activity_label":"Cluster {id}","activity_summary":"Could not get a description from the LLM","cluster_id":id}
json::Value stage_a_fallback(uint64_t cluster_id);

// One cluster's description: the reply object (or the fallback after a failed call or a reply
// that is not an object, with the warn line and the failure in `failed` when given), with
// `_est_active_min`, `_period` and the cluster's own `cluster_id` set. Records the cluster's
// minutes first. Label and summary are bounded as stored texts are.
json::Value describe_cluster(const llm::config::LlmConfig& config, const pipeline::RawCluster& cluster,
                             ClusterMinutes& minutes, const auth::Context& ctx = {},
                             std::optional<llm::LlmError>* failed = nullptr);

}  // namespace app_lib::analytics::hourly::stage_a

namespace app_lib::analytics::hourly::stage_b {

extern const std::string_view kSystemPrompt;
llm::LlmCallOptions call_options();

std::string payload_stage_b(const std::vector<json::Value>& descriptions);

// Rewrites each activity's est_total_min (the sum of its listed clusters' minutes, rounded to
// 2 decimals) and source_cluster_ids (its integer ids). Activities must be objects.
void recalc_est_total_min(std::vector<json::Value>& activities, const ClusterMinutes& minutes);

// The first five elements of the reply's `activities` array, of which the objects are kept (the
// others are logged and skipped); none without such an array.
std::vector<json::Value> take_activities(const json::Value& reply);

}  // namespace app_lib::analytics::hourly::stage_b
