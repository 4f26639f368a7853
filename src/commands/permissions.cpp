#include "commands/permissions.h"

#include "settings/settings_file.h"

namespace app_lib::permissions {

bool accessibility_trusted() { return true; }
bool screen_recording_allowed() { return true; }
command_results::PermissionStatus check_permissions() { return {accessibility_trusted(), screen_recording_allowed()}; }
bool request_accessibility() { return accessibility_trusted(); }
bool request_screen_recording() { return screen_recording_allowed(); }

Result<void, std::string> open_permission_settings(const std::string& kind) {
  if (kind != "accessibility" && kind != "screen_recording") return unexpected("unknown permission kind: " + kind);
  return {};
}

Result<void, std::string> mark_first_run_setup_done() {
  if (storage::load_settings().first_run_setup_done.value_or(false)) return {};
  auto r = storage::update_settings([](AppSettings& s) { s.first_run_setup_done = true; });
  if (!r) return unexpected(r.error().to_string());
  return {};
}

}  // namespace app_lib::permissions
