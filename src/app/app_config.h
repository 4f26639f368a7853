#pragma once
// The application's built-in configuration: identity and version, package information, build and
// bundle settings, and the updater's starting settings. Nothing here is read from disk; the
// deployment's backend address and update-signing key come from the build (ORVO_BACKEND_URL,
// ORVO_UPDATER_PUBKEY).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app_lib::app_config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemVer&) const = default;
  auto operator<=>(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH" only (no pre-release or build part).
Res<SemVer> parse_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string internal_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS only
  std::string pubkey;                  // minisign public-key file, Base64 (empty: updates refused)
};

struct AppConfig {
  std::string product_name;
  std::string display_name;
  std::string version;
  std::string identifier;
  // What else the application's windows show under: the identifier development builds carry, the
  // program name (the instance part of WM_CLASS; the class part is it capitalised) and the names
  // other builds give their windows.
  std::string dev_identifier;
  std::string program_name;
  std::vector<std::string> window_names;
  PackageInfo package;
  std::string frontend_dist;  // relative to the configuration folder
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> external_bins;
  UpdaterSettings updater;
};

// The update manifest's address on a backend: "<backend>/updates/latest"; refuses a non-HTTPS
// backend.
Res<std::string> update_endpoint(std::string_view backend_url);

// Builds the configuration afresh. Throws when a built-in value does not parse (a build fault).
AppConfig build();

}  // namespace app_lib::app_config
