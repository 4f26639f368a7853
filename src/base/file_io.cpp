#include "base/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::file_io {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::file_io";

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

// A name no other write of this process uses at the same time; the process id keeps processes apart.
fs::path unique_tmp_path(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  return tmp_path(target).string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Removes the temporary file on every path but the successful rename.
struct TempName {
  fs::path path;
  bool keep = false;
  ~TempName() {
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

Error os_error(int code) {
  return Error(OsError{code}, std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")");
}

int os_code(const Error& e) {
  const OsError* o = e.find<OsError>();
  return o ? o->code : 0;
}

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

std::string quoted(const fs::path& p) { return text_util::debug_quoted(p.native()); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Res<void> UniqueFd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return unexpected(os_error(errno));
  return {};
}

Res<UniqueFd> open(const fs::path& p, int flags, mode_t mode) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return unexpected(os_error(errno));
  return UniqueFd(fd);
}

Res<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Res<std::string> read_all(int fd) {
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error(errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

Res<std::optional<std::string>> read_if_exists(const fs::path& p, int flags) {
  auto fd = open(p, O_RDONLY | flags);
  if (!fd) {
    if (os_code(fd.error()) == ENOENT) return std::optional<std::string>{};
    return unexpected(std::move(fd.error()));
  }
  auto data = read_all(fd->get());
  if (!data) return unexpected(std::move(data.error()));
  return std::optional<std::string>(std::move(*data));
}

std::size_t remove_stale_tmp_files(const fs::path& target) {
  const std::string prefix = tmp_path(target).filename().string() + ".";
  std::error_code ec;
  std::size_t removed = 0;
  for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos) continue;
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    // A writer that still runs may be between its write and its rename.
    if (pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code rm;
    if (it->is_regular_file(rm) && fs::remove(it->path(), rm)) ++removed;
  }
  return removed;
}

fs::path tmp_path(const fs::path& target) {
  const std::string name = target.has_filename() ? text_util::utf8_lossy(target.filename().string()) : "atomic";
  return folder_of(target) / (name + ".tmp");
}

void sync_folder(const fs::path& dir) {
  auto fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    log::warn(kTarget, "[file_io] cannot open folder {} to flush it: {}", quoted(dir), fd.error().message());
    return;
  }
  while (::fsync(fd->get()) != 0) {
    if (errno == EINTR) continue;
    log::warn(kTarget, "[file_io] flushing folder {} failed: {}", quoted(dir), os_error(errno).message());
    break;
  }
}

Res<void> replace_atomic(const fs::path& target, std::string_view data, std::optional<mode_t> mode) {
  TempName tmp{unique_tmp_path(target)};
  const std::string shown = quoted(tmp.path);
  auto fd = open(tmp.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode.value_or(0666));
  if (!fd) {
    tmp.keep = true;  // not ours: creation failed
    return unexpected(std::move(fd.error()).context("create temp file " + shown));
  }
  if (auto r = write_all(fd->get(), data); !r)
    return unexpected(std::move(r.error()).context("write to temp file " + shown));
  while (::fsync(fd->get()) != 0) {
    if (errno == EINTR) continue;
    return unexpected(os_error(errno).context("fsync temp file " + shown));
  }
  if (auto r = fd->close(); !r) return unexpected(std::move(r.error()).context("write to temp file " + shown));
  // The umask may have narrowed the bits asked for at creation.
  if (mode && ::chmod(tmp.path.c_str(), *mode) != 0)
    return unexpected(os_error(errno).context("chmod temp file " + shown));
  if (::rename(tmp.path.c_str(), target.c_str()) != 0)
    return unexpected(os_error(errno).context("rename " + shown + " \u2192 " + quoted(target)));
  tmp.keep = true;
  sync_folder(folder_of(target));
  return {};
}

}  // namespace app_lib::file_io
