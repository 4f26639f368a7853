#include "voice_notes/inbox/status.h"

#include "base/text_util.h"

namespace app_lib::audio_notes::inbox {

namespace {
// The last component of a path ("/a/b/" gives "b"); none for "/" or an empty path.
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  std::string s(name);
  if (text_util::utf8_lossy(s) != s) return std::nullopt;  // not valid UTF-8
  return s;
}
}  // namespace

InboxConfigStatus make_inbox_config_status(bool enabled, const std::optional<std::string>& path,
                                           std::optional<uint64_t> interval_secs) {
  InboxConfigStatus st;
  st.enabled = enabled;
  if (path && !path->empty()) {
    st.configured = true;
    st.path = *path;
    st.folder_name = last_component(*path);
  }
  st.interval_secs = interval_secs.value_or(kDefaultInboxIntervalSecs);
  return st;
}

}  // namespace app_lib::audio_notes::inbox

namespace app_lib::json {

Res<audio_notes::inbox::InboxStatus> parse_bytes_inbox_status(std::span<const std::uint8_t> bytes) {
  return from_bytes<audio_notes::inbox::InboxStatus>(bytes);
}
Res<audio_notes::inbox::InboxStatus> parse_bytes_inbox_status(std::string_view bytes) {
  return from_text<audio_notes::inbox::InboxStatus>(bytes);
}

}  // namespace app_lib::json
