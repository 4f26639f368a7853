#include "voice_notes/inbox/scanner.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "analytics/db/analytics_db.h"
#include "base/guard.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "settings/data_dir.h"
#include "voice_notes/inbox/ledger.h"
#include "voice_notes/inbox/m4a_meta.h"
#include "voice_notes/ingest.h"
#include "voice_notes/store.h"

namespace app_lib::audio_notes::inbox {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "app_lib::audio_notes::inbox";

runtime::Guard& pass_lock() {
  static runtime::Guard* guard = new runtime::Guard();  // process-wide, never destroyed
  return *guard;
}

// The lower-cased extension without its dot; empty when absent or not UTF-8.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.empty()) return ext;
  ext.erase(0, 1);
  if (text_util::utf8_lossy(ext) != ext) return {};
  return text_util::to_lower_unicode(ext);
}

bool is_mp4_family(std::string_view ext) { return ext == "m4a" || ext == "mp4" || ext == "m4b" || ext == "m4p"; }

struct Candidate {
  fs::path path;
  uint64_t size = 0;
  int64_t mtime = 0;
};

}  // namespace

namespace fs_state {
bool is_dataless(const fs::path&) { return false; }
bool request_download(const fs::path&) { return false; }
}  // namespace fs_state

int64_t mtime_unix(const struct stat& st, int64_t now_unix) {
  if (st.st_mtim.tv_sec < 0) return std::max<int64_t>(now_unix, 0);
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

uint64_t interval_secs(std::optional<uint64_t> configured) {
  if (!configured) return kDefaultInboxIntervalSecs;
  return std::clamp(*configured, kMinIntervalSecs, kMaxIntervalSecs);
}

namespace {

// The note an earlier, shorter copy of this file became, when it is still that file's note.
void drop_replaced_note(const InboxDeps& deps, const fs::path& data_dir, const fs::path& file, int64_t id) {
  auto conn = analytics_db::open_db(data_dir, deps.keys);
  if (!conn) {
    log::warn(kTarget, "[voice_inbox] cannot drop the earlier note of \"{}\": {}", file.string(),
              conn.error().to_string());
    return;
  }
  auto note = store::get_note(*conn, id);
  // Ids may be reused after a delete: only the inbox note of the same file name goes.
  if (!note || !*note || (*note)->origin != "import" ||
      (*note)->original_filename != audio_notes::commands::file_name_text(file))
    return;
  auto path = store::delete_note(*conn, id);
  if (!path) {
    log::warn(kTarget, "[voice_inbox] cannot drop the earlier note of \"{}\": {}", file.string(),
              path.error().to_string());
    return;
  }
  if (*path) {
    std::error_code ec;
    fs::remove(**path, ec);
  }
  log::info(kTarget, "[voice_inbox] \"{}\" changed after import: its note {} was replaced", file.string(), id);
  if (deps.notes_removed) deps.notes_removed();
}

// The folder's files to import now: accepted, not in the ledger, downloaded, and settled (or the
// user asked for the sync). A file still in the cloud or still changing says so in `status` or
// `settling` instead.
std::vector<Candidate> new_candidates(fs::directory_iterator it, ledger::Ledger& ledger, InboxStatus& status,
                                      bool announce, bool* settling, const std::function<int64_t()>& now) {
  std::error_code ec;
  std::vector<Candidate> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string ext = lower_extension(path);
    if (ext == "icloud") {
      status.downloading = true;
      continue;
    }
    if (!ingest::is_accepted_extension(ext)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !ingest::is_importable(st)) continue;
    const auto size = static_cast<uint64_t>(st.st_size);
    const int64_t mtime = mtime_unix(st, now());
    if (ledger.is_seen(path, size, mtime)) continue;
    if (fs_state::is_dataless(path)) {
      status.downloading = true;
      log::info(kTarget, "[voice_inbox] dataless \"{}\" → requested download (accepted={})", path.string(),
                fs_state::request_download(path));
      continue;
    }
    // A copy that pauses longer than any settle wait would be imported half: the loop takes a
    // file only once a later pass finds its size and time unchanged. A sync the user asked for
    // takes the look after its settle wait as the second one.
    if (!ledger.settled(path, size, mtime) && !announce) {
      if (settling) *settling = true;
      continue;
    }
    candidates.push_back({path, size, mtime});
  }
  return candidates;
}

}  // namespace

InboxStatus import_pass(const InboxDeps& deps, const fs::path& data_dir, const fs::path& folder, bool announce,
                        bool* settling) {
  Clock& clock = deps.runtime().clock();
  std::optional<runtime::Guard::Permit> permit;
  {
    IdleScope idle;
    permit = pass_lock().acquire();
  }
  InboxStatus status;
  status.folder_name = folder_name_of(folder.native());
  bool imported = false;
  if (settling) *settling = false;
  auto now = [&] { return std::max<int64_t>(clock.unix_seconds(), 0); };

  auto scan = [&] {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      status.error = "folder_missing";
      return;
    }
    fs::directory_iterator it(folder, ec);
    if (ec) {
      log::warn(kTarget, "[voice_inbox] can't read folder \"{}\": {}", folder.string(), ec.message());
      status.error = "folder_unreadable";
      return;
    }
    ledger::Ledger ledger = ledger::Ledger::load(data_dir);
    const std::vector<Candidate> candidates = new_candidates(it, ledger, status, announce, settling, now);
    if (announce || !candidates.empty()) {
      InboxStatus syncing;
      syncing.syncing = true;
      syncing.folder_name = status.folder_name;
      if (deps.emit) deps.emit(kStatusEvent, json::to_text(syncing));
    }
    if (!candidates.empty()) clock.sleep_for(kSettle);
    for (const Candidate& c : candidates) {
      struct stat st {};
      if (::stat(c.path.c_str(), &st) != 0) continue;
      if (fs_state::is_dataless(c.path)) {
        status.downloading = true;
        log::info(kTarget, "[voice_inbox] dataless (settle) \"{}\" → requested download (accepted={})", c.path.string(),
                  fs_state::request_download(c.path));
        continue;
      }
      const auto size = static_cast<uint64_t>(st.st_size);
      const int64_t mtime = mtime_unix(st, now());
      if (size != c.size || mtime != c.mtime) {
        ledger.settled(c.path, size, mtime);
        if (settling) *settling = true;
        continue;
      }
      if (size == 0) continue;  // looked at again at every pass
      std::optional<int64_t> captured;
      if (is_mp4_family(lower_extension(c.path))) captured = m4a_meta::read_creation_unix(c.path, clock.unix_seconds());
      const std::optional<int64_t> earlier = ledger.note_of(c.path);
      auto job = deps.runtime().spawn_blocking(
          [&]() -> Res<ingest::IngestOutcome> {
            auto r = deps.import_file ? deps.import_file(data_dir, c.path, captured)
                                      : ingest::import_file_with_captured_at(data_dir, deps.keys, c.path, captured);
            if (r && earlier)
              if (const auto* in = std::get_if<ingest::Imported>(&*r); in && in->id != *earlier)
                drop_replaced_note(deps, data_dir, c.path, *earlier);
            return r;
          },
          runtime::TaskOptions{.name = "voice-inbox-import"});
      auto joined = [&] {
        IdleScope idle;
        return job.join();
      }();
      if (!joined) {
        log::warn(kTarget, "[voice_inbox] import task panicked for \"{}\": {}", c.path.string(),
                  joined.error().message);
        continue;
      }
      if (!*joined) {
        log::warn(kTarget, "[voice_inbox] import failed for \"{}\": {}", c.path.string(), joined->error().to_string());
        continue;
      }
      std::optional<int64_t> note;
      if (const auto* in = std::get_if<ingest::Imported>(&**joined)) {
        ++status.added;
        imported = true;
        note = in->id;
      } else if (const auto* rej = std::get_if<ingest::Rejected>(&**joined)) {
        status.rejected = classify_reject(rej->reason);
      }
      ledger.mark(c.path, size, mtime, note);
    }
    if (auto r = ledger.save(data_dir); !r)
      log::warn(kTarget, "[voice_inbox] ledger save failed: {}", r.error().to_string());
    if (imported && deps.start_drain) deps.start_drain(data_dir);
  };
  scan();
  status.last_scan_unix = now();
  finalize(deps.emit, data_dir, status);
  return status;
}

bool tick(const InboxDeps& deps, LoopState& state) {
  const AppSettings s = deps.settings();
  if (s.voice_inbox_enabled != true) {
    state.last_pass.reset();
    return false;
  }
  if (!s.voice_inbox_path) return false;
  const uint64_t interval = interval_secs(s.voice_inbox_interval_secs);
  Clock& clock = deps.runtime().clock();
  // Files still settling are looked at again at the next tick, interval or not.
  if (state.last_pass && !state.settling) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - *state.last_pass).count();
    if (elapsed < static_cast<int64_t>(interval)) return false;
  }
  const fs::path data_dir = s.data_dir ? fs::path(*s.data_dir) : storage::data_dir();
  (void)import_pass(deps, data_dir, *s.voice_inbox_path, false, &state.settling);
  state.last_pass = clock.now();
  return true;
}

void run_loop(const InboxDeps& deps, const CancellationToken& token) {
  log::info(kTarget, "[voice_inbox] loop started (base_tick={}s, default_interval={}s)", kBaseTick.count(),
            kDefaultInboxIntervalSecs);
  LoopState state;
  Clock& clock = deps.runtime().clock();
  while (!token.is_cancelled()) {
    tick(deps, state);
    if (!clock.sleep_for(kBaseTick, token)) return;
  }
}

}  // namespace app_lib::audio_notes::inbox
