#include "settings/surface_settings.h"

namespace app_lib::surface::settings {

std::string default_audio_source() { return "remote"; }

std::string serialize_surface_settings(const SurfaceSettings& settings) { return json::to_text(settings); }
std::string serialize_surface_settings_pretty(const SurfaceSettings& settings) {
  return json::to_text_pretty(settings);
}

}  // namespace app_lib::surface::settings
