#pragma once
// Windows as plain records: visibility, focus, and every emitted event, for tests.
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/windows.h"

namespace app_lib::platform::fake {

class FakeWindowShell final : public WindowShell {
 public:
  struct Win {
    bool visible = false, focused = false, centered = false;
    std::function<void()> on_close;
    std::optional<bool> ignore_cursor;
    bool all_workspaces = false;
    double width = 0, height = 0, x = 0, y = 0;
    std::optional<std::vector<WindowRect>> shown_region;
  };
  // What the desktop reports: the monitor of every window and the mouse.
  std::optional<Monitor> monitor;
  std::string monitor_error;
  std::optional<std::pair<int, int>> pointer;
  // Runs as a window is about to be shown (a UI thread busy elsewhere: the test may wait here).
  std::function<void(std::string_view label)> before_show;
  explicit FakeWindowShell(const std::vector<WindowDef>& defs) {
    for (auto& d : defs) {
      order_.push_back(d.label);
      wins_[d.label].visible = d.visible;
      wins_[d.label].width = d.width;
      wins_[d.label].height = d.height;
    }
  }
  std::vector<std::string> labels() const override { return order_; }
  std::optional<bool> is_visible(std::string_view l) override {
    std::lock_guard lk(mu_);
    auto* w = find(l);
    return w ? std::optional<bool>(w->visible) : std::nullopt;
  }
  bool show(std::string_view l) override {
    if (before_show) before_show(l);
    return set(l, [](Win& w) { w.visible = true; });
  }
  bool hide(std::string_view l) override {
    return set(l, [](Win& w) { w.visible = w.focused = false; });
  }
  bool focus(std::string_view l) override {
    return set(l, [](Win& w) { w.focused = true; });
  }
  bool center(std::string_view l) override {
    return set(l, [](Win& w) { w.centered = true; });
  }
  bool unminimize(std::string_view l) override {
    return set(l, [](Win&) {});
  }
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(event), std::string(payload));
  }
  void on_close_requested(std::string_view l, std::function<void()> h) override {
    std::lock_guard lk(mu_);
    if (auto* w = find(l)) w->on_close = std::move(h);
  }

  Status set_ignore_cursor_events(std::string_view l, bool ignore) override {
    return status(set(l, [&](Win& w) { w.ignore_cursor = ignore; }));
  }
  Status set_visible_on_all_workspaces(std::string_view l, bool on) override {
    return status(set(l, [&](Win& w) { w.all_workspaces = on; }));
  }
  Status set_size(std::string_view l, double width, double height) override {
    return status(set(l, [&](Win& w) { w.width = width, w.height = height; }));
  }
  Status set_position(std::string_view l, double x, double y) override {
    return status(set(l, [&](Win& w) { w.x = x, w.y = y; }));
  }
  std::optional<std::pair<int, int>> outer_position(std::string_view l) override {
    std::lock_guard lk(mu_);
    auto* w = find(l);
    if (!w) return std::nullopt;
    return std::pair{int(w->x), int(w->y)};
  }
  std::optional<Monitor> current_monitor(std::string_view, std::string& error) override {
    std::lock_guard lk(mu_);
    error = monitor_error;
    return monitor;
  }
  std::optional<std::pair<int, int>> pointer_position() override {
    std::lock_guard lk(mu_);
    return pointer;
  }
  void set_shown_region(std::string_view l, const std::vector<WindowRect>& rects) override {
    set(l, [&](Win& w) { w.shown_region = rects; });
  }
  void set_pointer(int x, int y) {
    std::lock_guard lk(mu_);
    pointer = std::pair{x, y};
  }

  // Test side.
  void press_close(std::string_view l) {
    std::function<void()> h;
    {
      std::lock_guard lk(mu_);
      if (auto* w = find(l)) h = w->on_close;
    }
    if (h) h();
  }
  bool has_close_handler(std::string_view l) {
    std::lock_guard lk(mu_);
    auto* w = find(l);
    return w && w->on_close;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  Win state(std::string_view l) {
    std::lock_guard lk(mu_);
    return *find(l);
  }
  std::size_t visible_count() {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (auto& [_, w] : wins_) n += w.visible;
    return n;
  }

 private:
  Win* find(std::string_view l) {
    auto it = wins_.find(std::string(l));
    return it == wins_.end() ? nullptr : &it->second;
  }
  template <class F>
  bool set(std::string_view l, F f) {
    std::lock_guard lk(mu_);
    auto* w = find(l);
    if (!w) return false;
    f(*w);
    return true;
  }
  static Status status(bool found) { return found ? Status() : Status("no such window"); }
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, Win> wins_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace app_lib::platform::fake
