#include "analytics/scheduler/hourly_schedule.h"

#include <algorithm>
#include <cstdlib>

#include "base/local_time.h"
#include "base/logging.h"
#include "settings/settings_file.h"

namespace app_lib::analytics {

namespace {

constexpr std::string_view kScheduleTarget = "app_lib::analytics";

std::uint32_t clamp_jitter(std::uint32_t v) { return std::clamp(v, kMinHourlyJitterSec, kMaxHourlyJitterSec); }
bool in_range(std::uint32_t v) { return v >= kMinHourlyJitterSec && v <= kMaxHourlyJitterSec; }

// The override when the variable holds a valid number; `log` reports what was read.
std::optional<std::uint32_t> env_override(bool log_it) {
  const char* raw = std::getenv(kHourlyJitterEnv);
  if (!raw) return std::nullopt;
  if (auto v = parse_u32(raw)) {
    const std::uint32_t c = clamp_jitter(*v);
    if (log_it) log::info(kScheduleTarget, "[hourly] using TL_HOURLY_JITTER_SEC override: parsed={} clamped={}", *v, c);
    return c;
  }
  if (log_it) log::warn(kScheduleTarget, "[hourly] TL_HOURLY_JITTER_SEC='{}' is not a valid u32, ignoring", raw);
  return std::nullopt;
}

std::mt19937& thread_rng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

// This hour's start plus the jitter, for the local hour of `at`; only a wall time met exactly once.
std::optional<std::int64_t> candidate(std::int64_t at, std::uint32_t m, std::uint32_t s) {
  local_time::WallTime w = local_time::wall_time(at);
  w.minute = static_cast<int>(m);
  w.second = static_cast<int>(s);
  const local_time::Resolved r = local_time::resolve(w);
  if (r.kind != local_time::Mapping::exact) return std::nullopt;
  return r.earlier;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::uint32_t load_or_create_hourly_jitter_secs(std::mt19937& rng) {
  if (auto v = env_override(true)) return *v;
  const AppSettings settings = storage::load_settings();
  if (settings.hourly_jitter_secs) {
    if (in_range(*settings.hourly_jitter_secs)) return *settings.hourly_jitter_secs;
    log::warn(kScheduleTarget, "[hourly] stored hourly_jitter_secs={} out of range, regenerating",
              *settings.hourly_jitter_secs);
  }
  std::uniform_int_distribution<std::uint32_t> dist(kMinHourlyJitterSec, kMaxHourlyJitterSec);
  const std::uint32_t v = dist(rng);
  // Only this member changes: what other setters saved meanwhile stays.
  if (auto saved = storage::update_settings([v](AppSettings& s) { s.hourly_jitter_secs = v; }); !saved)
    log::warn(kScheduleTarget,
              "[hourly] failed to persist hourly_jitter_secs={}: {} (using in-memory for this session)", v,
              saved.error().to_string());
  return v;
}

std::uint32_t load_or_create_hourly_jitter_secs() { return load_or_create_hourly_jitter_secs(thread_rng()); }

std::uint32_t current_hourly_jitter_secs() {
  if (auto v = env_override(false)) return *v;
  const AppSettings settings = storage::load_settings();
  if (settings.hourly_jitter_secs && in_range(*settings.hourly_jitter_secs)) return *settings.hourly_jitter_secs;
  return kMinHourlyJitterSec;
}

std::int64_t compute_next_hourly_target(std::int64_t now, std::uint32_t jitter_secs) {
  const std::uint32_t j = clamp_jitter(jitter_secs);
  const std::uint32_t m = j / 60, s = j % 60;
  if (auto c = candidate(now, m, s); c && *c > now) return *c;
  if (auto c = candidate(now + 3600, m, s); c && *c > now) return *c;
  return now + 3600;
}

}  // namespace app_lib::analytics
