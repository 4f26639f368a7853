// Runs against the real X server of the test session (Xvfb + openbox).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/window_system.h"
#include "screenshot.h"
#include "support/test_support.h"

// Xlib's macros (None, Bool, Status...) last, after every C++ header.
#include <X11/Xatom.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

TEST(X11WindowSystem, IdentityStackingAndPixels) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  TestWindow tw("OrvoTestClass", "Título ✓", 0x3366cc, 400, 300);
  ASSERT_TRUE(wait_for([&] {
    ws->activate_window(tw.win);
    return ws->active_window() == platform::WindowId(tw.win);
  }));
  EXPECT_EQ(ws->window_pid(tw.win), uint32_t(getpid()));
  EXPECT_EQ(ws->window_class(tw.win), "OrvoTestClass");
  EXPECT_EQ(ws->window_title(tw.win), "Título ✓");

  // The window manager may report the window active a moment before it has mapped it again after
  // reparenting, so wait until the listing shows it viewable.
  std::vector<platform::WindowInfo> wins;
  const platform::WindowInfo* mine = nullptr;
  wait_for([&] {
    auto listed = ws->list_windows();
    if (!listed) return false;
    wins = std::move(*listed);
    mine = nullptr;
    for (auto& w : wins)
      if (w.id == tw.win) mine = &w;
    return mine && !mine->minimized;
  });
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->focused);
  EXPECT_EQ(mine->width, 400u);
  EXPECT_EQ(mine->height, 300u);
  EXPECT_EQ(mine->minimized, false);
  EXPECT_EQ(mine->app_name, "OrvoTestClass");

  auto mons = ws->list_monitors();
  ASSERT_TRUE(mons);
  ASSERT_FALSE(mons->empty());

  // The window's pixels, and the same through the pid rule.
  ASSERT_TRUE(wait_for([&] {
    auto f = screenshot::capture_window_by_pid(*ws, uint32_t(getpid()));
    return f && f->width == 400 && f->height == 300 && f->rgba[0] == 0x33 && f->rgba[1] == 0x66 &&
           f->rgba[2] == 0xcc;
  }));
  auto screen = screenshot::capture_screen(*ws);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, (*mons)[0].width);
  EXPECT_FALSE(ws->display_asleep());
}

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
