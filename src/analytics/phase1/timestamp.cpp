#include "analytics/phase1/timestamp.h"

#include "base/local_time.h"

namespace app_lib::analytics::phase1 {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t parse_timestamp(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return 0;
  local_time::WallTime w;
  if (!digits(s, 0, 4, w.year) || !digits(s, 5, 2, w.month) || !digits(s, 8, 2, w.day) || !digits(s, 11, 2, w.hour) ||
      !digits(s, 14, 2, w.minute) || !digits(s, 17, 2, w.second))
    return 0;
  if (!local_time::parse_day(s.substr(0, 10)) || w.hour > 23 || w.minute > 59 || w.second > 59) return 0;
  const local_time::Resolved r = local_time::resolve(w);
  switch (r.kind) {
    case local_time::Mapping::exact:
    case local_time::Mapping::fold: return r.earlier;
    case local_time::Mapping::gap: return r.later;
  }
  return 0;
}

}  // namespace app_lib::analytics::phase1
