#pragma once
// Two folders, told apart by name: the settings home, fixed at ~/.tallowen, where settings.json
// lives; and the data folder of the databases and screenshots, which starts there and which the
// user may move (`WorkerConfig::data_dir`, the `set_data_dir` command). Both are created 0700.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace app_lib::storage {

// The settings home: the home folder (platform::Paths::home) joined with ".tallowen", also the
// first data folder. Computed on every call; not created here.
std::filesystem::path data_dir();

// Creates a data folder `dir` and its missing parents with mode 0700. An existing folder is left
// as it is.
Res<void> create_data_dir(const std::filesystem::path& dir);

// Whether `dir` may become the data folder, created when missing (then it is new and empty). An
// existing one must be a folder of the current user, writable, and either empty or already a data
// folder of this application: it holds records.db or analytics.db, and each of them that it holds
// is one of ours as `ours` says (the reason otherwise) — at the next start a plain one would be
// encrypted in place. The capture and the storage clean-up write and delete under it. Refused
// with the reason; nothing is touched then.
using IsOurDatabase = std::function<Res<void>(const std::filesystem::path& file)>;
Res<void> accept_data_dir(const std::filesystem::path& dir, const IsOurDatabase& ours);

// One data folder, one process: a lock on the folder's ".instance.lock" (flock), held as long as
// this process uses the folder, whichever settings home named it.
inline constexpr std::string_view kAlreadyRunning = "ORVO.AI is already running for this data folder";
class DataDirClaim {
 public:
  // The folder's lock, the folder created (0700) when missing. Fails with kAlreadyRunning while
  // another process (or another claim) holds it. A lock that cannot be made at all (a read-only
  // folder) is an empty claim: nothing to hold, and nothing refused.
  static Res<DataDirClaim> take(const std::filesystem::path& dir);
  DataDirClaim() = default;
  DataDirClaim(DataDirClaim&& o) noexcept;
  DataDirClaim& operator=(DataDirClaim&& o) noexcept;
  DataDirClaim(const DataDirClaim&) = delete;
  DataDirClaim& operator=(const DataDirClaim&) = delete;
  ~DataDirClaim();
  // Whether this claim is the lock of `dir`.
  bool covers(const std::filesystem::path& dir) const;

 private:
  int fd_ = -1;
};
// The process's claim: `claim` replaces the one held, which is let go.
void hold_data_dir_claim(DataDirClaim claim);
// Whether the process holds the claim of `dir` (a second take of it would fail).
bool holds_data_dir(const std::filesystem::path& dir);

}  // namespace app_lib::storage
