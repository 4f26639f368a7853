#pragma once
// The application's IPC commands: every command of command_table.json registered with its
// arguments and its body. Bodies that belong to parts of the system not built yet answer
// "not available yet: <name>".
#include <cstdint>
#include <optional>
#include <string>

#include "app/command_context.h"
#include "app/invoke_handler.h"
#include "base/error.h"
#include "commands/command_results.h"
#include "json/json.h"

namespace app_lib {

CommandRegistry make_command_registry();

namespace commands {

// Permission checks: X11 has neither an accessibility nor a screen-recording permission, so both
// answer as granted.
command_results::PermissionStatus check_permissions();
bool request_screen_recording();
bool request_accessibility();
Res<void> open_permission_settings(const std::string& kind);

// The desktop's system panes and Focus modes: X11 desktops have no Shortcuts application and no
// Focus-mode switch, and no common notification settings pane; each is logged and answered as
// unavailable.
Res<void> open_notification_settings();
Res<void> open_shortcuts_app();
Res<void> run_focus_shortcut(bool enable);

// Read the settings afresh; false when the file is missing, unreadable or lacks the key.
bool transcriber_is_activated();
bool get_first_run_setup_done();
Res<void> mark_first_run_setup_done();

// Hides a companion window and gives the focus back to the application the user came from.
void hide_overlay_window(const SharedState& state, const CommandApp& app, const std::string& label);
// Stores the tray's pomodoro state (none when `remaining_secs` is none) and rebuilds the tray.
void tray_update_pomodoro(const SharedState& state, const CommandApp& app, std::optional<std::uint64_t> remaining_secs,
                          std::optional<std::string> phase);

}  // namespace commands
}  // namespace app_lib
