#pragma once
// The application's own process: its arguments, running itself again, the storage alert it
// shows during long conversions, and the sweep that ends every remaining child at quit.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace app_lib::children {

// Kills every direct child of this process and reaps it; answers how many there were.
int kill_and_reap_all();

// The arguments this process was started with (the program name first), from /proc/self/cmdline.
std::vector<std::string> own_arguments();

// Replaces this process with a new run of its own executable (/proc/self/exe) with `args` (the
// program name first). Returns only when that fails, with the system's message.
std::string exec_self(const std::vector<std::string>& args);

// The native "Updating storage" alert: the `orvo-alert` program beside the executable, killed
// when the handle goes. None when it cannot be started.
std::unique_ptr<platform::ChildProcess> start_storage_alert(platform::ProcessLauncher& launcher,
                                                            const std::filesystem::path& exe_dir);

// An alert of `orvo-alert` that the process waits for: until dismissed, or `seconds`. Nothing
// when the tool cannot be started.
void show_alert(platform::ProcessLauncher& launcher, const std::filesystem::path& exe_dir, const std::string& title,
                const std::string& message, int seconds);

}  // namespace app_lib::children
