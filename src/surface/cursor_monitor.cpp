#include "surface/cursor_monitor.h"

#include <chrono>

#include "base/logging.h"
#include "surface/window.h"

namespace app_lib::surface::cursor_monitor {

namespace {
constexpr const char* kLog = "app_lib::surface::cursor_monitor";
using window::kLabel;

bool inside(const std::vector<interactive::Rect>& rects, double dx, double dy) {
  for (auto& r : rects)
    if (r.x <= dx && dx <= r.x + r.width && r.y <= dy && dy <= r.y + r.height) return true;
  return false;
}
}  // namespace

void apply_ignored(platform::WindowShell& w, bool ignore) {
  if (!w.exists(kLabel)) return;
  if (auto e = w.set_ignore_cursor_events(kLabel, ignore))
    log::warn(kLog, "[surface] set_ignore_cursor_events({}) failed: {}", ignore, *e);
}

void emit_hover(platform::WindowShell& w, bool hovered) {
  if (!w.exists(kLabel)) return;
  w.emit("surface_cursor_hover", hovered ? R"({"hovered":true})" : R"({"hovered":false})");
}

bool tick(const Deps& d, std::optional<bool>& last) {
  auto [on, rects] = d.state->with([](const SurfaceState& s) {
    return std::pair{s.settings.enabled, s.interactive_rects};
  });
  auto w = d.windows ? d.windows() : nullptr;
  bool ignore = true;
  if (on && !rects.empty() && w && w->exists(kLabel)) {
    auto origin = w->outer_position(kLabel);
    auto mouse = origin ? w->pointer_position() : std::nullopt;
    if (mouse) ignore = !inside(rects, double(mouse->first - origin->first), double(mouse->second - origin->second));
  }
  if (last != ignore) {
    if (w) {
      apply_ignored(*w, ignore);
      emit_hover(*w, !ignore);
    }
    last = ignore;
  }
  return ignore;
}

void run(const Deps& d, const CancellationToken& token) {
  log::info(kLog, "[surface] cursor monitor started");
  Clock& clock = d.clock ? *d.clock : system_clock();
  std::optional<bool> last;
  do {
    tick(d, last);
  } while (clock.sleep_for(std::chrono::milliseconds(50), token));
}

}  // namespace app_lib::surface::cursor_monitor
