#pragma once
// The applications installed on this desktop, from the XDG desktop entries, with their icons.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/app_identifier.h"
#include "json/json.h"

namespace app_lib::installed_apps {

struct InstalledApp {
  AppIdentifier id;  // WmClass: the class the application's windows carry
  std::string display_name;
  std::optional<std::string> icon_data;  // "data:image/png;base64,..."
  std::vector<std::string> aliases;
};

constexpr auto json_record(InstalledApp*) {
  using json::field;
  return json::record<InstalledApp>(
      "InstalledApp", field("id", &InstalledApp::id), field("display_name", &InstalledApp::display_name),
      field("icon_data", &InstalledApp::icon_data), field("aliases", &InstalledApp::aliases));
}

// Compact JSON, all four members (icon_data null when there is none).
std::string serialize_installed_app(const InstalledApp& app);

// The listing order: by display name ignoring case (scan order among equal names), an entry with
// the same id as the one just before it left out.
std::vector<InstalledApp> sort_for_listing(std::vector<InstalledApp> apps);

// The reply of `list_installed_apps`: the desktop's applications in listing order, compact JSON.
std::string list_installed_apps();

namespace platform {

// Every shown application entry of the applications folders, in scan order.
std::vector<InstalledApp> list_apps();
std::vector<InstalledApp> list_apps(const std::vector<std::filesystem::path>& app_dirs,
                                    const std::vector<std::filesystem::path>& data_dirs);

// The icon of the first entry whose name, id or window class equals `name` (Unicode
// case-insensitive); none when that entry has no PNG icon or nothing matches.
std::optional<std::string> find_icon_by_name(const std::string& name);
std::optional<std::string> find_icon_by_name(const std::string& name,
                                             const std::vector<std::filesystem::path>& app_dirs,
                                             const std::vector<std::filesystem::path>& data_dirs);

}  // namespace platform
}  // namespace app_lib::installed_apps
