#pragma once
// Files through their descriptors: one owner per descriptor, whole-file reads, and the one atomic
// replace that every private or state file of the system is written with.
//
//   auto r = file_io::replace_atomic(dir / "settings.json", text, 0600);
//   // the old or the new complete file is there after a crash; no temporary file is left
//   if (!r) r.error().find<file_io::OsError>();   // -> the errno of the failed step
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace app_lib::file_io {

// The payload of an operating-system failure.
struct OsError {
  int code = 0;  // errno
};
// "No such file or directory (os error 2)", carrying OsError.
Error os_error(int code);
// The errno behind an error chain, 0 when none is an OsError.
int os_code(const Error& e);

// Creates the missing folders of `dir` with mode 0700 (they hold private state). An existing
// folder is left as it is; an existing file in the way is EEXIST.
Res<void> create_private_dirs(const std::filesystem::path& dir);

// A path for messages: double-quoted, with control bytes and invalid UTF-8 escaped.
std::string quoted(const std::filesystem::path& p);

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;
  // Closes now, reporting a failed close (a delayed write error on some file systems).
  Res<void> close();

 private:
  int fd_ = -1;
};

// Opens with O_CLOEXEC added to `flags`.
Res<UniqueFd> open(const std::filesystem::path& p, int flags, mode_t mode = 0);

// Writes all of `data`, retrying short writes and interruptions.
Res<void> write_all(int fd, std::string_view data);
// Reads to the end of the file.
Res<std::string> read_all(int fd);

// The whole file; none when it does not exist. `flags` are added to O_RDONLY (O_NOFOLLOW, say).
Res<std::optional<std::string>> read_if_exists(const std::filesystem::path& p, int flags = 0);

// Replaces `target` with `data` atomically: a temporary file of a name no other write uses, in
// the same folder, is written, flushed to the device and renamed over the target; then the
// folder is flushed (a failure there is logged, the data is already in place). A new file gets
// `mode` exactly when given, else 0666 less the umask. On failure the target is untouched and
// the temporary file removed.
Res<void> replace_atomic(const std::filesystem::path& target, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt);

// "<folder>/<file name>.tmp": the base of the temporary names of a target.
std::filesystem::path tmp_path(const std::filesystem::path& target);
// Removes the temporary files of `target` that a killed process left ("<file name>.tmp.<pid>-<n>"
// of a process that no longer runs); answers how many.
std::size_t remove_stale_tmp_files(const std::filesystem::path& target);

// Flushes a folder's entries to the device; failures are logged.
void sync_folder(const std::filesystem::path& dir);

}  // namespace app_lib::file_io
