#pragma once
// Command bodies that read and change the privacy mode and the two application lists: the live
// value in the worker configuration first, then settings.json.
#include <string>
#include <vector>

#include "apps/app_identifier.h"
#include "base/result.h"
#include "capture/worker_config.h"
#include "json/json.h"

namespace app_lib::privacy_commands {

// The getters answer the live values as JSON; the setters answer null, or the save error's
// message (the live value stays changed then).
json::Value get_privacy_mode(const SharedWorkerConfig& live);
Result<json::Value, std::string> set_privacy_mode(SharedWorkerConfig& live, PrivacyMode mode);
json::Value get_blocked_apps(const SharedWorkerConfig& live);
Result<json::Value, std::string> set_blocked_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps);
json::Value get_allowed_apps(const SharedWorkerConfig& live);
Result<json::Value, std::string> set_allowed_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps);

}  // namespace app_lib::privacy_commands
