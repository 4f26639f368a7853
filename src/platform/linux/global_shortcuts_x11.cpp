#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/ui_loop.h"

// X11 headers last: their macros break C++ headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app_lib::platform {
namespace {

// Caps Lock and Num Lock must not stop a shortcut from matching.
constexpr std::uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t kIgnored = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

std::uint16_t x_mods(std::uint32_t m) {
  std::uint16_t out = 0;
  if (m & kShift) out |= XCB_MOD_MASK_SHIFT;
  if (m & kCtrl) out |= XCB_MOD_MASK_CONTROL;
  if (m & kAlt) out |= XCB_MOD_MASK_1;
  if (m & kSuper) out |= XCB_MOD_MASK_4;
  return out;
}

class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(std::shared_ptr<UiLoop> ui) : ui_(std::move(ui)) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~X11Shortcuts() override {
    if (thread_.joinable()) {
      stop_ = true;
      char b = 0;
      (void)::write(wake_[1], &b, 1);
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    if (conn_) xcb_disconnect(conn_);
  }

  Result<void, std::string> register_shortcut(const std::string& text,
                                              std::function<void(ShortcutState)> handler) override {
    auto acc = parse_accelerator(text);
    if (!acc) return unexpected(acc.error());
    if (!thread_.joinable()) return unexpected(std::string("no X display"));
    auto code = keycode(acc->key);
    if (!code) return unexpected("no key on this keyboard for " + acc->key);
    const Grab g{*code, x_mods(acc->modifiers)};
    std::lock_guard lk(mu_);
    if (by_text_.count(text)) return unexpected(text + " is already registered");
    for (auto& [t, other] : by_text_)
      if (other == g) return unexpected(text + " is already registered as " + t);
    std::size_t done = 0;
    for (auto lock : kLockMasks) {
      auto ck = xcb_grab_key_checked(conn_, 1, root_, g.mods | lock, g.code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* e = xcb_request_check(conn_, ck)) {
        const int code_no = e->error_code;
        free(e);
        for (std::size_t i = 0; i < done; ++i) xcb_ungrab_key(conn_, g.code, root_, g.mods | kLockMasks[i]);
        xcb_flush(conn_);
        if (code_no == XCB_ACCESS) return unexpected(text + " is already taken by another application");
        return unexpected(text + ": the X server refused the key grab (error " + std::to_string(code_no) + ")");
      }
      ++done;
    }
    by_text_[text] = g;
    handlers_[g] = std::make_shared<std::function<void(ShortcutState)>>(std::move(handler));
    return {};
  }

  Result<void, std::string> unregister(const std::string& text) override {
    std::lock_guard lk(mu_);
    auto it = by_text_.find(text);
    if (it == by_text_.end()) return unexpected(text + " is not registered");
    for (auto lock : kLockMasks) xcb_ungrab_key(conn_, it->second.code, root_, it->second.mods | lock);
    xcb_flush(conn_);
    handlers_.erase(it->second);
    by_text_.erase(it);
    return {};
  }

  bool is_registered(const std::string& text) const override {
    std::lock_guard lk(mu_);
    return by_text_.count(text) > 0;
  }

 private:
  struct Grab {
    xcb_keycode_t code;
    std::uint16_t mods;
    bool operator==(const Grab&) const = default;
    bool operator<(const Grab& o) const { return code != o.code ? code < o.code : mods < o.mods; }
  };

  std::optional<xcb_keycode_t> keycode(const std::string& name) {
    KeySym want = XStringToKeysym(name.c_str());
    if (want == NoSymbol) return std::nullopt;
    KeySym lo, up;
    XConvertCase(want, &lo, &up);
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, xcb_keycode_t(first), std::uint8_t(count)), nullptr);
    if (!reply) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    std::optional<xcb_keycode_t> found;
    for (int k = 0; k < count && !found; ++k)
      for (int c = 0; c < per && c < 2; ++c) {
        KeySym s = syms[k * per + c];
        if (s != NoSymbol && (s == lo || s == up)) {
          found = xcb_keycode_t(first + k);
          break;
        }
      }
    free(reply);
    return found;
  }

  void deliver(const Grab& g, ShortcutState state) {
    std::shared_ptr<std::function<void(ShortcutState)>> h;
    {
      std::lock_guard lk(mu_);
      auto it = handlers_.find(g);
      if (it == handlers_.end()) return;
      h = it->second;
    }
    ui_->post([h, state] { (*h)(state); });
  }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    xcb_generic_event_t* pending = nullptr;
    while (!stop_) {
      xcb_generic_event_t* ev;
      while ((ev = pending ? pending : xcb_poll_for_event(conn_))) {
        pending = nullptr;
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          const Grab g{k->detail, std::uint16_t(k->state & ~kIgnored & 0xff)};
          if (type == XCB_KEY_RELEASE) {
            // Auto-repeat sends a release and a press with the same time: neither counts.
            xcb_generic_event_t* next = xcb_poll_for_event(conn_);
            auto* n = reinterpret_cast<xcb_key_press_event_t*>(next);
            if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS && n->detail == k->detail && n->time == k->time) {
              free(next);
              free(ev);
              continue;
            }
            pending = next;
            // Modifiers are often let go first: the release belongs to the press of this key.
            if (auto it = down_.find(k->detail); it != down_.end()) {
              deliver(it->second, ShortcutState::Released);
              down_.erase(it);
            }
          } else {
            down_[k->detail] = g;
            deliver(g, ShortcutState::Pressed);
          }
        }
        free(ev);
      }
      if (xcb_connection_has_error(conn_)) return;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
    free(pending);
  }

  std::shared_ptr<UiLoop> ui_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Grab> by_text_;
  std::map<Grab, std::shared_ptr<std::function<void(ShortcutState)>>> handlers_;
  std::map<xcb_keycode_t, Grab> down_;  // keys pressed as a shortcut (event thread only)
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<UiLoop> ui) {
  return std::make_unique<X11Shortcuts>(std::move(ui));
}

}  // namespace app_lib::platform
