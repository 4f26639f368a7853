#include "atomic_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::atomic_io {
namespace {

constexpr const char* kTarget = "app_lib::atomic_io";

// The operating system's error as a cause: "No such file or directory (os error 2)".
Error os_error(int err) { return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::string file_name_or(const std::filesystem::path& target, const char* fallback) {
  return target.has_filename() ? text_util::utf8_lossy(target.filename().string()) : std::string(fallback);
}

// A name no other write of this process uses at the same time; the process id keeps processes apart.
std::filesystem::path unique_tmp_path(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  auto base = tmp_path(target);
  return base.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Removes the temporary file on every path but the successful rename.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int& fd() { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool released_ = false;
};

Res<std::optional<std::string>> read_real(const std::filesystem::path& target) {
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return std::optional<std::string>{};
    return unexpected(os_error(err));
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return unexpected(os_error(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

std::atomic<ReadFn> g_read_fn{nullptr};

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

void fsync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    log::warn(kTarget, "[atomic_io] cannot open folder {} to flush it: {}", quoted(dir), os_error(errno).message());
    return;
  }
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    log::warn(kTarget, "[atomic_io] flushing folder {} failed: {}", quoted(dir), os_error(errno).message());
    break;
  }
  ::close(fd);
}

}  // namespace

std::filesystem::path tmp_path(const std::filesystem::path& target) {
  return folder_of(target) / (file_name_or(target, "atomic") + ".tmp");
}

std::filesystem::path quarantine_path(const std::filesystem::path& target, std::int64_t unix_seconds) {
  return folder_of(target) / (file_name_or(target, "file") + ".corrupted-" + std::to_string(unix_seconds));
}

std::string quoted(const std::filesystem::path& p) { return text_util::debug_quoted(p.native()); }

Res<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return unexpected(os_error(EEXIST));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_private_dirs(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(os_error(errno));
  return {};
}

Res<void> write_text_atomic(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode) {
  TempFile tmp(unique_tmp_path(target));
  const std::string shown = quoted(tmp.path());
  tmp.fd() = ::open(tmp.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (tmp.fd() < 0) return unexpected(os_error(errno).context("create temp file " + shown));

  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(tmp.fd(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno).context("write to temp file " + shown));
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(tmp.fd()) != 0) {
    if (errno == EINTR) continue;
    return unexpected(os_error(errno).context("fsync temp file " + shown));
  }
  int fd = tmp.fd();
  tmp.fd() = -1;
  if (::close(fd) != 0 && errno != EINTR) return unexpected(os_error(errno).context("write to temp file " + shown));

  if (mode && ::chmod(tmp.path().c_str(), *mode) != 0)
    return unexpected(os_error(errno).context("chmod temp file " + shown));

  if (::rename(tmp.path().c_str(), target.c_str()) != 0)
    return unexpected(os_error(errno).context("rename " + shown + " \u2192 " + quoted(target)));
  tmp.release();
  fsync_folder(folder_of(target));
  return {};
}

Res<std::optional<std::string>> read_existing(const std::filesystem::path& target) {
  if (ReadFn fn = g_read_fn.load()) return fn(target);
  return read_real(target);
}

void set_read_fn_for_tests(ReadFn fn) { g_read_fn.store(fn); }

bool is_valid_utf8(std::string_view bytes) { return text_util::is_valid_utf8(bytes); }

void quarantine(const std::filesystem::path& target, std::string_view reason) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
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

void log_unreadable(const std::filesystem::path& target, const Error& error) {
  log::error(kTarget, "[atomic_io] cannot read {}: {} \u2014 using defaults", quoted(target), error.to_string());
}

}  // namespace app_lib::atomic_io
