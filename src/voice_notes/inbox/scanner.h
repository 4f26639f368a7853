#pragma once
// The watched inbox folder: a loop wakes every 20 s and, when the inbox is on, has a folder and
// its interval has passed, imports the audio files that appeared or changed there (a ledger of
// path, size and modification time remembers what was handled). The same pass runs on request.
//
//   inbox::LoopState state;
//   inbox::tick(deps, state);   // one wake of the loop; run_loop repeats it
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/cancel.h"
#include "base/clock.h"
#include "base/task_pool.h"
#include "settings/settings_file.h"
#include "sqlite/key_source.h"
#include "voice_notes/inbox/status.h"
#include "voice_notes/ingest.h"

namespace app_lib::audio_notes::inbox {

inline constexpr std::chrono::seconds kBaseTick{20};
inline constexpr uint64_t kMinIntervalSecs = 60;
inline constexpr uint64_t kMaxIntervalSecs = 3600;
inline constexpr std::chrono::milliseconds kSettle{1500};

struct InboxDeps {
  sqlite::KeySource keys;
  EmitFn emit;
  runtime::Runtime* rt = nullptr;  // its clock and blocking pool; the global runtime when null
  // Starts the transcription drain over the data folder (it keeps itself single).
  std::function<void(const std::filesystem::path& data_dir)> start_drain;
  // The audio import of one file (run on the blocking pool).
  std::function<Res<ingest::IngestOutcome>(const std::filesystem::path& data_dir, const std::filesystem::path& file,
                                           std::optional<int64_t> captured_at)>
      import_file;
  // After an earlier import of a changed file was removed (the note index is then stale).
  std::function<void()> notes_removed;
  // The settings, read afresh at every tick and sync.
  std::function<AppSettings()> settings = [] { return storage::load_settings(); };

  runtime::Runtime& runtime() const { return rt ? *rt : runtime::global(); }
};

// A local folder holds no cloud placeholders: nothing is dataless and nothing to download.
namespace fs_state {
bool is_dataless(const std::filesystem::path& path);
bool request_download(const std::filesystem::path& path);
}  // namespace fs_state

// The modification time in Unix seconds; `now_unix` when it lies before 1970.
int64_t mtime_unix(const struct stat& st, int64_t now_unix);

// The configured interval bounded to 60 … 3600 s; 900 when unset.
uint64_t interval_secs(std::optional<uint64_t> configured);

// One pass over the folder (passes never overlap: a process-wide lock with one permit). With
// `announce` (a sync the user asked for) the syncing status is sent even when nothing is to
// import. A file is imported once two looks found it with the same size and modification time:
// two passes of the loop, or for a sync the listing and the look after its settle wait;
// `settling` tells whether some file waits for the next pass. A changed file that was imported
// before replaces its earlier note. Never fails: failures are in the status or logged.
InboxStatus import_pass(const InboxDeps& deps, const std::filesystem::path& data_dir,
                        const std::filesystem::path& folder, bool announce, bool* settling = nullptr);

struct LoopState {
  std::optional<Clock::Instant> last_pass;  // when the last pass ended
  bool settling = false;                    // the last pass left files for the next one
};

// One wake of the loop: a pass when the inbox is on, has a folder (an empty path reads as a
// missing folder) and the interval has passed or files are settling. True when a pass ran.
bool tick(const InboxDeps& deps, LoopState& state);

// The loop body: logs its start, then ticks every 20 s until `token` is cancelled.
void run_loop(const InboxDeps& deps, const CancellationToken& token);

}  // namespace app_lib::audio_notes::inbox
