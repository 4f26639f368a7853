#include "capture/privacy_filter.h"

#include <unistd.h>

#include <algorithm>

namespace app_lib::privacy_filter {

bool is_own_app(const active_window::FrontmostApp& app, const OwnApp& own) {
  if (app.pid && *app.pid == uint32_t(::getpid())) return true;
  auto listed = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  if (app.app_id && listed(own.ids, app.app_id->value)) return true;
  return listed(own.names, app.name);
}

bool privacy_allows(PrivacyMode mode, const std::vector<AppIdentifier>& blocked,
                    const std::vector<AppIdentifier>& allowed, const std::optional<AppIdentifier>& app_id) {
  if (mode == PrivacyMode::Whitelist) {
    // An application that cannot be named cannot be on the allow list: refused.
    if (!app_id) return false;
    return std::find(allowed.begin(), allowed.end(), *app_id) != allowed.end();
  }
  if (!app_id) return true;
  return std::find(blocked.begin(), blocked.end(), *app_id) == blocked.end();
}

bool refuses_window(const platform::WindowInfo& w, const WorkerConfig& cfg, active_window::AppNames& names,
                    const OwnApp& own) {
  active_window::FrontmostApp owner;
  owner.pid = w.pid;
  if (!w.app_name.empty()) {
    auto resolved = names.resolve(w.app_name);
    owner.app_id = AppIdentifier{AppIdentifier::Kind::WmClass, resolved.id};
    owner.name = resolved.name;
  }
  if (is_own_app(owner, own)) return true;
  return !privacy_allows(cfg.privacy_mode, cfg.blocked_apps, cfg.allowed_apps, owner.app_id);
}

}  // namespace app_lib::privacy_filter
