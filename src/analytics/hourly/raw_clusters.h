#pragma once
// One k-means cluster of an hour's records prepared for the language model: size, active
// minutes, time span, characteristic terms, representative sample lines, main applications.
// Equal-scored terms and equal-counted applications take byte order, so a recomputed hour sends
// the same requests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/hourly/hour_data.h"

namespace app_lib::analytics::hourly::pipeline {

struct RawCluster {
  uint64_t cluster_id = 0;
  uint64_t size = 0;
  double est_active_min = 0.0;
  int64_t first_ts = 0, last_ts = 0;
  std::string start_label, end_label;
  std::vector<std::string> top_terms;       // at most 12
  std::vector<std::string> sample_content;  // at most 13
  std::vector<std::string> top_apps;        // at most 3
  bool operator==(const RawCluster&) const = default;
};

// One cluster per label below k that has members, in label order. Labels of k or more are
// ignored; one embedding per record and one centroid per label are expected (a member outside
// them is a broken invariant).
std::vector<RawCluster> build_raw_clusters(const std::vector<HourRecord>& records,
                                           const std::vector<std::vector<float>>& embeddings,
                                           const std::vector<std::size_t>& labels,
                                           const std::vector<std::vector<float>>& centroids, std::size_t k,
                                           int64_t gap_cap_sec, int64_t median_gap_sec);

// "HH:MM" from bytes 11..15 of a record's date-time, or none when they are not there whole.
std::optional<std::string> hh_mm(const std::string& datetime);

}  // namespace app_lib::analytics::hourly::pipeline
