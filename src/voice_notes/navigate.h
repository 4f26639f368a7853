#pragma once
// Bringing the main window to the front and telling its page where to go.
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/windows.h"

namespace app_lib::audio_notes::commands {

// Shows, un-minimises and focuses "main" (failures of these ignored), then emits the event to
// every window. "main window not available" when there is no main window.
Res<void> navigate_main(platform::WindowShell* windows, std::string_view event, const std::string& payload_json);

}  // namespace app_lib::audio_notes::commands
