#pragma once
// Time an hour's captures cover: the typical gap between captures, the cap on a single gap, and
// the active seconds of a run of captures.
#include <cstdint>
#include <vector>

namespace app_lib::analytics::hourly::duration {

// The median of the gaps between sorted timestamps (the upper middle for an even count); 0 with
// fewer than two timestamps.
int64_t median_gap_sec(std::vector<int64_t> timestamps);

// max(3 × median, 30) seconds: a longer gap is not counted as activity.
int64_t gap_cap_sec(int64_t median_gap);

// Seconds of activity of captures at ascending timestamps: one capture counts the gap cap; more
// sum their gaps each capped, plus the capped median for the last capture.
int64_t capped_active_sec(const std::vector<int64_t>& ascending, int64_t gap_cap, int64_t median_gap);

}  // namespace app_lib::analytics::hourly::duration
