#include "commands/privacy_commands.h"

#include "settings/settings_file.h"

namespace app_lib::privacy_commands {
namespace {

// One field changed in a locked load-change-save, so concurrent writers keep their changes.
template <class F>
Result<json::Value, std::string> save_one(F&& change) {
  if (auto r = storage::update_settings(std::forward<F>(change)); !r) return unexpected(r.error().message());
  return json::Value(nullptr);
}

}  // namespace

json::Value get_privacy_mode(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().privacy_mode); }

Result<json::Value, std::string> set_privacy_mode(SharedWorkerConfig& live, PrivacyMode mode) {
  live.update([&](WorkerConfig& c) { c.privacy_mode = mode; });
  return save_one([&](AppSettings& s) { s.privacy_mode = mode; });
}

json::Value get_blocked_apps(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().blocked_apps); }

Result<json::Value, std::string> set_blocked_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps) {
  live.update([&](WorkerConfig& c) { c.blocked_apps = apps; });
  return save_one([&](AppSettings& s) { s.blocked_apps = std::move(apps); });
}

json::Value get_allowed_apps(const SharedWorkerConfig& live) { return json::to_value(live.snapshot().allowed_apps); }

Result<json::Value, std::string> set_allowed_apps(SharedWorkerConfig& live, std::vector<AppIdentifier> apps) {
  live.update([&](WorkerConfig& c) { c.allowed_apps = apps; });
  return save_one([&](AppSettings& s) { s.allowed_apps = std::move(apps); });
}

}  // namespace app_lib::privacy_commands
