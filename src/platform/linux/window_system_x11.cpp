// X11 implementation of the window system: EWMH properties for identity and stacking, XRandR
// for monitors, XComposite/XGetImage for pixels, DPMS and the screen saver for display sleep.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/x11_display_loss.h"
#include "platform/window_system.h"

namespace app_lib::platform {
namespace {

// Xlib's default error handler exits the process (BadMatch from XGetImage on an unmapped
// window, BadWindow on a window that went away). Ours records the error for the connection that
// caused it and passes errors of other connections (GTK's) to the handler it replaced.
//
// A lost connection (the server went away) would end the process the same way, in the I/O error
// handler and then in the display's exit handler; for our connections both only mark it lost.
std::mutex g_handler_mu;
XErrorHandler g_prev_handler = nullptr;
XIOErrorHandler g_prev_io_handler = nullptr;
// What ends the process when a connection that is not ours (the toolkit's) is lost; set once.
std::atomic<std::function<void()>*> g_on_lost{nullptr};

struct ErrorSlot {
  std::atomic<Display*> dpy;
  std::atomic<int> code{0};
  std::atomic<bool> lost{false};
};
std::atomic<ErrorSlot*> g_slots[8] = {};

ErrorSlot* slot_of(Display* dpy) {
  for (auto& a : g_slots)
    if (ErrorSlot* s = a.load(); s && s->dpy.load() == dpy) return s;
  return nullptr;
}

int on_x_error(Display* dpy, XErrorEvent* ev) {
  if (ErrorSlot* s = slot_of(dpy)) {
    s->code.store(ev->error_code);
    return 0;
  }
  if (g_prev_handler) return g_prev_handler(dpy, ev);
  return 0;
}

int on_x_io_error(Display* dpy) {
  if (ErrorSlot* s = slot_of(dpy)) {
    s->lost.store(true);
    return 0;  // Xlib >= 1.7 goes on to the display's exit handler, which returns too
  }
  // The toolkit's connection: its windows cannot outlive it, but the process ends cleanly.
  if (auto* on_lost = g_on_lost.load()) (*on_lost)();
  if (g_prev_io_handler) return g_prev_io_handler(dpy);
  return 0;
}

void on_x_io_exit(Display*, void* slot) { static_cast<ErrorSlot*>(slot)->lost.store(true); }

// (Re)installs our handlers; a toolkit that installed its own since then (GDK does at start-up)
// becomes the handler errors of other connections are passed to.
void ensure_handler() {
  std::lock_guard lk(g_handler_mu);
  XErrorHandler prev = XSetErrorHandler(on_x_error);
  if (prev != on_x_error) g_prev_handler = prev;
  XIOErrorHandler prev_io = XSetIOErrorHandler(on_x_io_error);
  if (prev_io != on_x_io_error) g_prev_io_handler = prev_io;
}

void register_slot(ErrorSlot* slot) {
  ensure_handler();
  std::lock_guard lk(g_handler_mu);
  for (auto& s : g_slots)
    if (!s.load()) {
      s.store(slot);
      return;
    }
}

void unregister_slot(ErrorSlot* slot) {
  std::lock_guard lk(g_handler_mu);
  for (auto& s : g_slots)
    if (s.load() == slot) s.store(nullptr);
}

// The common layout: 32-bit pixels, little-endian, 8 bits a channel: B G R x bytes.
bool is_bgrx(const XImage* img) {
  return img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
         img->blue_mask == 0xff && img->byte_order == LSBFirst;
}

// One shared-memory image the server writes captures into.
struct ShmImage {
  XImage* img = nullptr;
  XShmSegmentInfo info{};
  uint32_t w = 0, h = 0;  // what it can hold
  int depth = 0;
  Visual* visual = nullptr;
  // Our side only: the server's side goes with XShmDetach or with the connection.
  ~ShmImage() {
    if (!img) return;
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
    img->data = nullptr;
    XDestroyImage(img);  // the struct only: a shared-memory image owns nothing else
  }
};

// The images not in use. A raw capture lends its image out; it comes back here when the last
// copy of the capture goes, from any thread. Once the connection is closed (`open` false) an image
// that comes back is let go on our side only.
struct ShmPool {
  std::mutex mu;
  bool open = true;
  std::vector<std::unique_ptr<ShmImage>> idle;
};

void give_back(const std::shared_ptr<ShmPool>& pool, std::unique_ptr<ShmImage> image) {
  std::lock_guard lk(pool->mu);
  if (pool->open) pool->idle.push_back(std::move(image));
}

// Copies an XImage into RGBA using the visual's channel masks.
bool image_to_rgba(XImage* img, PixelBuffer& out) {
  out.width = uint32_t(img->width);
  out.height = uint32_t(img->height);
  out.rgba.resize(size_t(out.width) * out.height * 4);
  const unsigned long rm = img->red_mask, gm = img->green_mask, bm = img->blue_mask;
  uint8_t* dst = out.rgba.data();
  if (is_bgrx(img)) {
    for (int y = 0; y < img->height; ++y)
      bgrx_to_rgba(reinterpret_cast<const uint8_t*>(img->data) + size_t(y) * img->bytes_per_line,
                   dst + size_t(y) * out.width * 4, out.width);
    return true;
  }
  if (!rm || !gm || !bm) return false;
  auto shift_of = [](unsigned long m) {
    int s = 0;
    while (!(m & 1)) {
      m >>= 1;
      ++s;
    }
    return s;
  };
  auto scale = [](unsigned long v, unsigned long m, int s) {
    unsigned long max = m >> s;
    return uint8_t(max ? (v * 255 + max / 2) / max : 0);
  };
  int rs = shift_of(rm), gs = shift_of(gm), bs = shift_of(bm);
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x, dst += 4) {
      unsigned long p = XGetPixel(img, x, y);
      dst[0] = scale((p & rm) >> rs, rm, rs);
      dst[1] = scale((p & gm) >> gs, gm, gs);
      dst[2] = scale((p & bm) >> bs, bm, bs);
      dst[3] = 255;
    }
  return true;
}

class X11WindowSystem final : public WindowSystem {
 public:
  X11WindowSystem(Display* dpy, std::string name) : name_(std::move(name)) {
    register_slot(&slot_);
    attach(dpy);
  }
  ~X11WindowSystem() override {
    detach();
    unregister_slot(&slot_);
  }

  Result<void, std::string> ensure_connected() override {
    std::lock_guard lk(mu_);
    if (!lost()) return {};
    Display* dpy = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
    if (!dpy) return unexpected("the X display " + display_label() + " is gone");
    detach();
    attach(dpy);
    return {};
  }

  std::optional<WindowId> active_window() override {
    std::lock_guard lk(mu_);
    if (!usable()) return std::nullopt;
    auto v = get_cardinals(root_, a_active_, XA_WINDOW);
    if (v.empty() || v[0] == 0) return std::nullopt;
    return WindowId(v[0]);
  }

 private:
  // Takes over a fresh connection.
  void attach(Display* dpy) {
    dpy_ = dpy;
    slot_.code.store(0);
    slot_.dpy.store(dpy);
    slot_.lost.store(false);
    ensure_handler();
    XSetIOErrorExitHandler(dpy_, on_x_io_exit, &slot_);
    root_ = DefaultRootWindow(dpy_);
    auto atom = [&](const char* n) { return XInternAtom(dpy_, n, False); };
    a_active_ = atom("_NET_ACTIVE_WINDOW");
    a_pid_ = atom("_NET_WM_PID");
    a_name_ = atom("_NET_WM_NAME");
    a_utf8_ = atom("UTF8_STRING");
    a_stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    a_client_list_ = atom("_NET_CLIENT_LIST");
    a_state_ = atom("_NET_WM_STATE");
    a_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    a_wm_state_ = atom("WM_STATE");
    a_frame_extents_ = atom("_NET_FRAME_EXTENTS");
    int ev, err, major = 0, minor = 0;
    have_composite_ = XCompositeQueryExtension(dpy_, &ev, &err) && XCompositeQueryVersion(dpy_, &major, &minor) &&
                      (major > 0 || minor >= 2);
    have_randr_ = XRRQueryExtension(dpy_, &ev, &err);
    // Whether the server can power the display down does not change: asked once, not every tick.
    have_dpms_ = DPMSQueryExtension(dpy_, &ev, &err) && DPMSCapable(dpy_);
    have_ss_ = XScreenSaverQueryExtension(dpy_, &ev, &err);
    have_shm_ = XShmQueryExtension(dpy_);
    have_shape_ = XShapeQueryExtension(dpy_, &ev, &err);
    pool_ = std::make_shared<ShmPool>();
  }
  // Lets go of the connection. A lost one is closed all the same: Xlib no longer talks to the
  // server once it has marked the connection broken.
  void detach() {
    if (!dpy_) return;
    // Images still lent out are let go on our side when they come back; the server's side goes
    // with the connection (a lost server took it down already).
    std::vector<std::unique_ptr<ShmImage>> idle;
    {
      std::lock_guard plk(pool_->mu);
      pool_->open = false;
      idle.swap(pool_->idle);
    }
    if (!lost())
      for (auto& image : idle) XShmDetach(dpy_, &image->info);
    idle.clear();
    XCloseDisplay(dpy_);
    slot_.dpy.store(nullptr);
    dpy_ = nullptr;
  }
  bool lost() const { return slot_.lost.load(); }
  // Our handlers in place (a toolkit may have replaced them since) and the connection alive.
  bool usable() {
    ensure_handler();
    return !lost();
  }
  std::string display_label() const {
    if (!name_.empty()) return name_;
    const char* env = std::getenv("DISPLAY");
    return env ? env : "(default)";
  }
  static std::string gone() { return "the X display connection is lost"; }

 public:
  std::optional<uint32_t> window_pid(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!usable()) return std::nullopt;
    return pid_of(w);
  }
  std::optional<std::string> window_title(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!usable()) return std::nullopt;
    return title_of(w);
  }
  std::optional<std::string> window_class(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!usable()) return std::nullopt;
    return class_of(w);
  }

  Result<std::vector<WindowInfo>, std::string> list_windows() override {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    auto ids = get_cardinals(root_, a_stacking_, XA_WINDOW);
    if (ids.empty()) ids = get_cardinals(root_, a_client_list_, XA_WINDOW);
    if (ids.empty()) {
      // No EWMH window manager: fall back to the root's children, bottom first.
      Window r, p, *children = nullptr;
      unsigned int n = 0;
      begin();
      if (!XQueryTree(dpy_, root_, &r, &p, &children, &n) || replied_error())
        return unexpected(std::string("XQueryTree on the root window failed"));
      for (unsigned i = 0; i < n; ++i) ids.push_back(children[i]);
      if (children) XFree(children);
    }
    auto active = get_cardinals(root_, a_active_, XA_WINDOW);
    WindowId focused = active.empty() ? 0 : WindowId(active[0]);
    std::vector<WindowInfo> out;
    out.reserve(ids.size());
    for (size_t i = 0; i < ids.size() && !lost(); ++i) {
      WindowInfo info;
      info.id = WindowId(ids[i]);
      info.z = int32_t(i);
      info.focused = focused != 0 && info.id == focused;
      XWindowAttributes attr;
      begin();
      Status ok = XGetWindowAttributes(dpy_, info.id, &attr);
      if (ok && !replied_error()) {
        int rx = 0, ry = 0;
        Window child;
        begin();
        if (XTranslateCoordinates(dpy_, info.id, root_, 0, 0, &rx, &ry, &child) && !replied_error()) {
          info.x = rx;
          info.y = ry;
        }
        info.width = uint32_t(attr.width);
        info.height = uint32_t(attr.height);
        info.minimized = attr.map_state != IsViewable || is_hidden(info.id);
      } else {
        continue;  // the window went away between the listing and the query
      }
      if (auto ext = get_cardinals(info.id, a_frame_extents_, XA_CARDINAL); ext.size() == 4) {
        info.frame_left = uint32_t(ext[0]);
        info.frame_right = uint32_t(ext[1]);
        info.frame_top = uint32_t(ext[2]);
        info.frame_bottom = uint32_t(ext[3]);
      }
      info.pid = pid_of(info.id);
      info.app_name = class_of(info.id).value_or("");
      info.title = title_of(info.id).value_or("");
      out.push_back(std::move(info));
    }
    if (lost()) return unexpected(gone());
    return out;
  }

  Result<std::vector<WindowInfo>, std::string> list_unmanaged_windows() override {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    Window r, p, *children = nullptr;
    unsigned int n = 0;
    begin();
    if (!XQueryTree(dpy_, root_, &r, &p, &children, &n) || replied_error())
      return unexpected(std::string("XQueryTree on the root window failed"));
    std::vector<Window> stack(children, children + n);  // bottom first
    if (children) XFree(children);
    std::vector<WindowInfo> out;
    for (size_t i = 0; i < stack.size() && !lost(); ++i) {
      XWindowAttributes a;
      begin();
      if (!XGetWindowAttributes(dpy_, stack[i], &a) || replied_error()) continue;  // gone meanwhile
      if (!a.override_redirect || a.map_state != IsViewable || a.c_class != InputOutput) continue;
      WindowInfo info;
      info.id = WindowId(stack[i]);
      info.z = int32_t(i);
      info.minimized = false;
      info.x = a.x;
      info.y = a.y;
      info.width = uint32_t(a.width + 2 * a.border_width);
      info.height = uint32_t(a.height + 2 * a.border_width);
      info.pid = pid_of(info.id);
      info.app_name = class_of(info.id).value_or("");
      out.push_back(std::move(info));
    }
    if (lost()) return unexpected(gone());
    return out;
  }

  Result<std::vector<MonitorInfo>, std::string> list_monitors() override {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    std::vector<MonitorInfo> out;
    if (have_randr_) {
      int n = 0;
      begin();
      XRRMonitorInfo* mons = XRRGetMonitors(dpy_, root_, True, &n);
      if (mons && !replied_error()) {
        for (int i = 0; i < n; ++i) {
          MonitorInfo m;
          if (char* name = mons[i].name ? XGetAtomName(dpy_, mons[i].name) : nullptr) {
            m.name = name;
            XFree(name);
          }
          m.x = mons[i].x;
          m.y = mons[i].y;
          m.width = uint32_t(mons[i].width);
          m.height = uint32_t(mons[i].height);
          m.primary = mons[i].primary;
          out.push_back(std::move(m));
        }
      }
      if (mons) XRRFreeMonitors(mons);
    }
    if (lost()) return unexpected(gone());
    if (out.empty()) {
      // No RandR monitors: the whole screen is one monitor.
      Screen* s = DefaultScreenOfDisplay(dpy_);
      if (!s) return unexpected(std::string("no X screen"));
      out.push_back({"screen", 0, 0, uint32_t(WidthOfScreen(s)), uint32_t(HeightOfScreen(s)), true});
    }
    return out;
  }

  Result<PixelBuffer, std::string> capture_window(WindowId w) override { return window_pixels(w, false); }
  Result<PixelBuffer, std::string> capture_window_raw(WindowId w) override { return window_pixels(w, true); }

  Result<PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    return grab_root_clipped(x, y, width, height, false);
  }
  Result<PixelBuffer, std::string> capture_area_raw(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    return grab_root_clipped(x, y, width, height, true);
  }

 private:
  Result<PixelBuffer, std::string> window_pixels(WindowId w, bool raw) {
    std::lock_guard lk(mu_);
    if (!usable()) return unexpected(gone());
    XWindowAttributes attr;
    begin();
    if (!XGetWindowAttributes(dpy_, w, &attr) || replied_error()) return unexpected(std::string("window is gone"));
    if (attr.map_state != IsViewable) return unexpected(std::string("window is not viewable"));
    if (attr.width <= 0 || attr.height <= 0) return unexpected(std::string("window has no area"));
    // With a compositing manager the window's own pixmap holds its full, unobscured contents.
    // Without one no window has such a pixmap, and asking costs two round trips every tick: a
    // window found without one is read from the screen for its next captures before it is asked
    // again.
    const bool ask_pixmap = have_composite_ && (w != no_pixmap_window_ || no_pixmap_skips_ == 0);
    if (!ask_pixmap && have_composite_) --no_pixmap_skips_;
    if (ask_pixmap) {
      begin();
      Pixmap pm = XCompositeNameWindowPixmap(dpy_, w);
      XSync(dpy_, False);
      if (!replied_error() && pm) {
        auto r = grab(pm, 0, 0, uint32_t(attr.width), uint32_t(attr.height), attr.depth, attr.visual, raw);
        XFreePixmap(dpy_, pm);
        if (r) {
          no_pixmap_window_ = 0;
          return r;
        }
      } else if (pm) {
        XFreePixmap(dpy_, pm);
        XSync(dpy_, False);
      }
      no_pixmap_window_ = w;
      no_pixmap_skips_ = kNoPixmapSkips;
    }
    // Without one, read the window as it shows on screen: the visible part of the root.
    int rx = 0, ry = 0;
    Window child;
    begin();
    if (!XTranslateCoordinates(dpy_, w, root_, 0, 0, &rx, &ry, &child) || replied_error())
      return unexpected(std::string("window position unknown"));
    auto shot = grab_root_clipped(rx, ry, uint32_t(attr.width), uint32_t(attr.height), raw);
    if (!shot) return shot;
    // The screen shows whatever lies above the window (another application's window, a panel, a
    // notification): only the window's own pixels may leave here.
    if (!blank_covering(w, std::max(rx, 0), std::max(ry, 0), *shot))
      return unexpected(std::string("cannot tell which windows cover the window"));
    return shot;
  }

 public:
  std::optional<std::vector<ShapeRect>> window_shape(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!usable()) return std::nullopt;
    XWindowAttributes a;
    begin();
    if (!XGetWindowAttributes(dpy_, w, &a) || replied_error()) return std::nullopt;
    auto shape = bounding_shape(w);
    // Popups are listed by their outer corner, client windows by their inside.
    if (shape && a.override_redirect)
      for (ShapeRect& r : *shape) {
        r.x += a.border_width;
        r.y += a.border_width;
      }
    return shape;
  }

  bool activate_window(WindowId w) override {
    std::lock_guard lk(mu_);
    if (!usable()) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.serial = 0;
    ev.xclient.send_event = True;
    ev.xclient.window = w;
    ev.xclient.message_type = a_active_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: pager, so the window manager does not refuse it
    ev.xclient.data.l[1] = CurrentTime;
    ev.xclient.data.l[2] = 0;
    begin();
    Status ok = XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy_, False);
    return ok && !failed();
  }

  void recycle_pixels(std::vector<uint8_t>&& rgba) override {
    std::lock_guard lk(mu_);
    if (rgba.capacity() > spare_.capacity()) spare_ = std::move(rgba);
  }

  bool display_asleep() override {
    std::lock_guard lk(mu_);
    if (!usable()) return false;
    if (have_dpms_) {
      CARD16 level = DPMSModeOn;
      BOOL enabled = False;
      if (DPMSInfo(dpy_, &level, &enabled) && enabled && level != DPMSModeOn) return true;
    }
    if (have_ss_) {
      XScreenSaverInfo* info = XScreenSaverAllocInfo();
      bool on = false;
      if (info && XScreenSaverQueryInfo(dpy_, root_, info)) on = info->state == ScreenSaverOn;
      if (info) XFree(info);
      if (on) return true;
    }
    return false;
  }

 private:
  void begin() {
    ensure_handler();
    slot_.code.store(0);
  }
  bool failed() {
    XSync(dpy_, False);
    return slot_.code.load() != 0;
  }
  // For a call that waits for its reply: Xlib has passed its error (if any) to the handler by the
  // time it returns, so no round trip to the server is needed to know.
  bool replied_error() const { return slot_.code.load() != 0; }

  // A property's raw items, freed when it goes out of scope.
  struct PropertyData {
    unsigned char* data = nullptr;
    unsigned long n = 0;
    PropertyData() = default;
    PropertyData(const PropertyData&) = delete;
    PropertyData& operator=(const PropertyData&) = delete;
    ~PropertyData() {
      if (data) XFree(data);
    }
  };

  // Reads a property; true when it exists with the wanted type and item size.
  bool get_property(Window w, Atom prop, Atom type, long max_items, int want_format, PropertyData& out) {
    Atom actual;
    int format;
    unsigned long after = 0;
    begin();
    int rc = XGetWindowProperty(dpy_, w, prop, 0, max_items, False, type, &actual, &format, &out.n, &after, &out.data);
    bool bad = replied_error();
    return rc == Success && !bad && out.data && format == want_format && actual == type;
  }

  std::vector<unsigned long> get_cardinals(Window w, Atom prop, Atom type) {
    std::vector<unsigned long> out;
    PropertyData p;
    if (get_property(w, prop, type, 1 << 20, 32, p)) {
      auto* v = reinterpret_cast<unsigned long*>(p.data);  // 32-bit items come as longs
      out.assign(v, v + p.n);
    }
    return out;
  }

  std::optional<std::string> get_text(Window w, Atom prop, Atom type) {
    PropertyData p;
    if (!get_property(w, prop, type, 1 << 16, 8, p)) return std::nullopt;
    return std::string(reinterpret_cast<char*>(p.data), p.n);
  }

  std::optional<uint32_t> pid_of(Window w) {
    auto v = get_cardinals(w, a_pid_, XA_CARDINAL);
    if (v.empty() || v[0] == 0) return std::nullopt;
    return uint32_t(v[0]);
  }

  std::optional<std::string> title_of(Window w) {
    if (auto t = get_text(w, a_name_, a_utf8_)) return t;
    // Legacy WM_NAME is Latin-1.
    auto t = get_text(w, XA_WM_NAME, XA_STRING);
    if (!t) return std::nullopt;
    std::string utf8;
    for (unsigned char c : *t) {
      if (c < 0x80) {
        utf8 += char(c);
      } else {
        utf8 += char(0xC0 | (c >> 6));
        utf8 += char(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }

  std::optional<std::string> class_of(Window w) {
    XClassHint hint{};
    begin();
    Status ok = XGetClassHint(dpy_, w, &hint);
    bool bad = replied_error();
    std::optional<std::string> out;
    if (ok && !bad && hint.res_class) out = std::string(hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  bool is_hidden(Window w) {
    for (auto a : get_cardinals(w, a_state_, XA_ATOM))
      if (Atom(a) == a_hidden_) return true;
    auto st = get_cardinals(w, a_wm_state_, a_wm_state_);
    return !st.empty() && st[0] == IconicState;
  }

  // The window's top-level ancestor: its frame under a reparenting window manager.
  std::optional<Window> top_level(Window w) {
    for (int depth = 0; depth < 64; ++depth) {
      Window r, parent, *children = nullptr;
      unsigned int n = 0;
      begin();
      if (!XQueryTree(dpy_, w, &r, &parent, &children, &n) || replied_error()) return std::nullopt;
      if (children) XFree(children);
      if (parent == root_ || parent == 0) return w;
      w = parent;
    }
    return std::nullopt;
  }

  // The window's bounding shape, from its inside corner; none when it has no shape of its own or
  // it cannot be read (then it shows as its whole rectangle).
  std::optional<std::vector<ShapeRect>> bounding_shape(Window w) {
    if (!have_shape_) return std::nullopt;
    Bool bounding = False, clip = False;
    int xb = 0, yb = 0, xc = 0, yc = 0;
    unsigned int wb = 0, hb = 0, wc = 0, hc = 0;
    begin();
    if (!XShapeQueryExtents(dpy_, w, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc) || replied_error() ||
        !bounding)
      return std::nullopt;
    int n = 0, ordering = 0;
    begin();
    XRectangle* rects = XShapeGetRectangles(dpy_, w, ShapeBounding, &n, &ordering);
    const bool bad = replied_error() || (n > 0 && !rects);
    std::vector<ShapeRect> out;
    for (int i = 0; i < n && !bad; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    if (bad) return std::nullopt;
    return out;  // empty: nothing of it shows
  }

  // Paints black every part of `buf` (read from the screen at x0, y0) that a viewable top-level
  // window stacked above `w` covers: its shape where it has one (an overlay cut to what it shows
  // covers only that), else its rectangle. False when the stacking cannot be read.
  bool blank_covering(Window w, int32_t x0, int32_t y0, PixelBuffer& buf) {
    auto top = top_level(w);
    if (!top) return false;
    Window r, p, *children = nullptr;
    unsigned int n = 0;
    begin();
    if (!XQueryTree(dpy_, root_, &r, &p, &children, &n) || replied_error()) return false;
    std::vector<Window> stack(children, children + n);  // bottom first
    if (children) XFree(children);
    auto it = std::find(stack.begin(), stack.end(), *top);
    if (it == stack.end()) return false;
    const int64_t right = int64_t(x0) + buf.width, bottom = int64_t(y0) + buf.height;
    auto paint = [&](int64_t left, int64_t top_row, int64_t right_col, int64_t bottom_row) {
      const int64_t bx0 = std::max<int64_t>(left, x0), by0 = std::max<int64_t>(top_row, y0);
      const int64_t bx1 = std::min<int64_t>(right_col, right), by1 = std::min<int64_t>(bottom_row, bottom);
      for (int64_t y = by0; y < by1; ++y)
        for (int64_t x = bx0; x < bx1; ++x) {
          // Black in either form: the fourth byte is alpha or unused.
          uint8_t* px = buf.raw ? buf.raw->data.get() + size_t(y - y0) * buf.raw->stride + size_t(x - x0) * 4
                                : &buf.rgba[(size_t(y - y0) * buf.width + size_t(x - x0)) * 4];
          px[0] = px[1] = px[2] = 0;
        }
    };
    for (++it; it != stack.end(); ++it) {
      XWindowAttributes a;
      begin();
      if (!XGetWindowAttributes(dpy_, *it, &a) || replied_error()) continue;  // gone meanwhile
      if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
      const int64_t ax1 = int64_t(a.x) + a.width + 2 * a.border_width;
      const int64_t ay1 = int64_t(a.y) + a.height + 2 * a.border_width;
      if (ax1 <= x0 || ay1 <= y0 || a.x >= right || a.y >= bottom) continue;  // beside the window
      const auto shape = bounding_shape(*it);
      if (!shape) {
        paint(a.x, a.y, ax1, ay1);
        continue;
      }
      const int64_t ix = int64_t(a.x) + a.border_width, iy = int64_t(a.y) + a.border_width;
      for (const ShapeRect& s : *shape) paint(ix + s.x, iy + s.y, ix + s.x + s.width, iy + s.y + s.height);
    }
    return !lost();
  }

  Result<PixelBuffer, std::string> grab_root_clipped(int32_t x, int32_t y, uint32_t width, uint32_t height, bool raw) {
    Screen* s = DefaultScreenOfDisplay(dpy_);
    int64_t sw = WidthOfScreen(s), sh = HeightOfScreen(s);
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + width, sw), y1 = std::min<int64_t>(int64_t(y) + height, sh);
    if (x1 <= x0 || y1 <= y0) return unexpected(std::string("area lies off the screen"));
    XWindowAttributes ra;
    XGetWindowAttributes(dpy_, root_, &ra);
    return grab(root_, int(x0), int(y0), uint32_t(x1 - x0), uint32_t(y1 - y0), ra.depth, ra.visual, raw);
  }

  // Reads an area of a drawable; shared memory when the server offers it (a full screen is
  // 8 MB, which the socket path copies twice). `raw`: the shared image itself is lent out when it
  // holds B G R x pixels, and nothing is converted.
  Result<PixelBuffer, std::string> grab(Drawable d, int x, int y, uint32_t w, uint32_t h, int depth, Visual* visual,
                                        bool raw) {
    PixelBuffer out;
    if (have_shm_ && depth >= 24) {
      if (auto image = take_shm(w, h, depth, visual)) {
        XImage* img = image->img;
        img->width = int(w);
        img->height = int(h);
        img->bytes_per_line = int(w) * (img->bits_per_pixel / 8);
        begin();
        Bool ok = XShmGetImage(dpy_, d, img, x, y, AllPlanes);
        if (ok && !replied_error()) {
          if (raw && is_bgrx(img)) {
            out.width = w;
            out.height = h;
            auto* data = reinterpret_cast<uint8_t*>(img->data);
            const size_t stride = size_t(img->bytes_per_line);
            // Called once, when the last copy goes.
            auto lend_end = [pool = pool_, lent = image.release()](uint8_t*) {
              give_back(pool, std::unique_ptr<ShmImage>(lent));
            };
            out.raw = RawPixels{std::shared_ptr<uint8_t>(data, lend_end), stride};
            return out;
          }
          // A frame's worth of memory is allocated, zeroed and faulted in again otherwise.
          out.rgba = std::move(spare_);
          spare_ = {};
          const bool converted = image_to_rgba(img, out);
          give_back(pool_, std::move(image));
          if (converted) return out;
        } else {
          give_back(pool_, std::move(image));
        }
      }
    }
    out.rgba = std::move(spare_);
    spare_ = {};
    begin();
    XImage* img = XGetImage(dpy_, d, x, y, w, h, AllPlanes, ZPixmap);
    if (replied_error() || !img) {
      if (img) XDestroyImage(img);
      return unexpected(std::string("XGetImage failed"));
    }
    bool ok = image_to_rgba(img, out);
    XDestroyImage(img);
    if (!ok) return unexpected(std::string("unsupported pixel format"));
    return out;
  }

  // An idle shared image that holds w x h of this kind, or a new one; none when shared memory
  // cannot be had.
  std::unique_ptr<ShmImage> take_shm(uint32_t w, uint32_t h, int depth, Visual* visual) {
    std::unique_ptr<ShmImage> found;
    std::vector<std::unique_ptr<ShmImage>> unfit;
    {
      std::lock_guard plk(pool_->mu);
      std::vector<std::unique_ptr<ShmImage>> idle;
      idle.swap(pool_->idle);
      // One idle image is kept beside the one taken: a second capture may come while a raw one
      // is held. Images of another size or kind go.
      for (auto& image : idle) {
        const bool fits = image->depth == depth && image->visual == visual && w <= image->w && h <= image->h;
        if (fits && !found)
          found = std::move(image);
        else if (fits && pool_->idle.empty())
          pool_->idle.push_back(std::move(image));
        else
          unfit.push_back(std::move(image));
      }
    }
    for (auto& image : unfit) XShmDetach(dpy_, &image->info);
    if (!unfit.empty()) XSync(dpy_, False);
    unfit.clear();
    if (found) return found;

    auto image = std::make_unique<ShmImage>();
    const uint32_t cw = std::max(w, 1920u), ch = std::max(h, 1080u);
    image->img = XShmCreateImage(dpy_, visual, unsigned(depth), ZPixmap, nullptr, &image->info, cw, ch);
    if (!image->img) return nullptr;
    const size_t bytes = size_t(image->img->bytes_per_line) * ch;
    image->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (image->info.shmid < 0) {
      have_shm_ = false;
      return nullptr;
    }
    image->info.shmaddr = image->img->data = static_cast<char*>(shmat(image->info.shmid, nullptr, 0));
    image->info.readOnly = False;
    if (image->info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(image->info.shmid, IPC_RMID, nullptr);
      have_shm_ = false;
      return nullptr;
    }
    begin();
    Bool ok = XShmAttach(dpy_, &image->info);
    // Marked for removal now so the segment goes away with the process whatever happens.
    bool bad = failed();
    shmctl(image->info.shmid, IPC_RMID, nullptr);
    if (!ok || bad) {
      have_shm_ = false;  // e.g. a remote display
      return nullptr;
    }
    image->w = cw;
    image->h = ch;
    image->depth = depth;
    image->visual = visual;
    return image;
  }

  std::mutex mu_;
  std::string name_;
  Display* dpy_ = nullptr;
  ErrorSlot slot_;
  Window root_;
  Atom a_active_, a_pid_, a_name_, a_utf8_, a_stacking_, a_client_list_, a_state_, a_hidden_, a_wm_state_,
      a_frame_extents_;
  bool have_composite_ = false, have_randr_ = false, have_dpms_ = false, have_ss_ = false, have_shm_ = false,
       have_shape_ = false;
  std::vector<uint8_t> spare_;  // pixel memory handed back (recycle_pixels)
  std::shared_ptr<ShmPool> pool_;
  static constexpr int kNoPixmapSkips = 20;
  WindowId no_pixmap_window_ = 0;
  int no_pixmap_skips_ = 0;
};

}  // namespace

void on_toolkit_display_lost(std::function<void()> on_lost) {
  static std::function<void()> kept;
  {
    std::lock_guard lk(g_handler_mu);
    if (g_on_lost.load()) return;
    kept = std::move(on_lost);
    g_on_lost.store(&kept);
  }
  ensure_handler();
}

std::unique_ptr<WindowSystem> open_x11_window_system(const std::string& display_name) {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!dpy) return nullptr;
  return std::make_unique<X11WindowSystem>(dpy, display_name);
}

}  // namespace app_lib::platform
