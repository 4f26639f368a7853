#include "base/local_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace app_lib::local_time {

std::string format(std::int64_t unix_seconds, const char* fmt) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string format(std::chrono::system_clock::time_point t, const char* fmt) {
  return format(static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(t)), fmt);
}

std::string day(std::int64_t unix_seconds) { return format(unix_seconds, "%Y-%m-%d"); }

std::string format_day(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

Result<std::chrono::year_month_day, std::string> parse_day(std::string_view text) {
  namespace chr = std::chrono;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return Unexpected<std::string>{"expected YYYY-MM-DD"};
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lens[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return Unexpected<std::string>{"expected YYYY-MM-DD"};
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  if (parts[1] < 1 || parts[1] > 12) return Unexpected<std::string>{"month out of range"};
  const chr::year_month_day d{chr::year{parts[0]}, chr::month{unsigned(parts[1])}, chr::day{unsigned(parts[2])}};
  if (!d.ok()) return Unexpected<std::string>{"day out of range"};
  return d;
}

namespace {

bool same_wall(const std::tm& tm, const WallTime& w) {
  return tm.tm_year + 1900 == w.year && tm.tm_mon + 1 == w.month && tm.tm_mday == w.day && tm.tm_hour == w.hour &&
         tm.tm_min == w.minute && tm.tm_sec == w.second;
}

}  // namespace

WallTime wall_time(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return WallTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Resolved resolve(const WallTime& w) {
  // No chrono time zones in this standard library: ask mktime for the wall time read as
  // standard and as daylight time, and keep each reading that converts back to the same fields.
  std::int64_t found[2] = {0, 0};
  std::int64_t raw[2] = {0, 0};
  int n = 0;
  for (int isdst = 0; isdst < 2; ++isdst) {
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    raw[isdst] = static_cast<std::int64_t>(t);
    std::tm back{};
    if (!localtime_r(&t, &back) || !same_wall(back, w)) continue;
    if (n == 1 && found[0] == static_cast<std::int64_t>(t)) continue;
    found[n++] = static_cast<std::int64_t>(t);
  }
  if (n == 1) return Resolved{Mapping::exact, found[0], found[0]};
  if (n == 2) return Resolved{Mapping::fold, std::min(found[0], found[1]), std::max(found[0], found[1])};
  return Resolved{Mapping::gap, std::min(raw[0], raw[1]), std::max(raw[0], raw[1])};
}

}  // namespace app_lib::local_time
