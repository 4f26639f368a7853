#pragma once
// Times in the local time zone, as the user's calendar sees them.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::local_time {

// strftime's format applied to the local time of `t` (an output of at most 127 bytes).
std::string format(std::chrono::system_clock::time_point t, const char* fmt);
std::string format(std::int64_t unix_seconds, const char* fmt);

// The local calendar day, "%Y-%m-%d": the name of day folders and day rows.
std::string day(std::int64_t unix_seconds);

// Strict "%Y-%m-%d": four-digit year, two-digit month and day, a day that exists. The error says
// which part is wrong.
Result<std::chrono::year_month_day, std::string> parse_day(std::string_view text);

}  // namespace app_lib::local_time
