#pragma once
// Permission commands. X11 has no Accessibility or Screen Recording permissions: both are
// granted, and there are no settings panes to open.
#include <string>

#include "base/result.h"
#include "commands/command_results.h"

namespace app_lib::permissions {

bool accessibility_trusted();
bool screen_recording_allowed();
command_results::PermissionStatus check_permissions();
bool request_accessibility();
bool request_screen_recording();
// Known kinds succeed without opening anything; others: "unknown permission kind: {}".
Result<void, std::string> open_permission_settings(const std::string& kind);
// Sets `first_run_setup_done` once; a second call writes nothing.
Result<void, std::string> mark_first_run_setup_done();

}  // namespace app_lib::permissions
