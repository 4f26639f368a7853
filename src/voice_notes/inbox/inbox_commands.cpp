#include "voice_notes/inbox/inbox_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/text_util.h"
#include "http/http_client.h"
#include "settings/settings_file.h"

namespace app_lib::audio_notes::inbox::commands {

namespace fs = std::filesystem;

namespace {

// mkdir -p; the folders made here get `mode`. An existing folder is fine.
Res<void> make_dirs(const fs::path& dir, mode_t mode) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), mode) == 0 || errno == EEXIST) continue;
    return unexpected(Error(std::strerror(errno)));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return unexpected(Error(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return unexpected(Error(std::strerror(ENOTDIR)));
  return {};
}

}  // namespace

InboxConfigStatus voice_inbox_get_settings() {
  const AppSettings s = storage::load_settings();
  return make_inbox_config_status(s.voice_inbox_enabled == true, s.voice_inbox_path, s.voice_inbox_interval_secs);
}

Res<void> voice_inbox_set_settings(bool enabled, uint64_t interval_secs) {
  auto r = storage::update_settings([&](AppSettings& s) {
    s.voice_inbox_enabled = enabled;
    s.voice_inbox_interval_secs = interval_secs;
  });
  if (!r) return unexpected(std::move(r).error());
  return {};
}

Res<InboxConfigStatus> voice_inbox_create_folder(const fs::path& home) {
  if (home.empty()) return unexpected(Error("Can't locate your home folder."));
  const fs::path folder = home / kFolderName;
  // Only this user: whatever lands here is transcribed and sent to the model.
  if (auto r = make_dirs(folder, 0700); !r)
    return unexpected(Error("Couldn't create the folder: " + r.error().message()));
  const std::string text = text_util::utf8_lossy(folder.native());
  auto saved = storage::update_settings([&](AppSettings& s) {
    s.voice_inbox_path = text;
    s.voice_inbox_enabled = true;
    if (!s.voice_inbox_interval_secs) s.voice_inbox_interval_secs = kDefaultInboxIntervalSecs;
  });
  if (!saved) return unexpected(std::move(saved).error());
  return make_inbox_config_status(true, text, saved->voice_inbox_interval_secs);
}

std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  const std::string& p = path.native();
  std::size_t at = 0;
  while (at < p.size()) {
    std::size_t slash = p.find('/', at);
    if (slash == std::string::npos) slash = p.size();
    uri += http::percent_encode(std::string_view(p).substr(at, slash - at));
    if (slash < p.size()) uri += '/';
    at = slash + 1;
  }
  return uri;
}

Res<void> voice_inbox_reveal(const std::function<Res<void>(const std::string& uri)>& open) {
  const AppSettings s = storage::load_settings();
  if (!s.voice_inbox_path || s.voice_inbox_path->empty()) return unexpected(Error("No inbox folder is set up yet."));
  return open(file_uri(fs::absolute(*s.voice_inbox_path)));
}

InboxStatus voice_inbox_sync_now(const InboxDeps& deps, const fs::path& data_dir) {
  const AppSettings s = deps.settings();
  if (!s.voice_inbox_path) return InboxStatus{};
  return import_pass(deps, data_dir, *s.voice_inbox_path, true);
}

}  // namespace app_lib::audio_notes::inbox::commands
