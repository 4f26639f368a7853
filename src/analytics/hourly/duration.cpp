#include "analytics/hourly/duration.h"

#include <algorithm>

namespace app_lib::analytics::hourly::duration {

int64_t median_gap_sec(std::vector<int64_t> timestamps) {
  if (timestamps.size() < 2) return 0;
  std::sort(timestamps.begin(), timestamps.end());
  std::vector<int64_t> gaps;
  for (std::size_t i = 1; i < timestamps.size(); ++i)
    gaps.push_back(std::max<int64_t>(timestamps[i] - timestamps[i - 1], 0));
  std::sort(gaps.begin(), gaps.end());
  return gaps[(timestamps.size() - 1) / 2];
}

int64_t gap_cap_sec(int64_t median_gap) { return std::max<int64_t>(3 * median_gap, 30); }

int64_t capped_active_sec(const std::vector<int64_t>& ascending, int64_t gap_cap, int64_t median_gap) {
  if (ascending.empty()) return 0;
  const int64_t cap = std::max<int64_t>(gap_cap, 0);
  if (ascending.size() == 1) return cap;
  int64_t sum = 0;
  for (std::size_t i = 1; i < ascending.size(); ++i)
    sum += std::min(std::max<int64_t>(ascending[i] - ascending[i - 1], 0), cap);
  return sum + std::min(std::max<int64_t>(median_gap, 0), cap);
}

}  // namespace app_lib::analytics::hourly::duration
