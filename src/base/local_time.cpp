#include "base/local_time.h"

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

}  // namespace app_lib::local_time
