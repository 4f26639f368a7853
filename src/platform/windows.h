#pragma once
// The application's native windows, each showing one page, found by label.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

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
};

}  // namespace app_lib::platform
