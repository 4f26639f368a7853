#pragma once
// Grouping a day's activity blocks into topic clusters: greedy, seeded in time order, chained by
// time (a block joins within `span` seconds of the cluster's latest member) and by similarity to
// the cluster's running centroid. Pure computations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/day_records.h"

namespace app_lib::analytics::phase1::clustering {

using types::ActivityBlock;
using types::TopicCluster;

// The clusters, ids 1, 2, … in creation order; sets each block's cluster_id and cluster_label.
// A span of 0 or less means 1800 s, a threshold of 0 or less 0.65.
std::vector<TopicCluster> cluster_blocks(std::vector<ActivityBlock>& blocks, int64_t span_sec, std::string_view date,
                                         float threshold);

// "{one or two top apps joined by /}: {two top keywords of the top app's blocks}", or the apps
// alone; "Task" for no members.
std::string infer_cluster_label(const std::vector<const ActivityBlock*>& members);

// The day's cluster threshold: the 65th percentile of the similarities of every pair of block
// centroids (0.8 with fewer than two blocks).
float cluster_threshold(const std::vector<ActivityBlock>& blocks);

}  // namespace app_lib::analytics::phase1::clustering
