#pragma once
// The eight supervised background loops, started by the setup step in this order.
#include <functional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/app_handle.h"
#include "app/supervisor.h"
#include "capture/privacy_filter.h"

namespace app_lib {

struct LoopSpec {
  std::string name;
  supervisor::LoopFactory body;
};

// "worker", "surface", "surface_cursor", "phase1", "hourly", "recording_remind", "daily_image",
// "voice_inbox". Loops whose work is not part of this build wait for cancellation.
std::vector<LoopSpec> make_loops(const AppHandle& app, std::shared_ptr<platform::WindowSystem> capture_ws);

// How the capture loop tells this application's windows from others'.
privacy_filter::OwnApp own_app(const app_config::AppConfig& config);

// Starts each under its own supervisor as a detached task.
void start_supervised_loops(const AppHandle& app, std::vector<LoopSpec> loops);

}  // namespace app_lib
