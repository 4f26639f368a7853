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

}  // namespace app_lib::local_time
