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

// A calendar day as "%Y-%m-%d", the form `day` gives and `parse_day` reads.
std::string format_day(std::chrono::year_month_day d);

// Strict "%Y-%m-%d": four-digit year, two-digit month and day, a day that exists. The error says
// which part is wrong.
Result<std::chrono::year_month_day, std::string> parse_day(std::string_view text);

// A local wall-clock time and where it lands on the time line: once, nowhere (skipped by a daylight-saving gap) or twice (repeated in a
// fold). Each caller picks its own policy for the last two.
struct WallTime {
  int year = 1970;  // the full year
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const WallTime&) const = default;
};
enum class Mapping { exact, gap, fold };
struct Resolved {
  Mapping kind = Mapping::exact;
  // exact: both the one instant. fold: the earlier and the later instant. gap: the wall time
  // read with the offset after the gap (earlier) and before it (later, i.e. moved forward by the
  // gap's length).
  std::int64_t earlier = 0;
  std::int64_t later = 0;
};
// Reads `wall` in the machine's time zone (TZ). Out-of-range fields are not normalised: a wall
// time that no offset gives back (30 February, 25:00) is a gap with both instants of mktime.
Resolved resolve(const WallTime& wall);
// The wall-clock fields of an instant.
WallTime wall_time(std::int64_t unix_seconds);

}  // namespace app_lib::local_time
