#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <thread>

#include "platform/keystroke_source.h"

// X11 headers last: their macros break C++ headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace app_lib::platform {
namespace {

class Xi2Source final : public KeystrokeSource {
 public:
  ~Xi2Source() override {
    if (thread_.joinable()) {
      stop_ = true;
      char b = 0;
      (void)::write(wake_[1], &b, 1);
      thread_.join();
    }
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    if (dpy_) XCloseDisplay(dpy_);
  }

  Result<void, std::string> start(std::function<void()> on_key_down) override {
    if (dpy_) return unexpected(std::string("already started"));
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return unexpected(std::string("no X display"));
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy_, "XInputExtension", &opcode, &event, &error))
      return unexpected(std::string("the X server has no XInput extension"));
    int major = 2, minor = 0;
    if (XIQueryVersion(dpy_, &major, &minor) != Success) return unexpected(std::string("XInput 2 unavailable"));
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
    XSync(dpy_, False);
    if (::pipe2(wake_, O_CLOEXEC) != 0) return unexpected(std::string("pipe failed"));
    opcode_ = opcode;
    thread_ = std::thread([this, cb = std::move(on_key_down)] { run(cb); });
    return {};
  }

 private:
  // The key codes the server maps to a modifier (Shift, Control, Alt, Super, Caps Lock, ...):
  // pressing one alone is not typing.
  void load_modifiers() {
    modifiers_.reset();
    XModifierKeymap* map = XGetModifierMapping(dpy_);
    if (!map) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i)
      if (KeyCode k = map->modifiermap[i]) modifiers_.set(k);
    XFreeModifiermap(map);
  }

  void run(const std::function<void()>& cb) {
    load_modifiers();
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == MappingNotify) {
          XRefreshKeyboardMapping(&ev.xmapping);
          if (ev.xmapping.request == MappingModifier || ev.xmapping.request == MappingKeyboard) load_modifiers();
          continue;
        }
        if (ev.type != GenericEvent || ev.xcookie.extension != opcode_ || ev.xcookie.evtype != XI_RawKeyPress) continue;
        // The key code only decides whether the press counts; it is never kept.
        bool counts = true;
        if (XGetEventData(dpy_, &ev.xcookie)) {
          const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
          counts = raw->detail < 0 || raw->detail > 255 || !modifiers_.test(std::size_t(raw->detail));
          XFreeEventData(dpy_, &ev.xcookie);
        }
        if (counts) cb();
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;
    }
  }

  Display* dpy_ = nullptr;
  int opcode_ = 0;
  std::bitset<256> modifiers_;  // the reader thread's
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<KeystrokeSource> make_xi2_keystroke_source() { return std::make_unique<Xi2Source>(); }

}  // namespace app_lib::platform
