#include "surface/pins.h"

namespace app_lib::surface::actor {

std::string serialize_pin(const SurfacePin& pin) { return json::to_text(pin); }

}  // namespace app_lib::surface::actor
