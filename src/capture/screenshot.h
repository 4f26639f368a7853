#pragma once
// Pictures of the screen: the primary monitor, the focused window, a process's front window or
// the monitor under the focused window, and the lossless WebP writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "base/error.h"
#include "base/result.h"

namespace app_lib::screenshot {

// RGBA, 8 bits a channel, rows top to bottom; rgba.size() == width * height * 4. A capture asked
// for in the display's own form (Form::raw) may hold its pixels in `raw` instead, until to_rgba().
struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::optional<platform::RawPixels> raw = std::nullopt;
};

// What a capture may hand back: RGBA, or the display's own pixels where converting them costs a
// pass over the frame (the capture loop hashes every frame and keeps few).
enum class Form { rgba, raw };

// The frame's pixels in RGBA (a raw frame is converted and lets its memory go).
void to_rgba(Frame& frame);

// Errors are a message with an optional cause; shown on its own only the message.
template <class T>
using ShotResult = Result<T, Error>;

using platform::WindowInfo;
using platform::WindowSystem;

// Picks the windows that must not show in a picture of the screen (the privacy lists' refusals).
using HideWindow = std::function<bool(const WindowInfo&)>;

// Pictures of a monitor paint the windows `hide` picks black (decorations included), so do the
// monitor fallbacks of `capture_window`; without `hide` nothing is painted.
ShotResult<Frame> capture_screen(WindowSystem& ws, const HideWindow& hide = {}, Form form = Form::rgba);
ShotResult<Frame> capture_window(WindowSystem& ws, std::optional<uint32_t> pid, const HideWindow& hide = {},
                                 Form form = Form::rgba);
ShotResult<Frame> capture_window_by_pid(WindowSystem& ws, uint32_t pid);
ShotResult<Frame> capture_screen_at_focus(WindowSystem& ws, const HideWindow& hide = {}, Form form = Form::rgba);

// The parts of a window that show, where it is cut to a shape (WindowSystem::window_shape).
using ShapeOf = std::function<std::optional<std::vector<platform::ShapeRect>>(platform::WindowId)>;

// Paints black, in a frame read from the screen at (x, y), every visible window `hide` picks with
// its decorations: the parts `shape_of` says show, or its whole rectangle.
void blank_windows(Frame& frame, int32_t x, int32_t y, const std::vector<WindowInfo>& windows, const HideWindow& hide,
                   const ShapeOf& shape_of = {});

ShotResult<platform::MonitorInfo> monitor_at_focus(WindowSystem& ws, const std::vector<WindowInfo>& windows);
std::vector<WindowInfo> collect_candidate_windows(const std::vector<WindowInfo>& windows);
std::optional<WindowInfo> pick_window_for_pid(const std::vector<WindowInfo>& windows, uint32_t pid);
bool is_strip_window(const WindowInfo& w);

// Checks the facility's buffer against width x height and turns it into a frame.
ShotResult<Frame> frame_from_buffer(platform::PixelBuffer&& buf);

// The frame as a lossless WebP image (alpha dropped) at the encoder's preset `level` (0 fastest,
// 9 smallest).
ShotResult<std::vector<uint8_t>> encode_webp(const Frame& frame, int level);
// Preset 1: on the capture benchmark's screens (BM_WebpLossless) it encodes faster than preset 0
// (about 31 vs 50 ms of CPU a screen) and writes files a third the size (40 vs 135 KB); the
// higher presets cost three times the CPU or more for half the bytes again.
inline constexpr int kWebpLosslessLevel = 1;

// Writes the frame as a lossless WebP file (alpha dropped) at kWebpLosslessLevel. Missing folders are created 0700 and
// the file is 0600: screenshots show whatever the user had on screen.
// A failed write removes the partial file.
ShotResult<void> save_screenshot(const Frame& frame, const std::filesystem::path& path);

// Deletes the capture's screenshot files in the day folders of `dir` (and the day folders left
// empty): at start-up of the capture loop every one of them is left over from an earlier run.
// Anything else, and anything behind a link, stays. Answers how many went.
size_t sweep_screenshots(const std::filesystem::path& dir);

}  // namespace app_lib::screenshot
