#pragma once
// The desktop's window system as the capture path sees it: which window is active, who owns it,
// the stacking list, the monitors, and the pixels of a window or a screen area.
// The real implementation talks to X11 (EWMH); tests use FakeWindowSystem.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

using WindowId = unsigned long;

// One top-level client window. A field left empty means its query failed.
struct WindowInfo {
  WindowId id = 0;
  std::optional<uint32_t> pid;
  std::optional<bool> minimized;
  bool focused = false;
  std::optional<int32_t> x, y;
  std::optional<uint32_t> width, height;
  std::optional<int32_t> z;  // higher is further in front
  std::string app_name;      // class part of WM_CLASS
  std::string title;
};

struct MonitorInfo {
  std::string name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
};

// Pixels as the facility hands them over: RGBA, 8 bits a channel, rows top to bottom.
// `rgba` is not guaranteed to be width*height*4 long; callers check.
struct PixelBuffer {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<WindowId> active_window() = 0;
  virtual std::optional<uint32_t> window_pid(WindowId w) = 0;
  virtual std::optional<std::string> window_title(WindowId w) = 0;
  // The class part of WM_CLASS.
  virtual std::optional<std::string> window_class(WindowId w) = 0;
  // Client windows, bottom of the stack first.
  virtual Result<std::vector<WindowInfo>, std::string> list_windows() = 0;
  virtual Result<std::vector<MonitorInfo>, std::string> list_monitors() = 0;
  virtual Result<PixelBuffer, std::string> capture_window(WindowId w) = 0;
  virtual Result<PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t width,
                                                        uint32_t height) = 0;
  // Asks the window manager to raise and focus the window; false when the request cannot be sent.
  virtual bool activate_window(WindowId w) = 0;
  // True when the display is blanked or powered down (screen saver active, DPMS not on).
  virtual bool display_asleep() = 0;
};

// Connects to the X display (DISPLAY when `display_name` is empty); nullptr when none answers.
std::unique_ptr<WindowSystem> open_x11_window_system(const std::string& display_name = {});

// In-memory window system for tests: every answer comes from the public members.
class FakeWindowSystem : public WindowSystem {
 public:
  struct Window {
    WindowInfo info;
    std::optional<std::string> wm_class;
    std::optional<PixelBuffer> pixels;  // absent: capture fails
  };
  std::vector<Window> windows;  // stacking order, bottom first
  std::optional<WindowId> active;
  std::vector<MonitorInfo> monitors;
  std::optional<std::string> list_windows_error, list_monitors_error;
  // Pixels of the whole desktop, cut to the requested area; absent: area capture fails.
  std::optional<PixelBuffer> screen;
  bool asleep = false;
  std::vector<WindowId> activated;
  int capture_calls = 0;

  std::optional<WindowId> active_window() override { return active; }
  std::optional<uint32_t> window_pid(WindowId w) override {
    auto* win = find(w);
    return win ? win->info.pid : std::nullopt;
  }
  std::optional<std::string> window_title(WindowId w) override {
    auto* win = find(w);
    if (!win) return std::nullopt;
    return win->info.title;
  }
  std::optional<std::string> window_class(WindowId w) override {
    auto* win = find(w);
    return win ? win->wm_class : std::nullopt;
  }
  Result<std::vector<WindowInfo>, std::string> list_windows() override {
    if (list_windows_error) return unexpected(*list_windows_error);
    std::vector<WindowInfo> out;
    for (auto& w : windows) out.push_back(w.info);
    return out;
  }
  Result<std::vector<MonitorInfo>, std::string> list_monitors() override {
    if (list_monitors_error) return unexpected(*list_monitors_error);
    return monitors;
  }
  Result<PixelBuffer, std::string> capture_window(WindowId w) override {
    ++capture_calls;
    auto* win = find(w);
    if (!win || !win->pixels) return unexpected(std::string("window not viewable"));
    return *win->pixels;
  }
  Result<PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t width,
                                                uint32_t height) override {
    ++capture_calls;
    if (!screen) return unexpected(std::string("screen not readable"));
    PixelBuffer out;
    out.width = width;
    out.height = height;
    out.rgba.assign(size_t(width) * height * 4, 0);
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c) {
        int64_t sx = int64_t(x) + c, sy = int64_t(y) + r;
        if (sx < 0 || sy < 0 || sx >= screen->width || sy >= screen->height) continue;
        for (int k = 0; k < 4; ++k)
          out.rgba[(size_t(r) * width + c) * 4 + k] =
              screen->rgba[(size_t(sy) * screen->width + size_t(sx)) * 4 + k];
      }
    return out;
  }
  bool activate_window(WindowId w) override {
    activated.push_back(w);
    active = w;
    return true;
  }
  bool display_asleep() override { return asleep; }

 private:
  Window* find(WindowId w) {
    for (auto& win : windows)
      if (win.info.id == w) return &win;
    return nullptr;
  }
};

}  // namespace app_lib::platform
