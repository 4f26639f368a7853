#include "app/window_defs.h"

namespace app_lib {

const std::vector<platform::WindowDef>& window_definitions() {
  using platform::WindowDef;
  // Companions: no frame, above other windows, out of the task bar, created hidden.
  auto companion = [](const char* label, const char* page, const char* title, double w, double h, bool centered) {
    WindowDef d;
    d.label = label, d.page = page, d.title = title, d.width = w, d.height = h;
    d.always_on_top = true, d.skip_taskbar = true, d.centered = centered;
    return d;
  };
  static const std::vector<WindowDef> defs = [&] {
    WindowDef main;
    main.label = "main", main.page = "index.html", main.title = "ORVO.AI", main.width = 900, main.height = 650;
    main.min_width = 840, main.min_height = 560;
    main.visible = main.decorated = main.resizable = main.shadow = true;
    WindowDef notice = companion("notice", "notice.html", "Notice", 360, 600, true);
    notice.resizable = notice.shadow = true;
    notice.min_width = 320, notice.max_width = 600;
    return std::vector<WindowDef>{main,
                                  companion("overlay", "overlay.html", "Quick Ask", 620, 120, true),
                                  companion("entities", "entities.html", "Entities", 620, 320, true),
                                  companion("pomodoro", "pomodoro.html", "Focus Timer", 320, 440, true),
                                  companion("transcriber", "transcriber.html", "Tovra", 340, 600, true),
                                  companion("surface", "surface.html", "Surface", 360, 760, false),
                                  notice};
  }();
  return defs;
}

}  // namespace app_lib
