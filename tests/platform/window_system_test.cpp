// The window-system contract against the X server of the test session (Xvfb + openbox) and the
// fake, and what only the X11 backend does: display sleep, vanished windows, a lost server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/fake/window_system_fake.h"
#include "platform/process.h"
#include "capture/screenshot.h"
#include "support/test_support.h"

// Xlib's macros (None, Bool, Status...) last, after every C++ header.
#include <X11/Xatom.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using namespace app_lib;

namespace {

// A plain Xlib window filled with one colour, with EWMH identity set.
struct TestWindow {
  Display* dpy = nullptr;
  Window win = 0;
  TestWindow(const char* cls, const char* title, unsigned long rgb, int w, int h) {
    dpy = XOpenDisplay(nullptr);
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 50, 60, w, h, 0, 0, rgb);
    XClassHint hint{const_cast<char*>("testapp"), const_cast<char*>(cls)};
    XSetClassHint(dpy, win, &hint);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    long pid = getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, win);
    XSync(dpy, False);
  }
  ~TestWindow() {
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
};

template <class F>
bool wait_for(F f) {
  for (int i = 0; i < 300; ++i) {  // up to 15 s: the window manager may still be starting
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

// One desktop per backend: a way to put a window of one colour on it, and its window system.
struct Desktop {
  virtual ~Desktop() = default;
  virtual platform::WindowSystem& ws() = 0;
  virtual platform::WindowId add_window(const char* cls, const char* title, uint32_t rgb, int w, int h) = 0;
};

struct X11Desktop : Desktop {
  std::optional<test_support::DisplayLock> display = test_support::lock_display();
  std::unique_ptr<platform::WindowSystem> real = platform::open_x11_window_system();
  std::vector<std::unique_ptr<TestWindow>> windows;
  platform::WindowSystem& ws() override { return *real; }
  platform::WindowId add_window(const char* cls, const char* title, uint32_t rgb, int w, int h) override {
    windows.push_back(std::make_unique<TestWindow>(cls, title, rgb, w, h));
    return windows.back()->win;
  }
};

struct FakeDesktop : Desktop {
  platform::FakeWindowSystem fake;
  platform::WindowSystem& ws() override { return fake; }
  platform::WindowId add_window(const char* cls, const char* title, uint32_t rgb, int w, int h) override {
    platform::FakeWindowSystem::Window win;
    win.info.id = 0x100 + fake.windows.size();
    win.info.pid = uint32_t(getpid());
    win.info.minimized = false;
    win.info.x = 50;
    win.info.y = 60;
    win.info.width = uint32_t(w);
    win.info.height = uint32_t(h);
    win.info.z = int32_t(fake.windows.size());
    win.info.app_name = cls;
    win.info.title = title;
    win.wm_class = cls;
    platform::PixelBuffer px{uint32_t(w), uint32_t(h), {}};
    for (int i = 0; i < w * h; ++i)
      px.rgba.insert(px.rgba.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
    win.pixels = std::move(px);
    fake.windows.push_back(std::move(win));
    fake.monitors = {{"fake", 0, 0, 1920, 1080, true}};
    return fake.windows.back().info.id;
  }
};

class WindowSystemContract : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      auto x = std::make_unique<X11Desktop>();
      if (!x->display || !x->real) GTEST_SKIP() << "needs an X display";
      desk_ = std::move(x);
    } else {
      desk_ = std::make_unique<FakeDesktop>();
    }
  }
  std::unique_ptr<Desktop> desk_;
};

TEST_P(WindowSystemContract, IdentityStackingAndPixels) {
  auto& ws = desk_->ws();
  ASSERT_TRUE(ws.ensure_connected());
  const auto id = desk_->add_window("OrvoTestClass", "Título ✓", 0x3366cc, 400, 300);
  ASSERT_TRUE(wait_for([&] {
    ws.activate_window(id);
    return ws.active_window() == id;
  }));
  EXPECT_EQ(ws.window_pid(id), uint32_t(getpid()));
  EXPECT_EQ(ws.window_class(id), "OrvoTestClass");
  EXPECT_EQ(ws.window_title(id), "Título ✓");

  // The window manager may report the window active a moment before it has mapped it again after
  // reparenting, so wait until the listing shows it viewable.
  std::vector<platform::WindowInfo> wins;
  const platform::WindowInfo* mine = nullptr;
  wait_for([&] {
    auto listed = ws.list_windows();
    if (!listed) return false;
    wins = std::move(*listed);
    mine = nullptr;
    for (auto& w : wins)
      if (w.id == id) mine = &w;
    return mine && !mine->minimized.value_or(true) && mine->focused;
  });
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->focused);
  EXPECT_EQ(mine->width, 400u);
  EXPECT_EQ(mine->height, 300u);
  EXPECT_EQ(mine->app_name, "OrvoTestClass");
  EXPECT_EQ(mine->title, "Título ✓");

  auto mons = ws.list_monitors();
  ASSERT_TRUE(mons);
  ASSERT_FALSE(mons->empty());

  // The window's pixels, and the same through the pid rule.
  ASSERT_TRUE(wait_for([&] {
    auto f = screenshot::capture_window_by_pid(ws, uint32_t(getpid()));
    return f && f->width == 400 && f->height == 300 && f->rgba[0] == 0x33 && f->rgba[1] == 0x66 && f->rgba[2] == 0xcc;
  }));
  EXPECT_FALSE(ws.display_asleep());
  // A window that does not exist is an error or an empty answer, never a crash.
  EXPECT_FALSE(ws.capture_window(0x7ffffff0));
  EXPECT_FALSE(ws.window_title(0x7ffffff0));
  EXPECT_FALSE(ws.window_pid(0x7ffffff0));
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowSystemContract, ::testing::Values(true, false),
                         [](const auto& backend) { return backend.param ? "X11" : "Fake"; });

TEST(X11WindowSystem, BlankedScreenCountsAsAsleep) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  Display* dpy = XOpenDisplay(nullptr);
  XForceScreenSaver(dpy, ScreenSaverActive);
  XSync(dpy, False);
  EXPECT_TRUE(wait_for([&] { return ws->display_asleep(); }));
  XForceScreenSaver(dpy, ScreenSaverReset);
  XSync(dpy, False);
  EXPECT_TRUE(wait_for([&] { return !ws->display_asleep(); }));
  XCloseDisplay(dpy);
}

TEST(X11WindowSystem, UnmappedOrMissingWindowIsAnErrorNotACrash) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  TestWindow tw("OrvoHidden", "hidden", 0, 200, 200);
  // The window manager maps it on its own time: unmapping earlier would be undone.
  ASSERT_TRUE(wait_for([&] { return bool(ws->capture_window(tw.win)); }));
  XUnmapWindow(tw.dpy, tw.win);
  XSync(tw.dpy, False);
  ASSERT_TRUE(wait_for([&] { return !ws->capture_window(tw.win); }));
  auto r = ws->capture_window(0x7ffffff0);  // no such window: BadWindow must not end the process
  EXPECT_FALSE(r);
  EXPECT_FALSE(ws->window_title(0x7ffffff0));
  EXPECT_FALSE(ws->window_pid(0x7ffffff0));
}

// A window above the one captured covers it only where it shows: an overlay cut to a shape leaves
// the rest readable, and covers all it spans once the shape is taken away.
TEST(X11WindowSystem, AWindowAboveCoversOnlyWhereItsShapeShows) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  TestWindow under("OrvoUnder", "under", 0x3366cc, 300, 200);
  auto colour = [](const platform::PixelBuffer& b, uint32_t x, uint32_t y) {
    const uint8_t* p = &b.rgba[(size_t(y) * b.width + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  auto shows = [&](std::initializer_list<std::tuple<uint32_t, uint32_t, uint32_t>> points) {
    auto b = ws->capture_window(under.win);
    if (!b || b->width != 300 || b->height != 200) return false;
    for (auto [x, y, rgb] : points)
      if (colour(*b, x, y) != rgb) return false;
    return true;
  };
  ASSERT_TRUE(wait_for([&] { return shows({{150, 100, 0x3366cc}}); }));
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(under.dpy, under.win, DefaultRootWindow(under.dpy), 0, 0, &x, &y, &child);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0xff0000;
  Window over = XCreateWindow(under.dpy, DefaultRootWindow(under.dpy), x, y, 300, 200, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XRectangle pin{20, 30, 60, 40};
  XShapeCombineRectangles(under.dpy, over, ShapeBounding, 0, 0, &pin, 1, ShapeSet, Unsorted);
  XMapRaised(under.dpy, over);
  XSync(under.dpy, False);
  EXPECT_TRUE(wait_for([&] {
    return shows({{20, 30, 0}, {79, 69, 0}, {80, 70, 0x3366cc}, {19, 30, 0x3366cc}, {150, 100, 0x3366cc}});
  }));
  XShapeCombineMask(under.dpy, over, ShapeBounding, 0, 0, 0, ShapeSet);
  XSync(under.dpy, False);
  EXPECT_TRUE(wait_for([&] { return shows({{0, 0, 0}, {150, 100, 0}, {299, 199, 0}}); }));
  XDestroyWindow(under.dpy, over);
  XSync(under.dpy, False);
}

// Memory handed back for reuse, larger or smaller than a frame and holding old pixels, never shows
// in the next capture: it holds the window's pixels alone, at the window's size.
TEST(X11WindowSystem, RecycledPixelMemoryHoldsOnlyTheNewCapture) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  TestWindow tw("OrvoRecycled", "recycled", 0x3366cc, 200, 150);
  auto solid = [](const platform::PixelBuffer& b) {
    if (b.width != 200 || b.height != 150 || b.rgba.size() != size_t(200) * 150 * 4) return false;
    for (size_t i = 0; i < b.rgba.size(); i += 4)
      if (b.rgba[i] != 0x33 || b.rgba[i + 1] != 0x66 || b.rgba[i + 2] != 0xcc || b.rgba[i + 3] != 255) return false;
    return true;
  };
  ASSERT_TRUE(wait_for([&] {
    auto b = ws->capture_window(tw.win);
    return b && solid(*b);
  }));
  for (size_t bytes : {size_t(400) * 300 * 4, size_t(50) * 40 * 4, size_t(200) * 150 * 4}) {
    SCOPED_TRACE(bytes);
    ws->recycle_pixels(std::vector<uint8_t>(bytes, 0x55));
    auto b = ws->capture_window(tw.win);
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(solid(*b));
  }
}

// The raw captures lend the server's shared image itself: the same pixels as the RGBA capture once
// converted, a second capture while one is held never writes into it, and a held capture outlives
// the window system.
TEST(X11WindowSystem, RawCaptureIsTheRgbaCaptureLentOut) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  TestWindow tw("OrvoRaw", "raw", 0x3366cc, 200, 150);
  ASSERT_TRUE(wait_for([&] {
    auto b = ws->capture_window(tw.win);
    return b && b->width == 200 && b->rgba[0] == 0x33 && b->rgba[1] == 0x66 && b->rgba[2] == 0xcc;
  }));
  auto rgba = ws->capture_window(tw.win);
  ASSERT_TRUE(rgba) << rgba.error();
  auto first = ws->capture_window_raw(tw.win);
  ASSERT_TRUE(first) << first.error();
  if (!first->raw) GTEST_SKIP() << "the display's pixels are not B G R x";
  EXPECT_TRUE(first->rgba.empty());
  auto as_frame = [](platform::PixelBuffer b) {
    auto f = screenshot::frame_from_buffer(std::move(b));
    EXPECT_TRUE(f);
    screenshot::to_rgba(*f);
    return f->rgba;
  };
  EXPECT_EQ(as_frame(*first), rgba->rgba);

  XSetWindowBackground(tw.dpy, tw.win, 0xcc6633);
  XClearWindow(tw.dpy, tw.win);
  XSync(tw.dpy, False);
  ASSERT_TRUE(wait_for([&] {
    auto b = ws->capture_window(tw.win);
    return b && b->rgba[0] == 0xcc;
  }));
  auto second = ws->capture_area_raw(0, 0, 300, 250);
  ASSERT_TRUE(second && second->raw);
  EXPECT_NE(second->raw->data.get(), first->raw->data.get());
  EXPECT_EQ(first->raw->data.get()[2], 0x33) << "a held capture keeps its pixels";
  EXPECT_EQ(as_frame(*ws->capture_window_raw(tw.win))[0], 0xcc);

  ws.reset();
  EXPECT_EQ(as_frame(std::move(*first)), rgba->rgba);
}

namespace {

// A private Xvfb on a free display number, owned (and killed) like any child process.
struct PrivateXvfb {
  std::unique_ptr<platform::ChildProcess> child;
  std::string name;
  // -noreset: without it the server resets when its last client leaves (the readiness probe
  // below), refusing connections for a moment.
  bool start(platform::ProcessLauncher& launcher, int n) {
    name = ":" + std::to_string(n);
    auto c = launcher.spawn(
        {{"/usr/bin/Xvfb", name, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"}, std::chrono::hours(1)});
    if (!c) return false;
    child = std::move(*c);
    // Up once the server has written its own pid into the display's lock file.
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    return wait_for([&] {
      std::string pid = test_support::read_file(lock);
      if (pid.find(std::to_string(child->pid())) == std::string::npos) return false;
      Display* d = XOpenDisplay(name.c_str());
      if (d) XCloseDisplay(d);
      return d != nullptr;
    });
  }
  void stop() { child.reset(); }
};

int free_display_number() {
  for (int n = 400 + getpid() % 200;; ++n) {
    std::error_code ec;
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec) &&
        !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n), ec))
      return n;
  }
}

}  // namespace

TEST(X11WindowSystem, LostServerIsAnErrorAndReconnects) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
  auto launcher = platform::posix_process_launcher();
  const int n = free_display_number();
  PrivateXvfb server;
  ASSERT_TRUE(server.start(*launcher, n));
  auto ws = platform::open_x11_window_system(server.name);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->ensure_connected());
  ASSERT_TRUE(ws->list_monitors());
  // A raw capture held across the loss: its memory stays ours until it goes.
  auto held = ws->capture_area_raw(0, 0, 10, 10);
  ASSERT_TRUE(held);
  auto first_row = [&] {
    const uint8_t* p = held->raw ? held->raw->data.get() : held->rgba.data();
    return std::vector<uint8_t>(p, p + 40);
  };
  const auto seen = first_row();

  server.stop();  // killed and reaped: the connection breaks under the window system
  // Every call fails as a value; the process goes on.
  EXPECT_FALSE(ws->list_windows());
  EXPECT_FALSE(ws->active_window());
  EXPECT_FALSE(ws->capture_area(0, 0, 10, 10));
  EXPECT_FALSE(ws->list_monitors());
  EXPECT_FALSE(ws->display_asleep());
  auto down = ws->ensure_connected();
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().find(server.name), std::string::npos);

  // The server comes back: the same window system reconnects and works again.
  ASSERT_TRUE(server.start(*launcher, n));
  auto up = ws->ensure_connected();
  ASSERT_TRUE(up) << up.error();
  auto mons = ws->list_monitors();
  ASSERT_TRUE(mons);
  EXPECT_EQ(mons->front().width, 640u);
  EXPECT_TRUE(ws->capture_area(0, 0, 10, 10));
  EXPECT_TRUE(ws->capture_area_raw(0, 0, 10, 10));
  EXPECT_EQ(first_row(), seen);
  held = unexpected(std::string("let go"));
}
