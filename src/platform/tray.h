#pragma once
// The status-area icon with its menu.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace app_lib::platform {

struct TrayMenuItem {
  std::string id;  // empty: a row that sends no event
  std::string text;
  bool enabled = true;
  bool separator = false;
  bool operator==(const TrayMenuItem&) const = default;
  static TrayMenuItem sep() { return {"", "", true, true}; }
};

enum class TrayClick { LeftUp, LeftDown, Right, Double, Other };

class Tray {
 public:
  virtual ~Tray() = default;
  // 4 bytes a pixel, RGBA, rows top to bottom. A template icon is tinted by the desktop.
  virtual Result<void, std::string> set_icon(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height, bool is_template) = 0;
  virtual Result<void, std::string> set_tooltip(const std::string& text) = 0;
  // Replaces the whole menu.
  virtual Result<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) = 0;
  // Handlers run on the UI thread.
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;
  virtual void on_icon_event(std::function<void(TrayClick)> handler) = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
class UiLoop;
// libayatana-appindicator: the icon goes through a PNG file in a private folder; the menu is a
// GTK menu. StatusNotifier hosts deliver no plain left click, so icon events never fire here.
Result<std::unique_ptr<Tray>, std::string> make_appindicator_tray(std::shared_ptr<UiLoop> ui, const std::string& id);
}  // namespace app_lib::platform
