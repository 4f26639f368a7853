#include "capture/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/file_io.h"
#include "base/logging.h"
#include "records/storage_cleanup.h"

namespace app_lib::screenshot {
namespace fs = std::filesystem;
using platform::MonitorInfo;

namespace {

constexpr uint32_t kMinWindowHeight = 150;

ShotResult<std::vector<WindowInfo>> list_windows(WindowSystem& ws) {
  auto wins = ws.list_windows();
  if (!wins) return unexpected(Error("listing the windows failed", Error(wins.error())));
  return std::move(*wins);
}

// A popup that carries no class of its own belongs to the application whose process shows it.
void name_by_owner(std::vector<WindowInfo>& popups, const std::vector<WindowInfo>& managed) {
  for (WindowInfo& p : popups) {
    if (!p.app_name.empty() || !p.pid) continue;
    for (const WindowInfo& w : managed)
      if (w.pid == p.pid && !w.app_name.empty()) {
        p.app_name = w.app_name;
        break;
      }
  }
}

// `windows`: a listing taken just before, or none (then one is taken when `hide` needs it).
ShotResult<Frame> capture_monitor(WindowSystem& ws, const MonitorInfo& m, const HideWindow& hide, Form form,
                                  const std::vector<WindowInfo>* windows = nullptr) {
  auto buf = form == Form::raw ? ws.capture_area_raw(m.x, m.y, m.width, m.height)
                               : ws.capture_area(m.x, m.y, m.width, m.height);
  if (!buf) return unexpected(Error("monitor capture failed", Error(buf.error())));
  auto frame = frame_from_buffer(std::move(*buf));
  if (!frame || !hide) return frame;
  // Listed after the pixels were read, so a window that appeared meanwhile is still caught.
  auto fresh = list_windows(ws);
  if (!fresh) return unexpected(Error("cannot hide refused windows", fresh.error()));
  // Menus, tooltips and notifications are in no client list; they show all the same.
  auto popups = ws.list_unmanaged_windows();
  if (!popups) return unexpected(Error("cannot hide refused windows", Error(popups.error())));
  name_by_owner(*popups, *fresh);
  const ShapeOf shape_of = [&ws](platform::WindowId id) { return ws.window_shape(id); };
  if (windows) blank_windows(*frame, m.x, m.y, *windows, hide, shape_of);
  blank_windows(*frame, m.x, m.y, *fresh, hide, shape_of);
  blank_windows(*frame, m.x, m.y, *popups, hide, shape_of);
  return frame;
}

Result<platform::PixelBuffer, std::string> grab_window(WindowSystem& ws, platform::WindowId id, Form form) {
  return form == Form::raw ? ws.capture_window_raw(id) : ws.capture_window(id);
}

}  // namespace

bool is_strip_window(const WindowInfo& w) {
  uint32_t h = w.height.value_or(0), wd = w.width.value_or(0);
  return h >= 1 && h <= 250 && uint64_t(wd) >= uint64_t(h) * 4;
}

ShotResult<Frame> frame_from_buffer(platform::PixelBuffer&& buf) {
  if (buf.raw) {
    if (!buf.raw->data || buf.raw->stride / 4 < buf.width)
      return unexpected(Error("capture rows too short for " + std::to_string(buf.width) + " pixels"));
    return Frame{buf.width, buf.height, {}, std::move(buf.raw)};
  }
  uint64_t need = 0;
  if (__builtin_mul_overflow(uint64_t(buf.width), uint64_t(4), &need) ||
      __builtin_mul_overflow(need, uint64_t(buf.height), &need) || buf.rgba.size() < need)
    return unexpected(
        Error("capture buffer too small for " + std::to_string(buf.width) + "x" + std::to_string(buf.height)));
  buf.rgba.resize(size_t(need));
  return Frame{buf.width, buf.height, std::move(buf.rgba)};
}

void blank_windows(Frame& f, int32_t ox, int32_t oy, const std::vector<WindowInfo>& windows, const HideWindow& hide,
                   const ShapeOf& shape_of) {
  auto paint = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const int64_t x0 = std::max<int64_t>(left, ox), y0 = std::max<int64_t>(top, oy);
    const int64_t x1 = std::min<int64_t>(right, int64_t(ox) + f.width),
                  y1 = std::min<int64_t>(bottom, int64_t(oy) + f.height);
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        // Black in either form: the fourth byte is alpha or unused.
        uint8_t* px = f.raw ? f.raw->data.get() + size_t(y - oy) * f.raw->stride + size_t(x - ox) * 4
                            : &f.rgba[(size_t(y - oy) * f.width + size_t(x - ox)) * 4];
        px[0] = px[1] = px[2] = 0;
      }
  };
  for (const WindowInfo& w : windows) {
    if (w.minimized.value_or(false) || !w.x || !w.y || !w.width || !w.height || !hide(w)) continue;
    const int64_t x = *w.x, y = *w.y, right = x + *w.width, bottom = y + *w.height;
    const int64_t outer_left = x - w.frame_left, outer_top = y - w.frame_top;
    const int64_t outer_right = right + w.frame_right, outer_bottom = bottom + w.frame_bottom;
    // Beside the frame: nothing to paint, and no need to ask for a shape.
    if (outer_right <= ox || outer_bottom <= oy || outer_left >= int64_t(ox) + f.width ||
        outer_top >= int64_t(oy) + f.height)
      continue;
    const auto shape = shape_of ? shape_of(w.id) : std::nullopt;
    if (!shape) {
      paint(outer_left, outer_top, outer_right, outer_bottom);
      continue;
    }
    // The decorations show whole; of the window, only its shape.
    paint(outer_left, outer_top, outer_right, y);
    paint(outer_left, bottom, outer_right, outer_bottom);
    paint(outer_left, y, x, bottom);
    paint(right, y, outer_right, bottom);
    for (const platform::ShapeRect& r : *shape) paint(x + r.x, y + r.y, x + r.x + r.width, y + r.y + r.height);
  }
}

void to_rgba(Frame& f) {
  if (!f.raw) return;
  f.rgba.resize(size_t(f.width) * f.height * 4);
  for (uint32_t y = 0; y < f.height; ++y)
    platform::bgrx_to_rgba(f.raw->data.get() + size_t(y) * f.raw->stride, &f.rgba[size_t(y) * f.width * 4], f.width);
  f.raw.reset();
}

ShotResult<Frame> capture_screen(WindowSystem& ws, const HideWindow& hide, Form form) {
  auto mons = ws.list_monitors();
  if (!mons) return unexpected(Error("listing the monitors failed", Error(mons.error())));
  if (mons->empty()) return unexpected(Error("No monitors found"));
  const MonitorInfo* chosen = &mons->front();
  for (auto& m : *mons)
    if (m.primary) {
      chosen = &m;
      break;
    }
  return capture_monitor(ws, *chosen, hide, form);
}

std::optional<WindowInfo> pick_window_for_pid(const std::vector<WindowInfo>& windows, uint32_t pid) {
  std::vector<const WindowInfo*> eligible;
  for (auto& w : windows)
    if (w.pid && *w.pid == pid && !w.minimized.value_or(false) && w.height && *w.height >= kMinWindowHeight)
      eligible.push_back(&w);
  if (eligible.empty()) return std::nullopt;
  bool any_document = false;
  for (auto* w : eligible) any_document |= !is_strip_window(*w);
  const WindowInfo* best = nullptr;
  for (auto* w : eligible) {
    if (any_document && is_strip_window(*w)) continue;
    // ">=" so that among equal z the later window wins
    if (!best || w->z.value_or(INT32_MIN) >= best->z.value_or(INT32_MIN)) best = w;
  }
  return *best;
}

std::vector<WindowInfo> collect_candidate_windows(const std::vector<WindowInfo>& windows) {
  std::vector<WindowInfo> out;
  for (auto& w : windows)
    if (w.focused && w.height && *w.height >= kMinWindowHeight) out.push_back(w);
  return out;
}

ShotResult<MonitorInfo> monitor_at_focus(WindowSystem& ws, const std::vector<WindowInfo>& windows) {
  const WindowInfo* focused = nullptr;
  for (auto& w : windows)
    if (w.focused) {
      focused = &w;
      break;
    }
  if (!focused) return unexpected(Error("No focused window found"));
  int64_t cx = int64_t(focused->x.value_or(0)) + focused->width.value_or(0) / 2;
  int64_t cy = int64_t(focused->y.value_or(0)) + focused->height.value_or(0) / 2;
  auto mons = ws.list_monitors();
  std::string where = "finding the monitor at (" + std::to_string(cx) + ", " + std::to_string(cy) + ") failed";
  if (!mons) return unexpected(Error(where, Error(mons.error())));
  for (auto& m : *mons)
    if (cx >= m.x && cy >= m.y && cx < int64_t(m.x) + m.width && cy < int64_t(m.y) + m.height) return m;
  return unexpected(Error(where, Error("no monitor contains the point")));
}

ShotResult<Frame> capture_window(WindowSystem& ws, std::optional<uint32_t> pid, const HideWindow& hide, Form form) {
  auto wins = list_windows(ws);
  if (!wins) return unexpected(wins.error());
  // Only the frontmost application was checked against the privacy lists, and the focus may have
  // moved since; one process may also show windows of several applications. A window taken by
  // itself is never one the lists refuse.
  std::vector<WindowInfo> allowed;
  allowed.reserve(wins->size());
  for (auto& w : *wins)
    if (!hide || !hide(w)) allowed.push_back(w);
  if (pid) {
    if (auto w = pick_window_for_pid(allowed, *pid)) {
      auto buf = grab_window(ws, w->id, form);
      if (buf) return frame_from_buffer(std::move(*buf));
    }
  }
  auto candidates = collect_candidate_windows(allowed);
  if (!candidates.empty()) {
    const WindowInfo* choice = &candidates.front();
    for (auto& c : candidates)
      if (!is_strip_window(c)) {
        choice = &c;
        break;
      }
    auto buf = grab_window(ws, choice->id, form);
    if (buf) return frame_from_buffer(std::move(*buf));
  }
  auto mon = monitor_at_focus(ws, *wins);
  if (!mon) return unexpected(mon.error());
  return capture_monitor(ws, *mon, hide, form, &*wins);
}

ShotResult<Frame> capture_window_by_pid(WindowSystem& ws, uint32_t pid) {
  auto wins = list_windows(ws);
  if (!wins) return unexpected(wins.error());
  auto w = pick_window_for_pid(*wins, pid);
  if (!w) return unexpected(Error("no window for pid " + std::to_string(pid)));
  if (log::enabled(log::Level::info))
    log::info("app_lib::screenshot", "[look] capture target: app='{}' title='{}' pid={} z={} {}x{}", w->app_name,
              w->title, w->pid.value_or(0), w->z.value_or(0), w->width.value_or(0), w->height.value_or(0));
  auto buf = ws.capture_window(w->id);
  if (!buf) return unexpected(Error("window capture failed", Error(buf.error())));
  return frame_from_buffer(std::move(*buf));
}

ShotResult<Frame> capture_screen_at_focus(WindowSystem& ws, const HideWindow& hide, Form form) {
  auto wins = list_windows(ws);
  if (!wins) return unexpected(wins.error());
  auto mon = monitor_at_focus(ws, *wins);
  if (!mon) return unexpected(mon.error());
  return capture_monitor(ws, *mon, hide, form, &*wins);
}

namespace {

struct WebpMemory {
  WebPMemoryWriter w;
  WebpMemory() { WebPMemoryWriterInit(&w); }
  ~WebpMemory() { WebPMemoryWriterClear(&w); }
};

}  // namespace

ShotResult<std::vector<uint8_t>> encode_webp(const Frame& frame, int level) {
  if (frame.width == 0 || frame.height == 0 || frame.rgba.size() < size_t(frame.width) * frame.height * 4)
    return unexpected(Error("cannot encode an empty frame"));
  WebPConfig config;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, level))
    return unexpected(Error("WebP encoder set-up failed"));
  config.thread_level = 0;
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return unexpected(Error("WebP encoder set-up failed"));
  pic.use_argb = 1;
  pic.width = int(frame.width);
  pic.height = int(frame.height);
  WebpMemory mem;
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &mem.w;
  // RGBX import: the alpha byte is skipped, so the file holds RGB only.
  bool ok = WebPPictureImportRGBX(&pic, frame.rgba.data(), int(frame.width) * 4) && WebPEncode(&config, &pic);
  int code = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) return unexpected(Error("WebP encoding failed (code " + std::to_string(code) + ")"));
  return std::vector<uint8_t>(mem.w.mem, mem.w.mem + mem.w.size);
}

ShotResult<void> save_screenshot(const Frame& frame, const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto r = file_io::create_private_dirs(path.parent_path()); !r)
      return unexpected(Error("cannot create folder " + path.parent_path().string(), std::move(r.error())));
  }
  auto encoded = encode_webp(frame, kWebpLosslessLevel);
  if (!encoded) return unexpected(std::move(encoded.error()));

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(Error("cannot write " + path.string(), Error(std::strerror(errno))));
  // A file that was not written whole goes: nothing would ever read or delete it.
  auto fail = [&](int e) -> ShotResult<void> {
    ::unlink(path.c_str());
    return unexpected(Error("cannot write " + path.string(), Error(std::strerror(e))));
  };
  ::fchmod(fd, 0600);
  const uint8_t* p = encoded->data();
  size_t left = encoded->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(e);
    }
    p += n;
    left -= size_t(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

size_t sweep_screenshots(const fs::path& dir) {
  // Only what the capture wrote: its day folders, its file names, never through a link.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec)) || ec) return 0;
  size_t removed = 0;
  std::vector<fs::path> days;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (storage::is_day_name(it->path().filename().string())) days.push_back(it->path());
  for (const auto& day : days) removed += storage::remove_day_screenshots(day).value_or(0);
  return removed;
}

}  // namespace app_lib::screenshot
