#pragma once
// In-memory window system for tests: every answer comes from the public members.
#include <cstring>
#include <map>
#include <memory>

#include "platform/window_system.h"

namespace app_lib::platform {

// The pixels in the display's own form, as a display with padded rows and a stray fourth byte
// would lend them.
inline RawPixels raw_copy(const PixelBuffer& b) {
  const size_t stride = size_t(b.width) * 4 + 12;
  std::shared_ptr<uint8_t> data(new uint8_t[stride * b.height], std::default_delete<uint8_t[]>());
  std::memset(data.get(), 0xee, stride * b.height);
  for (uint32_t y = 0; y < b.height; ++y)
    for (uint32_t x = 0; x < b.width; ++x) {
      const uint8_t* s = &b.rgba[(size_t(y) * b.width + x) * 4];
      uint8_t* d = data.get() + y * stride + size_t(x) * 4;
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = uint8_t(0x5a + x);
    }
  return {std::move(data), stride};
}

class FakeWindowSystem : public WindowSystem {
 public:
  struct Window {
    WindowInfo info;
    std::optional<std::string> wm_class;
    std::optional<PixelBuffer> pixels;  // absent: capture fails
  };
  std::vector<Window> windows;                        // stacking order, bottom first
  std::vector<WindowInfo> unmanaged;                  // menus, tooltips: above every window
  std::map<WindowId, std::vector<ShapeRect>> shapes;  // windows cut to a shape
  std::optional<WindowId> active;
  std::vector<MonitorInfo> monitors;
  std::optional<std::string> list_windows_error, list_monitors_error;
  // Pixels of the whole desktop, cut to the requested area; absent: area capture fails.
  std::optional<PixelBuffer> screen;
  bool asleep = false;
  bool connected = true;  // false: ensure_connected fails
  std::vector<WindowId> activated;
  int capture_calls = 0;
  bool raw_captures = false;  // the raw captures answer in the display's own form (raw_copy)

  Result<void, std::string> ensure_connected() override {
    if (!connected) return unexpected(std::string("the display is gone"));
    return {};
  }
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
    for (auto& w : windows) {
      out.push_back(w.info);
      out.back().focused |= active && *active == w.info.id;
    }
    return out;
  }
  Result<std::vector<WindowInfo>, std::string> list_unmanaged_windows() override {
    if (list_windows_error) return unexpected(*list_windows_error);
    return unmanaged;
  }
  Result<std::vector<MonitorInfo>, std::string> list_monitors() override {
    if (list_monitors_error) return unexpected(*list_monitors_error);
    return monitors;
  }
  std::optional<std::vector<ShapeRect>> window_shape(WindowId w) override {
    auto it = shapes.find(w);
    if (it == shapes.end()) return std::nullopt;
    return it->second;
  }
  Result<PixelBuffer, std::string> capture_window(WindowId w) override {
    ++capture_calls;
    auto* win = find(w);
    if (!win || !win->pixels) return unexpected(std::string("window not viewable"));
    return *win->pixels;
  }
  Result<PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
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
          out.rgba[(size_t(r) * width + c) * 4 + k] = screen->rgba[(size_t(sy) * screen->width + size_t(sx)) * 4 + k];
      }
    return out;
  }
  Result<PixelBuffer, std::string> capture_window_raw(WindowId w) override { return as_raw(capture_window(w)); }
  Result<PixelBuffer, std::string> capture_area_raw(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    return as_raw(capture_area(x, y, width, height));
  }
  bool activate_window(WindowId w) override {
    activated.push_back(w);
    active = w;
    return true;
  }
  bool display_asleep() override { return asleep; }

 private:
  Result<PixelBuffer, std::string> as_raw(Result<PixelBuffer, std::string> b) {
    if (!b || !raw_captures || b->rgba.size() != size_t(b->width) * b->height * 4) return b;
    b->raw = raw_copy(*b);
    b->rgba.clear();
    return b;
  }
  Window* find(WindowId w) {
    for (auto& win : windows)
      if (win.info.id == w) return &win;
    return nullptr;
  }
};

}  // namespace app_lib::platform
