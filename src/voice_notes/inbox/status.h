#pragma once
// The state of the watched inbox folder (voice_inbox_status.json, written pretty; the event
// voice-inbox-status and command replies, compact) and the report on the inbox configuration.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace app_lib::audio_notes::inbox {

// Every member has a default: an empty object or empty array reads as the default status.
struct InboxStatus {
  bool syncing = false;
  std::optional<std::string> folder_name;
  std::optional<int64_t> last_scan_unix;
  std::optional<std::string> error;     // "folder_missing", "folder_unreadable"
  uint32_t added = 0;                   // notes imported by the latest scan
  bool downloading = false;             // some file is still a cloud placeholder
  std::optional<std::string> rejected;  // "too_large", "unsupported", "error"; none once dismissed
  bool operator==(const InboxStatus&) const = default;
};
constexpr auto json_record(InboxStatus*) {
  using json::field;
  using S = InboxStatus;
  return json::record<S>(
      "InboxStatus", field("syncing", &S::syncing).or_default(), field("folder_name", &S::folder_name).or_default(),
      field("last_scan_unix", &S::last_scan_unix).or_default(), field("error", &S::error).or_default(),
      field("added", &S::added).or_default(), field("downloading", &S::downloading).or_default(),
      field("rejected", &S::rejected).or_default());
}

inline constexpr uint64_t kDefaultInboxIntervalSecs = 900;

// Reply of voice_inbox_get_settings and voice_inbox_create_folder; only written, compact.
struct InboxConfigStatus {
  bool enabled = false;
  bool configured = false;
  std::optional<std::string> path;
  std::optional<std::string> folder_name;
  uint64_t interval_secs = kDefaultInboxIntervalSecs;
  bool operator==(const InboxConfigStatus&) const = default;
};
constexpr auto json_record(InboxConfigStatus*) {
  using json::field;
  using S = InboxConfigStatus;
  return json::record<S>("InboxConfigStatus", field("enabled", &S::enabled), field("configured", &S::configured),
                         field("path", &S::path), field("folder_name", &S::folder_name),
                         field("interval_secs", &S::interval_secs));
}

// Builds the report from the settings voice_inbox_enabled, voice_inbox_path and
// voice_inbox_interval_secs (900 when unset). An empty path counts as no path.
InboxConfigStatus make_inbox_config_status(bool enabled, const std::optional<std::string>& path,
                                           std::optional<uint64_t> interval_secs);

inline constexpr std::string_view kStatusEvent = "voice-inbox-status";
inline constexpr std::string_view kStatusFile = "voice_inbox_status.json";

// Sends an event to every window; a failure to send is ignored.
using EmitFn = std::function<void(std::string_view event, const std::string& payload)>;

// The last component of a folder path as text; none for no component or one that is not UTF-8.
std::optional<std::string> folder_name_of(std::string_view path);

// The stored status; none when the file is missing, unreadable or not a status.
std::optional<InboxStatus> load_status(const std::filesystem::path& data_dir);
// Written atomically; a failure is only logged ("[voice_inbox] status save failed: {}").
void save_status(const std::filesystem::path& data_dir, const InboxStatus& status);
// The end of every scan: a notice stored earlier survives a scan without rejections; the result
// is saved and sent.
void finalize(const EmitFn& emit, const std::filesystem::path& data_dir, InboxStatus status);
// Clears the stored rejection notice (nothing without a stored status); sends nothing.
void dismiss_notice(const std::filesystem::path& data_dir);
// "too_large", "unsupported" or "error" for an import's rejection reason (case ignored).
std::string classify_reject(std::string_view reason);

}  // namespace app_lib::audio_notes::inbox

namespace app_lib::json {
Res<audio_notes::inbox::InboxStatus> parse_bytes_inbox_status(std::span<const std::uint8_t> bytes);
Res<audio_notes::inbox::InboxStatus> parse_bytes_inbox_status(std::string_view bytes);
}  // namespace app_lib::json
