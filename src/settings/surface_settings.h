#pragma once
// Settings of the surface window that pins entities recognised on screen and in audio.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"

namespace app_lib::surface::settings {

std::string default_audio_source();

struct SurfaceSettings {
  bool enabled = false;
  std::uint64_t min_interval_secs = 1;
  std::uint64_t dedup_window_secs = 600;
  std::uint32_t max_per_minute = 100;
  float confidence_threshold = 0.3f;
  std::vector<std::string> types_filter;
  bool audio_enabled = false;
  std::string audio_source = default_audio_source();
  bool known_only = true;
  bool operator==(const SurfaceSettings&) const = default;
};

constexpr auto json_record(SurfaceSettings*) {
  using json::field;
  using R = SurfaceSettings;
  return json::record<R>(
      "SurfaceSettings", field("enabled", &R::enabled).or_default(),
      field("min_interval_secs", &R::min_interval_secs).or_default(),
      field("dedup_window_secs", &R::dedup_window_secs).or_default(),
      field("max_per_minute", &R::max_per_minute).or_default(),
      field("confidence_threshold", &R::confidence_threshold).or_default(),
      field("types_filter", &R::types_filter).or_default(), field("audio_enabled", &R::audio_enabled).or_default(),
      field("audio_source", &R::audio_source).or_default(), field("known_only", &R::known_only).or_default());
}

// Compact (command replies, event payload) and pretty (settings file) forms.
std::string serialize_surface_settings(const SurfaceSettings& settings);
std::string serialize_surface_settings_pretty(const SurfaceSettings& settings);

}  // namespace app_lib::surface::settings
