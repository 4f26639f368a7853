#include "voice_notes/inbox/status.h"

#include "base/logging.h"
#include "base/text_util.h"
#include "json/atomic_io.h"

namespace app_lib::audio_notes::inbox {

// "/a/b/" gives "b"; none for "/" or an empty path.
std::optional<std::string> folder_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  std::string s(name);
  if (text_util::utf8_lossy(s) != s) return std::nullopt;  // not valid UTF-8
  return s;
}

InboxConfigStatus make_inbox_config_status(bool enabled, const std::optional<std::string>& path,
                                           std::optional<uint64_t> interval_secs) {
  InboxConfigStatus st;
  st.enabled = enabled;
  if (path) {  // an empty path is set too: its scans report the folder missing
    st.configured = true;
    st.path = *path;
    st.folder_name = folder_name_of(*path);
  }
  st.interval_secs = interval_secs.value_or(kDefaultInboxIntervalSecs);
  return st;
}

std::optional<InboxStatus> load_status(const std::filesystem::path& data_dir) {
  auto bytes = atomic_io::read_existing(data_dir / kStatusFile);
  if (!bytes || !*bytes) return std::nullopt;
  auto st = json::parse_bytes_inbox_status(std::string_view(**bytes));
  if (!st) return std::nullopt;
  return std::move(*st);
}

void save_status(const std::filesystem::path& data_dir, const InboxStatus& status) {
  if (auto r = atomic_io::write_json_atomic(data_dir / kStatusFile, status); !r)
    log::warn("app_lib::audio_notes", "[voice_inbox] status save failed: {}", r.error().to_string());
}

void finalize(const EmitFn& emit, const std::filesystem::path& data_dir, InboxStatus status) {
  if (!status.rejected)
    if (auto stored = load_status(data_dir)) status.rejected = stored->rejected;
  save_status(data_dir, status);
  if (emit) emit(kStatusEvent, json::to_text(status));
}

void dismiss_notice(const std::filesystem::path& data_dir) {
  auto stored = load_status(data_dir);
  if (!stored) return;
  stored->rejected.reset();
  save_status(data_dir, *stored);
}

std::string classify_reject(std::string_view reason) {
  const std::string lower = text_util::to_lower_unicode(reason);
  if (lower.find("too large") != std::string::npos) return "too_large";
  if (lower.find("unsupported") != std::string::npos) return "unsupported";
  return "error";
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
