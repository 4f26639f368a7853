#pragma once
// A day's metrics from its blocks and clusters: time per category and app, switches and the time
// they cost, fragmentation, a trailing research loop, and the deep-work sessions. Pure computations.
#include <string_view>
#include <vector>

#include "analytics/day_records.h"

namespace app_lib::analytics::phase1::metrics {

using types::ActivityBlock;
using types::DailyMetrics;
using types::DeepWorkSession;
using types::TopicCluster;

struct DayMetrics {
  DailyMetrics metrics;
  std::vector<DeepWorkSession> deep_work;  // in cluster order
};

struct DeepWorkScore {
  double score = 0.0;
  double topic_consistency = 0.0;
  double duration_bonus = 0.0;
  double continuity = 0.0;
  bool is_deep = false;
};

DayMetrics compute_daily_metrics(const std::vector<ActivityBlock>& blocks, const std::vector<TopicCluster>& clusters,
                                 std::string_view date);

// Consistency, length (full at 20 min) and how much of its span the cluster fills; deep at a
// score of 0.65 and 20 minutes.
DeepWorkScore cluster_deep_work_score(const TopicCluster& cluster, const std::vector<ActivityBlock>& blocks);

// Whether a cluster can be deep work at all: several blocks, a minute, not only "other", and
// mostly active typing when it browses.
bool is_classifiable_cluster(const TopicCluster& cluster, const std::vector<ActivityBlock>& blocks);

}  // namespace app_lib::analytics::phase1::metrics
