#include "json/atomic_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::atomic_io {
namespace {

constexpr const char* kTarget = "app_lib::atomic_io";

using file_io::os_error;

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::string file_name_or(const std::filesystem::path& target, const char* fallback) {
  return target.has_filename() ? text_util::utf8_lossy(target.filename().string()) : std::string(fallback);
}

// Renames without replacing an existing file, so two quarantines never overwrite each other.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system cannot rename without replacing: check first (a small race remains).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::filesystem::path quarantine_path(const std::filesystem::path& target, std::int64_t unix_seconds) {
  return folder_of(target) / (file_name_or(target, "file") + ".corrupted-" + std::to_string(unix_seconds));
}

Res<std::optional<std::string>> read_existing(const std::filesystem::path& target) {
  return file_io::read_if_exists(target);
}

void quarantine(const std::filesystem::path& target, std::string_view reason) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto base = quarantine_path(target, secs);
  auto dest = base;
  int err = 0;
  for (int n = 1;; ++n) {
    err = rename_noreplace(target, dest);
    if (err != EEXIST || n > 1000) break;
    dest = base.string() + "-" + std::to_string(n);
  }
  if (err == 0) {
    log::error(kTarget, "[atomic_io] corrupt JSON {}: {} \u2014 saved as {}", quoted(target), reason, quoted(dest));
  } else {
    log::error(kTarget, "[atomic_io] corrupt JSON {}: {} \u2014 failed to rename ({}), returning default",
               quoted(target), reason, os_error(err).message());
  }
}

Res<std::filesystem::path> keep_copy(const std::filesystem::path& target, std::string_view bytes) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto base = quarantine_path(target, secs);
  auto dest = base;
  int fd = -1;
  for (int n = 1; n <= 1000; ++n) {
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) break;
    dest = base.string() + "-" + std::to_string(n);
  }
  if (fd < 0) return unexpected(Error("create " + quoted(dest), os_error(errno)));
  const char* p = bytes.data();
  size_t left = bytes.size();
  int err = 0;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(dest.c_str());
    return unexpected(Error("write " + quoted(dest), os_error(err)));
  }
  return dest;
}

void log_unreadable(const std::filesystem::path& target, const Error& error) {
  log::error(kTarget, "[atomic_io] cannot read {}: {} \u2014 using defaults", quoted(target), error.to_string());
}

}  // namespace app_lib::atomic_io
