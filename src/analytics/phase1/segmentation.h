#pragma once
// Cutting one day's capture records into activity blocks: runs of consecutive records of one
// application, close in time and similar in content; then folding blocks shorter than a minute
// into a neighbour. Pure computations: no I/O, no logging, no errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/day_records.h"
#include "analytics/db/activity.h"
#include "apps/app_identifier.h"
#include "records/ocr_record.h"

namespace app_lib::analytics::phase1::segmentation {

using analytics_db::KeyboardWindow;
using types::ActivityBlock;

// A gap above this many seconds starts a new block (also the value used for 0 or less).
inline constexpr int64_t kDefaultMaxGapSec = 600;

// Blocks in time order. `records` ascending by timestamp; `embeddings` one vector per record (at
// least as many); `keyboard` the day's windows in time order.
std::vector<ActivityBlock> segment(const std::vector<OcrRecord>& records,
                                   const std::vector<std::vector<float>>& embeddings,
                                   const AppCategoriesConfig& categories, int64_t max_gap_sec,
                                   const std::vector<KeyboardWindow>& keyboard, float sim_threshold,
                                   std::string_view date);

// One block of the records [start, end) (at least one).
ActivityBlock build_block(const std::vector<OcrRecord>& records, const std::vector<std::vector<float>>& embeddings,
                          const AppCategoriesConfig& categories, const std::vector<KeyboardWindow>& keyboard,
                          std::string_view date, std::size_t start, std::size_t end, int64_t median_interval);

// Folds every block under 60 s into a neighbour until none is left (or one block remains).
std::vector<ActivityBlock> merge_micro_blocks(std::vector<ActivityBlock> blocks);

// At most `n` words of the text, most frequent first: lower-cased, alphanumeric runs longer than
// two bytes, stop words dropped.
std::vector<std::string> extract_keywords(std::string_view text, std::size_t n);

}  // namespace app_lib::analytics::phase1::segmentation
