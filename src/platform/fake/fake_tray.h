#pragma once
// A tray that keeps what it was given and lets a test pick menu items and click the icon.
#include <mutex>

#include "platform/tray.h"

namespace app_lib::platform::fake {

class FakeTray final : public Tray {
 public:
  Result<void, std::string> set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                     bool is_template) override {
    std::lock_guard lk(mu_);
    icon = rgba;
    icon_w = w;
    icon_h = h;
    icon_template = is_template;
    return {};
  }
  Result<void, std::string> set_tooltip(const std::string& t) override {
    std::lock_guard lk(mu_);
    tooltip = t;
    return {};
  }
  Result<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override {
    std::lock_guard lk(mu_);
    menu = items;
    ++menu_sets;
    return {};
  }
  void on_menu_event(std::function<void(const std::string&)> h) override {
    std::lock_guard lk(mu_);
    menu_handler = std::move(h);
  }
  void on_icon_event(std::function<void(TrayClick)> h) override {
    std::lock_guard lk(mu_);
    icon_handler = std::move(h);
  }

  void select(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lk(mu_);
      h = menu_handler;
    }
    if (h) h(id);
  }
  void click(TrayClick c) {
    std::function<void(TrayClick)> h;
    {
      std::lock_guard lk(mu_);
      h = icon_handler;
    }
    if (h) h(c);
  }
  std::vector<TrayMenuItem> current_menu() {
    std::lock_guard lk(mu_);
    return menu;
  }
  std::string current_tooltip() {
    std::lock_guard lk(mu_);
    return tooltip;
  }

  std::mutex mu_;
  std::vector<std::uint8_t> icon;
  std::uint32_t icon_w = 0, icon_h = 0;
  bool icon_template = false;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  int menu_sets = 0;
  std::function<void(const std::string&)> menu_handler;
  std::function<void(TrayClick)> icon_handler;
};

}  // namespace app_lib::platform::fake
