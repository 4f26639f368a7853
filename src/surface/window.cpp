#include "surface/window.h"

#include "base/logging.h"

namespace app_lib::surface::window {

namespace {
constexpr const char* kLog = "app_lib::surface::window";
}

void configure(platform::WindowShell& w) {
  if (!w.exists(kLabel)) {
    log::warn(kLog, "[surface] window '{}' not found at configure time", kLabel);
    return;
  }
  if (auto e = w.set_ignore_cursor_events(kLabel, true))
    log::warn(kLog, "[surface] set_ignore_cursor_events failed: {}", *e);
  if (auto e = w.set_visible_on_all_workspaces(kLabel, true))
    log::warn(kLog, "[surface] set_visible_on_all_workspaces failed: {}", *e);
  std::string err;
  auto m = w.current_monitor(kLabel, err);
  if (!err.empty()) {
    log::warn(kLog, "[surface] current_monitor error: {}", err);
    return;
  }
  if (!m) {
    log::warn(kLog, "[surface] current_monitor returned None; leaving size at config default");
    return;
  }
  const double s = m->scale > 0 ? m->scale : 1.0;
  if (auto e = w.set_size(kLabel, m->width / s, m->height / s)) log::warn(kLog, "[surface] set_size failed: {}", *e);
  if (auto e = w.set_position(kLabel, m->x / s, m->y / s)) log::warn(kLog, "[surface] set_position failed: {}", *e);
  log::info(kLog, "[surface] configured: {}x{} at ({}, {}), scale={}", m->width, m->height, m->x, m->y, m->scale);
}

void show_only(platform::WindowShell& w, const std::vector<interactive::Rect>& rects) {
  std::vector<platform::WindowRect> r;
  r.reserve(rects.size());
  for (auto& x : rects) r.push_back({x.x, x.y, x.width, x.height});
  w.set_shown_region(kLabel, r);
}

}  // namespace app_lib::surface::window
