#pragma once
// Another application's window, on an X connection of its own as an xterm would be: a managed
// toplevel over the given area that counts the button presses the server gives it. Include it
// after every C++ header (Xlib's macros).
//
//   test_support::XClickTarget below(0, 0, 1920, 1080);  // needs DISPLAY
//   ... wait for below.viewable(), click ...; below.clicks()
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace test_support {

class XClickTarget {
 public:
  XClickTarget(int x, int y, unsigned width, unsigned height) : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, width, height, 0, 0, 0xffffff);
    XStoreName(dpy_, win_, "below");
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x, hints.y = y, hints.width = int(width), hints.height = int(height);
    XSetWMNormalHints(dpy_, win_, &hints);
    XSelectInput(dpy_, win_, ButtonPressMask);
    XMapWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  ~XClickTarget() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  XClickTarget(const XClickTarget&) = delete;
  XClickTarget& operator=(const XClickTarget&) = delete;

  bool open() const { return dpy_ != nullptr; }
  // Mapped by the window manager.
  bool viewable() {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, win_, &a) && a.map_state == IsViewable;
  }
  int clicks() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ButtonPress && e.xbutton.window == win_) ++clicks_;
    }
    return clicks_;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  int clicks_ = 0;
};

}  // namespace test_support
