#include "app/capabilities.h"

#include <algorithm>
#include <array>

namespace app_lib::capabilities {
namespace {

constexpr std::array<std::string_view, 7> kWindows = {"entities", "main",    "notice",     "overlay",
                                                      "pomodoro", "surface", "transcriber"};

// Sorted, so a lookup is one binary search.
constexpr std::array<std::string_view, 116> kAllowed = [] {
  std::array<std::string_view, 116> a = {
      // application information (default set)
      "app|bundle_type", "app|identifier", "app|name", "app|version", "app|shell_version", "app|register_listener",
      "app|remove_listener",
      // dialog: the file-open dialog only
      "dialog|open",
      // events
      "event|emit", "event|emit_to", "event|listen", "event|unlisten",
      // images
      "image|from_bytes", "image|from_path", "image|new", "image|rgba", "image|size",
      // menus
      "menu|append", "menu|create_default", "menu|get", "menu|insert", "menu|is_checked", "menu|is_enabled",
      "menu|items", "menu|new", "menu|popup", "menu|prepend", "menu|remove", "menu|remove_at", "menu|set_accelerator",
      "menu|set_as_app_menu", "menu|set_as_help_menu", "menu|set_as_window_menu", "menu|set_as_windows_menu",
      "menu|set_checked", "menu|set_enabled", "menu|set_icon", "menu|set_text", "menu|text",
      // notification (default set)
      "notification|batch", "notification|cancel", "notification|check_permissions", "notification|create_channel",
      "notification|delete_channel", "notification|get_active", "notification|get_pending",
      "notification|is_permission_granted", "notification|list_channels", "notification|notify",
      "notification|permission_state", "notification|register_action_types", "notification|register_listener",
      "notification|remove_active", "notification|request_permission", "notification|show",
      // paths
      "path|basename", "path|dirname", "path|extname", "path|is_absolute", "path|join", "path|normalize",
      "path|resolve", "path|resolve_directory",
      // process: restart only
      "process|restart",
      // resources
      "resources|close",
      // tray
      "tray|get_by_id", "tray|new", "tray|remove_by_id", "tray|set_icon", "tray|set_icon_as_template", "tray|set_menu",
      "tray|set_show_menu_on_left_click", "tray|set_temp_dir_path", "tray|set_title", "tray|set_tooltip",
      "tray|set_visible",
      // updater (default set)
      "updater|check", "updater|download", "updater|download_and_install", "updater|install",
      // web views (default set)
      "webview|get_all_webviews", "webview|internal_toggle_devtools", "webview|webview_position",
      "webview|webview_size",
      // windows: the default set's queries
      "window|available_monitors", "window|current_monitor", "window|cursor_position", "window|get_all_windows",
      "window|inner_position", "window|inner_size", "window|internal_toggle_maximize", "window|is_always_on_top",
      "window|is_closable", "window|is_decorated", "window|is_enabled", "window|is_focused", "window|is_fullscreen",
      "window|is_maximizable", "window|is_maximized", "window|is_minimizable", "window|is_minimized",
      "window|is_resizable", "window|is_visible", "window|monitor_from_point", "window|outer_position",
      "window|outer_size", "window|primary_monitor", "window|scale_factor", "window|theme", "window|title",
      // windows: single permissions
      "window|hide", "window|set_ignore_cursor_events", "window|set_position", "window|set_size",
      "window|start_dragging", "window|start_resize_dragging"};
  std::sort(a.begin(), a.end());
  return a;
}();

}  // namespace

std::span<const std::string_view> window_labels() { return kWindows; }
std::span<const std::string_view> allowed_operations() { return kAllowed; }

bool is_allowed(std::string_view operation, std::string_view window_label, bool local_origin) {
  if (!local_origin) return false;
  if (std::find(kWindows.begin(), kWindows.end(), window_label) == kWindows.end()) return false;
  return std::binary_search(kAllowed.begin(), kAllowed.end(), operation);
}

std::string refusal(std::string_view operation) { return "Command " + std::string(operation) + " not allowed by ACL"; }

}  // namespace app_lib::capabilities
