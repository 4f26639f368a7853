#pragma once
// The desktop's window system as the capture path sees it: which window is active, who owns it,
// the stacking list, the monitors, and the pixels of a window or a screen area.
// The real implementation talks to X11 (EWMH); tests use platform/fake/window_system_fake.h.
#include <bit>
#include <cstdint>
#include <cstring>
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
  // The window manager's decorations around x, y, width, height (title bar included).
  uint32_t frame_left = 0, frame_right = 0, frame_top = 0, frame_bottom = 0;
};

// A part of a window that shows: x, y from the window's top-left corner as its listing gives it.
struct ShapeRect {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
};

// Pixels in the display's own form: four bytes a pixel, B G R and one unused, `stride` bytes a
// row, rows top to bottom, in memory the facility lends until the last copy of `data` goes.
struct RawPixels {
  std::shared_ptr<uint8_t> data;
  size_t stride = 0;
};

// Pixels as the facility hands them over: RGBA, 8 bits a channel, rows top to bottom; or, from the
// raw captures only, `raw` (then `rgba` is empty).
// `rgba` is not guaranteed to be width*height*4 long; callers check.
struct PixelBuffer {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::optional<RawPixels> raw = std::nullopt;
};

// `n` pixels of B G R x words to R G B 255.
inline void bgrx_to_rgba(const uint8_t* src, uint8_t* dst, size_t n) {
  static_assert(std::endian::native == std::endian::little);
  // A pixel as one word: a loop the compiler vectorises.
  for (size_t i = 0; i < n; ++i, src += 4, dst += 4) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    v = (v & 0x0000ff00u) | (v >> 16 & 0xffu) | (v & 0xffu) << 16 | 0xff000000u;
    std::memcpy(dst, &v, 4);
  }
}

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // A lost connection (the display server went away) makes every other call fail or answer
  // nothing; this reconnects when it can, and says why not when it cannot.
  virtual Result<void, std::string> ensure_connected() = 0;
  virtual std::optional<WindowId> active_window() = 0;
  virtual std::optional<uint32_t> window_pid(WindowId w) = 0;
  virtual std::optional<std::string> window_title(WindowId w) = 0;
  // The class part of WM_CLASS.
  virtual std::optional<std::string> window_class(WindowId w) = 0;
  // Client windows, bottom of the stack first.
  virtual Result<std::vector<WindowInfo>, std::string> list_windows() = 0;
  // The shown top-level windows the window manager does not manage (menus, tooltips, drop-downs,
  // notifications: override-redirect windows), bottom first. They are in no client list, yet
  // they show in every picture of the screen. `pid` and `app_name` are those of the window when it
  // carries them.
  virtual Result<std::vector<WindowInfo>, std::string> list_unmanaged_windows() = 0;
  virtual Result<std::vector<MonitorInfo>, std::string> list_monitors() = 0;
  // The parts of a window that show on screen when it is cut to a shape (a see-through overlay, a
  // round clock); none when it shows its whole rectangle or the shape cannot be read.
  virtual std::optional<std::vector<ShapeRect>> window_shape(WindowId w) {
    (void)w;
    return std::nullopt;
  }
  // The window's own pixels. Where they can only be read from the screen, the parts other windows
  // cover (their shapes, where they have one) are painted black.
  virtual Result<PixelBuffer, std::string> capture_window(WindowId w) = 0;
  virtual Result<PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t width, uint32_t height) = 0;
  // Asks the window manager to raise and focus the window; false when the request cannot be sent.
  virtual bool activate_window(WindowId w) = 0;
  // True when the display is blanked or powered down (screen saver active, DPMS not on).
  virtual bool display_asleep() = 0;
  // Like capture_window and capture_area, but the pixels may come in the display's own form
  // (`raw`) where turning them into RGBA would cost a pass over the frame: a caller that often
  // drops what it captured converts only what it keeps.
  virtual Result<PixelBuffer, std::string> capture_window_raw(WindowId w) { return capture_window(w); }
  virtual Result<PixelBuffer, std::string> capture_area_raw(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    return capture_area(x, y, width, height);
  }
  // Takes back the pixel memory of a capture its caller is done with, for a later capture to fill
  // (most ticks find the screen unchanged and drop a whole frame).
  virtual void recycle_pixels(std::vector<uint8_t>&& rgba) { (void)rgba; }
};

// Connects to the X display (DISPLAY when `display_name` is empty); nullptr when none answers.
std::unique_ptr<WindowSystem> open_x11_window_system(const std::string& display_name = {});

}  // namespace app_lib::platform
