#pragma once
// XDG desktop entries: what the desktop knows about each installed application (its names, the
// window class its windows carry, its icon). Read afresh on every scan; no state.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::desktop_entries {

struct DesktopEntry {
  std::string id;  // desktop file id: path below applications/ with '/' as '-', e.g. "org.gnome.Nautilus.desktop"
  std::filesystem::path path;
  std::string name;              // Name
  std::string generic_name;      // GenericName
  std::string startup_wm_class;  // StartupWMClass
  std::string icon;              // Icon
  std::string exec;              // Exec
};

// The applications folders in precedence order: $XDG_DATA_HOME (or ~/.local/share), then each of
// $XDG_DATA_DIRS (or /usr/local/share:/usr/share), each joined with "applications".
std::vector<std::filesystem::path> application_dirs();

// Reads the [Desktop Entry] group of one file. None when the file cannot be read, is not of
// Type=Application, has no Name, or is NoDisplay/Hidden.
std::optional<DesktopEntry> parse_desktop_entry(const std::filesystem::path& path, std::string id);

// All entries under the folders (subfolders included); an id already seen in an earlier folder
// hides later files of the same id. Order: folders in order, files sorted by id.
std::vector<DesktopEntry> scan(const std::vector<std::filesystem::path>& dirs);
inline std::vector<DesktopEntry> scan() { return scan(application_dirs()); }

// The window class an entry's windows carry: StartupWMClass, else the id without ".desktop".
std::string wm_class_of(const DesktopEntry& e);

// The entry whose windows carry `wm_class`: first by StartupWMClass, then by id stem, then by the
// executable's file name, each compared case-insensitively (ASCII). Null when none matches.
const DesktopEntry* match_wm_class(const std::vector<DesktopEntry>& entries, const std::string& wm_class);

// The icon as "data:image/png;base64,...": an absolute PNG path, or a PNG of that name in the
// icon themes' "apps" folders (hicolor and the common themes, larger sizes first), or in
// pixmaps. None for SVG-only icons or when nothing is found.
std::optional<std::string> icon_data_url(const std::string& icon);
std::optional<std::string> icon_data_url(const std::string& icon, const std::vector<std::filesystem::path>& data_dirs);

// The XDG data folders ($XDG_DATA_HOME first); icon themes live in their "icons" subfolder.
std::vector<std::filesystem::path> data_dirs();

}  // namespace app_lib::desktop_entries
