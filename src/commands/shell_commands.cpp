// The commands answered by the desktop shell: windows, the tray, the clipboard, the browser,
// notifications, global shortcuts, permissions and the desktop's system panes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "commands/command_facts.h"
#include "commands/command_results.h"
#include "commands/dictation.h"
#include "commands/permissions.h"
#include "commands/registry.h"
#include "commands/wings.h"

namespace app_lib {

namespace {

using ipc::need;

Res<void> copy_png_to_clipboard(const CommandContext& c, std::string data_url) {
  return need(c.app.copy_png)(data_url);
}
Res<void> open_external_url(const CommandContext& c, std::string url) {
  return need(c.app.open_url)(url, {});
}  // on the UI thread: never waits
Res<void> restart_app(const CommandContext& c) {
  need(c.app.restart)();
  return {};
}
Res<void> send_notification(const CommandContext& c, std::string title, std::string body) {
  need(c.app.notify)(title, body);
  return {};
}

Res<void> close_notice_overlay(const CommandContext& c) {
  need(c.app.hide_overlay_window)("notice");
  return {};
}
Res<void> hide_pomodoro_window(const CommandContext& c) {
  need(c.app.hide_overlay_window)("pomodoro");
  return {};
}
Res<void> close_entities_overlay(const CommandContext& c) {
  need(c.app.hide_overlay_window)("entities");
  return {};
}
Res<void> close_overlay(const CommandContext& c) {
  need(c.app.hide_overlay_window)("overlay");
  return {};
}

// Stores the tray's pomodoro state (none when `remaining_secs` is none) and rebuilds the tray.
Res<void> tray_update_pomodoro(const CommandContext& c, std::optional<std::uint64_t> remaining_secs,
                               std::optional<std::string> phase) {
  std::optional<TrayPomodoro> next;
  if (remaining_secs) next = TrayPomodoro{*remaining_secs, phase.value_or("focus")};
  if (c.state.tray_pomodoro) c.state.tray_pomodoro->set(std::move(next));
  if (c.app.refresh_tray) c.app.refresh_tray();
  return {};
}

Res<json::Value> get_hotkeys(const CommandContext& c) { return need(c.app.get_hotkeys)(); }
Res<json::Value> get_unbound_hotkeys(const CommandContext& c) { return need(c.app.get_unbound_hotkeys)(); }
Res<void> set_hotkey(const CommandContext& c, std::string kind, std::string shortcut) {
  return need(c.app.set_hotkey)(kind, shortcut);
}

Res<bool> take_voice_pending(const CommandContext& c) { return need(c.state.voice_input_pending).exchange(false); }

Res<command_results::PermissionStatus> check_permissions(const CommandContext&) {
  return permissions::check_permissions();
}
Res<bool> request_screen_recording(const CommandContext&) { return permissions::request_screen_recording(); }
Res<bool> request_accessibility(const CommandContext&) { return permissions::request_accessibility(); }
Res<void> open_permission_settings(const CommandContext&, std::string kind) {
  if (auto r = permissions::open_permission_settings(kind); !r) return unexpected(Error(std::move(r.error())));
  return {};
}

// X11 desktops have no Shortcuts application, no Focus-mode switch and no common notification
// settings pane: each is logged and answered as unavailable.
Res<void> open_notification_settings(const CommandContext&) {
  log::info("app_lib", "notification settings: no settings pane to open on this desktop");
  return unexpected(Error("Notification settings cannot be opened on this desktop"));
}
Res<void> open_shortcuts_app(const CommandContext&) {
  log::info("app_lib", "shortcuts: no Shortcuts application on this desktop");
  return unexpected(Error("The Shortcuts application is not available on this desktop"));
}
Res<void> run_focus_shortcut(const CommandContext&, bool enable) {
  log::info("app_lib", "focus mode: not available on this desktop (enable={})", enable);
  return unexpected(Error("Focus modes are not available on this desktop"));
}

}  // namespace

void add_shell_commands(CommandRegistry& reg) {
  reg.add<cmd::copy_png_to_clipboard>(copy_png_to_clipboard);
  reg.add<cmd::open_external_url>(open_external_url);
  reg.add<cmd::restart_app>(restart_app);
  reg.add<cmd::send_notification>(send_notification);
  reg.add<cmd::close_notice_overlay>(close_notice_overlay);
  reg.add<cmd::hide_pomodoro_window>(hide_pomodoro_window);
  reg.add<cmd::close_entities_overlay>(close_entities_overlay);
  reg.add<cmd::close_overlay>(close_overlay);
  reg.add<cmd::tray_update_pomodoro>(tray_update_pomodoro);
  reg.add<cmd::get_hotkeys>(get_hotkeys);
  reg.add<cmd::get_unbound_hotkeys>(get_unbound_hotkeys);
  reg.add<cmd::set_hotkey>(set_hotkey);
  reg.add<cmd::take_voice_pending>(take_voice_pending);
  reg.add<cmd::start_voice_input>(start_voice_input);
  reg.add<cmd::check_permissions>(check_permissions);
  reg.add<cmd::request_screen_recording>(request_screen_recording);
  reg.add<cmd::request_accessibility>(request_accessibility);
  reg.add<cmd::open_permission_settings>(open_permission_settings);
  reg.add<cmd::open_notification_settings>(open_notification_settings);
  reg.add<cmd::open_shortcuts_app>(open_shortcuts_app);
  reg.add<cmd::run_focus_shortcut>(run_focus_shortcut);
}

}  // namespace app_lib
