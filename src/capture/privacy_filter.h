#pragma once
// Whose windows the capture loop may look at: never this application's own, and of the others
// those the privacy mode and its lists let through.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_identifier.h"
#include "capture/active_window.h"
#include "capture/worker_config.h"
#include "platform/window_system.h"

namespace app_lib::privacy_filter {

// How this application's windows are told apart: the identifiers (bundle identifiers, window
// classes) and names they show under. Windows of this process are ours whatever they carry.
struct OwnApp {
  std::vector<std::string> ids;
  std::vector<std::string> names;
};

bool is_own_app(const active_window::FrontmostApp& app, const OwnApp& own);

// Whether the privacy settings let the loop look at this application. Without an identifier the
// application is captured in block-list mode and refused in allow-list mode.
bool privacy_allows(PrivacyMode mode, const std::vector<AppIdentifier>& blocked,
                    const std::vector<AppIdentifier>& allowed, const std::optional<AppIdentifier>& app_id);

// Whether a window must not show in a picture of the screen: one of ours, or one of an
// application the settings refuse (a window of no known application as for the frontmost one).
bool refuses_window(const platform::WindowInfo& w, const WorkerConfig& cfg, active_window::AppNames& names,
                    const OwnApp& own);

}  // namespace app_lib::privacy_filter
