#pragma once
// The live surface state shared by its commands, the tray, the cursor monitor and the actor.
#include <vector>

#include "json/json.h"
#include "settings/surface_settings.h"

namespace app_lib::surface {

namespace interactive {
// An area of the surface window that takes the mouse, in the page's pixels from the window's
// top-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};
constexpr auto json_record(Rect*) {
  using json::field;
  return json::record<Rect>("Rect", field("x", &Rect::x), field("y", &Rect::y), field("width", &Rect::width),
                            field("height", &Rect::height));
}
}  // namespace interactive

struct SurfaceState {
  settings::SurfaceSettings settings;  // `enabled` mirrors the live state
  std::vector<interactive::Rect> interactive_rects;
  // Whether the surface holds a live-transcriber owner: set only once the acquire succeeded, so
  // an apply after a failed spawn or acquire tries again.
  bool audio_owner_held = false;
};

}  // namespace app_lib::surface
