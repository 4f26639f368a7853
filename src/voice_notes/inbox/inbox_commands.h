#pragma once
// What the inbox card does: set up the folder, read and change the inbox settings, open the
// folder, scan at once, read the last status and dismiss the rejection notice. Failures are the
// user's message text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "voice_notes/inbox/scanner.h"
#include "voice_notes/inbox/status.h"

namespace app_lib::audio_notes::inbox::commands {

inline constexpr std::string_view kFolderName = "ORVO Voice Inbox";

InboxConfigStatus voice_inbox_get_settings();
// Stores both as given; the loop bounds the interval.
Res<void> voice_inbox_set_settings(bool enabled, uint64_t interval_secs);
// Creates "ORVO Voice Inbox" in the home folder, readable by this user only, and turns the inbox
// on there (the interval becomes 900 s when unset).
Res<InboxConfigStatus> voice_inbox_create_folder(const std::filesystem::path& home);
// "file://" and the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);
// Hands the folder's file:// address to `open` (the desktop launcher); the folder is not checked.
Res<void> voice_inbox_reveal(const std::function<Res<void>(const std::string& uri)>& open);
// The default status without a folder (nothing scanned, written or sent); otherwise a pass that
// always announces, whether the inbox is on or not.
InboxStatus voice_inbox_sync_now(const InboxDeps& deps, const std::filesystem::path& data_dir);

}  // namespace app_lib::audio_notes::inbox::commands
