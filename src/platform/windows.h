#pragma once
// The application's native windows, each showing one page, found by label.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace app_lib::platform {

// A monitor: its frame in physical pixels and its scale (physical pixels per logical pixel).
struct Monitor {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  double scale = 1.0;
};

// A rectangle in a window's logical pixels, from its top-left corner.
struct WindowRect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct WindowDef {
  std::string label;
  std::string page;  // path inside the embedded front end, "index.html"
  std::string title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool visible = false;
  bool decorated = false;
  bool resizable = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool centered = false;
  bool shadow = false;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Labels of the windows that exist, in creation order.
  virtual std::vector<std::string> labels() const = 0;
  bool exists(std::string_view label) const {
    for (auto& l : labels())
      if (l == label) return true;
    return false;
  }
  // Nothing when the window does not exist. The operations answer false for a missing window.
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual bool center(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  // Sends an event with a JSON payload to every window's page.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Replaces what the window's close button does (the window stays open unless `handler` hides it).
  virtual void on_close_requested(std::string_view label, std::function<void()> handler) = 0;

  // For windows laid over the desktop (the surface). Errors are the shell's text; a shell without
  // the facility answers an error. Sizes and positions are logical pixels.
  using Status = std::optional<std::string>;  // none: done
  // With `ignore`, the mouse passes through the window to what lies below.
  virtual Status set_ignore_cursor_events(std::string_view, bool) { return "not supported"; }
  virtual Status set_visible_on_all_workspaces(std::string_view, bool) { return "not supported"; }
  virtual Status set_size(std::string_view, double, double) { return "not supported"; }
  virtual Status set_position(std::string_view, double, double) { return "not supported"; }
  // The top-left corner of the window frame; none when the window is missing or not placed.
  virtual std::optional<std::pair<int, int>> outer_position(std::string_view) { return std::nullopt; }
  // The monitor the window is on; none when there is none. `error` is set when asking failed.
  virtual std::optional<Monitor> current_monitor(std::string_view, std::string& error) {
    error = "not supported";
    return std::nullopt;
  }
  // The mouse position on the screen; none when it cannot be read.
  virtual std::optional<std::pair<int, int>> pointer_position() { return std::nullopt; }
  // Where no compositing manager runs, a translucent window cannot be see-through: it then shows
  // only these areas (and takes the mouse only there). With a compositor this does nothing.
  virtual void set_shown_region(std::string_view, const std::vector<WindowRect>&) {}
};

}  // namespace app_lib::platform
