#include "platform/linux/file_drop.h"

#include <glib.h>

#include "base/text_util.h"

namespace app_lib::platform {

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= uri_list.size()) {
    std::size_t end = uri_list.find('\n', pos);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(pos, end - pos));
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    // Only local files: other schemes fail to convert, a named host other than this one is refused.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool remote = host && std::string_view(host) != "localhost";
    g_free(host);
    if (!path) continue;
    std::string p(path);
    g_free(path);
    if (remote) continue;
    if (!p.empty() && g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) out.push_back(std::move(p));
  }
  return out;
}

std::string drop_payload_json(const std::vector<std::string>& paths) {
  std::string out = "{\"paths\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    out += text_util::json_quoted(paths[i]);
  }
  return out + "]}";
}

}  // namespace app_lib::platform
