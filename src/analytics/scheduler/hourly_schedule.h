#pragma once
// When the hourly analysis runs: a per-installation jitter of 300-1259 s after each hour starts
// (chosen once at random and kept in the settings, or set by TL_HOURLY_JITTER_SEC), and the next
// tick from a given instant.
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

namespace app_lib::analytics {

inline constexpr std::uint32_t kMinHourlyJitterSec = 300;
inline constexpr std::uint32_t kMaxHourlyJitterSec = 1259;
inline constexpr const char* kHourlyJitterEnv = "TL_HOURLY_JITTER_SEC";

// An unsigned 32-bit decimal: an optional leading '+', then digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The override, the stored value when in range, or a fresh uniform draw from `rng`, which is
// stored (a failed save is logged and the value used for this session).
std::uint32_t load_or_create_hourly_jitter_secs(std::mt19937& rng);
std::uint32_t load_or_create_hourly_jitter_secs();

// The jitter in effect without drawing or storing anything: the override, the stored value when
// in range, else 300.
std::uint32_t current_hourly_jitter_secs();

// The next tick after `now` (Unix seconds): this local hour's start plus the jitter when still
// ahead, else the next local hour's; a candidate that a daylight-saving gap skips or a fold
// repeats is not used; failing both, now plus an hour.
std::int64_t compute_next_hourly_target(std::int64_t now, std::uint32_t jitter_secs);

}  // namespace app_lib::analytics
