#include "commands/privacy_commands.h"

#include <functional>

#include "settings/settings_file.h"

namespace app_lib::privacy_commands {
namespace {

// One field changed in a locked load-change-save, so concurrent writers keep their changes; the
// live value follows only a saved one.
Result<json::Value, std::string> save_one(SharedWorkerConfig& live, const std::function<void(AppSettings&)>& change,
                                          const std::function<void(WorkerConfig&)>& apply) {
  if (auto r = save_then_apply(live, change, apply); !r) return unexpected(r.error().message());
  return json::Value(nullptr);
}

}  // namespace

json::Value get_privacy_mode(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().privacy_mode); }

Result<json::Value, std::string> set_privacy_mode(SharedWorkerConfig& live, PrivacyMode mode) {
  return save_one(
      live, [&](AppSettings& s) { s.privacy_mode = mode; }, [&](WorkerConfig& c) { c.privacy_mode = mode; });
}

json::Value get_blocked_apps(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().blocked_apps); }

Result<json::Value, std::string> set_blocked_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps) {
  return save_one(
      live, [&](AppSettings& s) { s.blocked_apps = apps; }, [&](WorkerConfig& c) { c.blocked_apps = apps; });
}

json::Value get_allowed_apps(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().allowed_apps); }

Result<json::Value, std::string> set_allowed_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps) {
  return save_one(
      live, [&](AppSettings& s) { s.allowed_apps = apps; }, [&](WorkerConfig& c) { c.allowed_apps = apps; });
}

}  // namespace app_lib::privacy_commands
