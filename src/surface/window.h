#pragma once
// The surface window: stretched over the monitor it is on, on every workspace, click-through.
#include <vector>

#include "platform/windows.h"
#include "surface/surface_state.h"

namespace app_lib::surface::window {

inline constexpr const char* kLabel = "surface";

// Sets the window "surface" up over its current monitor (size and position in logical pixels:
// the monitor's physical frame divided by its scale) and click-through; logs its failures.
void configure(platform::WindowShell& windows);

// What the window shows where no compositor runs: only the page's interactive areas.
void show_only(platform::WindowShell& windows, const std::vector<interactive::Rect>& rects);

}  // namespace app_lib::surface::window
