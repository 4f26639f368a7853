#include "apps/installed_apps.h"

#include <algorithm>

#include "apps/desktop_entries.h"
#include "base/text_util.h"

namespace app_lib::installed_apps {
namespace fs = std::filesystem;
using desktop_entries::DesktopEntry;

std::string serialize_installed_app(const InstalledApp& app) { return json::to_text(app); }

std::vector<InstalledApp> sort_for_listing(std::vector<InstalledApp> apps) {
  std::vector<std::pair<std::string, InstalledApp>> keyed;
  keyed.reserve(apps.size());
  for (auto& a : apps) keyed.emplace_back(text_util::to_lower_unicode(a.display_name), std::move(a));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<InstalledApp> out;
  for (auto& [key, a] : keyed)
    if (out.empty() || !(out.back().id == a.id)) out.push_back(std::move(a));
  return out;
}

std::string list_installed_apps() { return json::to_text(sort_for_listing(platform::list_apps())); }

namespace platform {
namespace {

std::string id_stem(const DesktopEntry& e) {
  std::string s = e.id;
  if (s.size() > 8 && s.ends_with(".desktop")) s.resize(s.size() - 8);
  return s;
}

InstalledApp to_app(const DesktopEntry& e, const std::vector<fs::path>& data_dirs) {
  InstalledApp app;
  app.id = AppIdentifier{AppIdentifier::Kind::WmClass, desktop_entries::wm_class_of(e)};
  std::vector<std::string> seen;
  for (const std::string& cand : {e.name, e.generic_name, id_stem(e)}) {
    if (cand.empty()) continue;
    std::string low = text_util::to_lower_unicode(cand);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
    seen.push_back(low);
    app.aliases.push_back(cand);
  }
  app.display_name = app.aliases.empty() ? std::string() : app.aliases.front();
  app.icon_data = desktop_entries::icon_data_url(e.icon, data_dirs);
  return app;
}

}  // namespace

std::vector<InstalledApp> list_apps(const std::vector<fs::path>& app_dirs, const std::vector<fs::path>& data_dirs) {
  std::vector<InstalledApp> out;
  for (auto& e : desktop_entries::scan(app_dirs)) out.push_back(to_app(e, data_dirs));
  return out;
}

std::vector<InstalledApp> list_apps() {
  return list_apps(desktop_entries::application_dirs(), desktop_entries::data_dirs());
}

std::optional<std::string> find_icon_by_name(const std::string& name, const std::vector<fs::path>& app_dirs,
                                             const std::vector<fs::path>& data_dirs) {
  const std::string want = text_util::to_lower_unicode(name);
  for (auto& e : desktop_entries::scan(app_dirs)) {
    for (const std::string& cand : {e.name, id_stem(e), e.startup_wm_class})
      if (!cand.empty() && text_util::to_lower_unicode(cand) == want)
        return desktop_entries::icon_data_url(e.icon, data_dirs);
  }
  return std::nullopt;
}

std::optional<std::string> find_icon_by_name(const std::string& name) {
  return find_icon_by_name(name, desktop_entries::application_dirs(), desktop_entries::data_dirs());
}

}  // namespace platform
}  // namespace app_lib::installed_apps
