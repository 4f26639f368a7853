#pragma once
// The Unix seconds of a block's local date-time text, for the day analysis's time arithmetic.
#include <cstdint>
#include <string_view>

namespace app_lib::analytics::phase1 {

// "%Y-%m-%dT%H:%M:%S" (the whole text, fixed widths) read in the machine's time zone; 0 when it
// does not parse. A time repeated by a fold reads as its earlier instant and a time skipped by a
// gap moves forward by the gap, so a repeated or skipped hour keeps its blocks in time order.
std::int64_t parse_timestamp(std::string_view text);

}  // namespace app_lib::analytics::phase1
