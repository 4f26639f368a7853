#pragma once
// Switches the surface window between click-through and interactive as the mouse enters and
// leaves the areas its page reported, telling the page whether the mouse hovers over them.
// Window origin, mouse and areas are all compared in logical pixels (as GTK reports the first
// two and as the page measures the third).
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/locked.h"
#include "platform/windows.h"
#include "surface/surface_state.h"

namespace app_lib::surface::cursor_monitor {

struct Deps {
  std::shared_ptr<Locked<SurfaceState>> state;
  std::function<std::shared_ptr<platform::WindowShell>()> windows;
  Clock* clock = nullptr;  // null: the system clock
};

// Sets the window's pass-through flag; nothing when the window is missing.
void apply_ignored(platform::WindowShell& windows, bool ignore);
// `surface_cursor_hover` {"hovered": bool}, when the window exists.
void emit_hover(platform::WindowShell& windows, bool hovered);

// One look at the mouse: decides whether the window lets the mouse through and applies the
// decision when it differs from `last` (unset: always). Returns the decision.
bool tick(const Deps& d, std::optional<bool>& last);

// Every 50 ms until cancelled.
void run(const Deps& d, const CancellationToken& token);

}  // namespace app_lib::surface::cursor_monitor
