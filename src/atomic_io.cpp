#include "atomic_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "logging.h"

namespace app_lib::atomic_io {
namespace {

constexpr const char* kTarget = "app_lib::atomic_io";

// The operating system's error as a cause: "No such file or directory (os error 2)".
Error os_error(int err) { return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"); }

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len <= 1 || i + len > s.size()) return len == 1 ? 1 : 0;
  std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// File name as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t len = utf8_len(s, i)) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::string file_name_or(const std::filesystem::path& target, const char* fallback) {
  return target.has_filename() ? lossy_utf8(target.filename().string()) : std::string(fallback);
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

std::string quoted(const std::filesystem::path& p) {
  const std::string& s = p.native();
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\u{";
            if (c >= 0x10) out += hex[c >> 4];
            out += hex[c & 0xF];
            out += "}";
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A valid multi-byte sequence is copied; any other byte is shown as \xNN.
    if (std::size_t len = utf8_len(s, i)) {
      out.append(s, i, len);
      i += len;
    } else {
      static const char* HEX = "0123456789ABCDEF";
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
      ++i;
    }
  }
  return out + "\"";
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

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = utf8_len(bytes, i);
    if (!len) return false;
    i += len;
  }
  return true;
}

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
