#include "apps/desktop_entries.h"

#include "base/base64.h"
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace app_lib::desktop_entries {
namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Unescapes a desktop-entry string value (\s \n \t \r \\).
std::string unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      out += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::optional<std::string> read_small_file(const fs::path& p, size_t limit) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), {});
  return data;
}

void scan_dir(const fs::path& root, const fs::path& dir, int depth, std::map<std::string, DesktopEntry>& seen,
              std::vector<std::string>& order, std::map<std::string, bool>& ids_taken) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  for (auto& p : entries) {
    std::error_code e2;
    if (fs::is_directory(p, e2)) {
      if (depth < 4) scan_dir(root, p, depth + 1, seen, order, ids_taken);
      continue;
    }
    if (p.extension() != ".desktop") continue;
    std::string id = fs::relative(p, root, e2).string();
    std::replace(id.begin(), id.end(), '/', '-');
    if (ids_taken.count(id)) continue;  // an earlier folder's file of this id wins, shown or not
    ids_taken[id] = true;
    if (auto entry = parse_desktop_entry(p, id)) {
      order.push_back(id);
      seen[id] = std::move(*entry);
    }
  }
}

}  // namespace

std::vector<fs::path> data_dirs() {
  const auto& paths = platform::system_paths();
  std::vector<fs::path> out{paths.data_home()};
  for (auto& d : paths.data_dirs()) out.push_back(std::move(d));
  return out;
}

std::vector<fs::path> application_dirs() {
  std::vector<fs::path> out;
  for (auto& d : data_dirs()) out.push_back(d / "applications");
  return out;
}

std::optional<DesktopEntry> parse_desktop_entry(const fs::path& path, std::string id) {
  auto text = read_small_file(path, 1 << 20);
  if (!text) return std::nullopt;
  DesktopEntry e;
  e.id = std::move(id);
  e.path = path;
  bool in_group = false, hidden = false;
  std::string type;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = unescape(trim(line.substr(eq + 1)));
    if (key == "Type")
      type = value;
    else if (key == "Name")
      e.name = value;
    else if (key == "GenericName")
      e.generic_name = value;
    else if (key == "StartupWMClass")
      e.startup_wm_class = value;
    else if (key == "Icon")
      e.icon = value;
    else if (key == "Exec")
      e.exec = value;
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true")
      hidden = true;
  }
  if (type != "Application" || e.name.empty() || hidden) return std::nullopt;
  return e;
}

std::vector<DesktopEntry> scan(const std::vector<fs::path>& dirs) {
  std::map<std::string, DesktopEntry> seen;
  std::map<std::string, bool> ids_taken;
  std::vector<std::string> order;
  for (auto& d : dirs) scan_dir(d, d, 0, seen, order, ids_taken);
  std::vector<DesktopEntry> out;
  out.reserve(order.size());
  for (auto& id : order) out.push_back(std::move(seen[id]));
  return out;
}

std::string wm_class_of(const DesktopEntry& e) {
  if (!e.startup_wm_class.empty()) return e.startup_wm_class;
  std::string stem = e.id;
  if (stem.size() > 8 && stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
  return stem;
}

const DesktopEntry* match_wm_class(const std::vector<DesktopEntry>& entries, const std::string& wm_class) {
  if (wm_class.empty()) return nullptr;
  std::string want = lower_ascii(wm_class);
  for (auto& e : entries)
    if (!e.startup_wm_class.empty() && lower_ascii(e.startup_wm_class) == want) return &e;
  for (auto& e : entries)
    if (e.startup_wm_class.empty() && lower_ascii(wm_class_of(e)) == want) return &e;
  for (auto& e : entries) {
    std::string cmd = e.exec.substr(0, e.exec.find(' '));
    if (!cmd.empty() && lower_ascii(fs::path(cmd).filename().string()) == want) return &e;
  }
  return nullptr;
}

namespace {

std::optional<std::string> png_url(const fs::path& p) {
  auto data = read_small_file(p, 4 << 20);
  if (!data || data->size() < 8 || data->compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  return "data:image/png;base64," + app_lib::base64_encode(*data);
}

}  // namespace

std::optional<std::string> icon_data_url(const std::string& icon, const std::vector<fs::path>& dirs) {
  if (icon.empty()) return std::nullopt;
  if (icon[0] == '/') return png_url(icon);
  if (icon.find('/') != std::string::npos) return std::nullopt;
  static const char* sizes[] = {"128x128", "96x96", "64x64", "48x48", "256x256", "512x512", "32x32", "24x24", "16x16"};
  static const char* themes[] = {"hicolor", "Adwaita", "breeze", "Papirus", "gnome"};
  const std::string file = icon + ".png";
  for (auto* theme : themes)
    for (auto& d : dirs)
      for (auto* size : sizes)
        for (const char* sub : {"apps", "legacy"})
          if (auto url = png_url(d / "icons" / theme / size / sub / file)) return url;
  for (auto& d : dirs)
    if (auto url = png_url(d / "pixmaps" / file)) return url;
  return std::nullopt;
}

std::optional<std::string> icon_data_url(const std::string& icon) { return icon_data_url(icon, data_dirs()); }

}  // namespace app_lib::desktop_entries
