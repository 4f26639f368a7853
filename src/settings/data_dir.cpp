#include "settings/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "json/atomic_io.h"
#include "platform/paths.h"

namespace app_lib::storage {

namespace {
constexpr const char* kLockName = ".instance.lock";
}  // namespace

std::filesystem::path data_dir() { return platform::system_paths().home() / ".tallowen"; }

Res<void> create_data_dir(const std::filesystem::path& dir) {
  if (auto r = file_io::create_private_dirs(dir); !r)
    return unexpected(std::move(r.error()).context("create data folder " + atomic_io::quoted(dir)));
  return {};
}

Res<void> accept_data_dir(const std::filesystem::path& dir, const IsOurDatabase& ours) {
  namespace fs = std::filesystem;
  const std::string shown = atomic_io::quoted(dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return unexpected(Error(shown + ": " + std::generic_category().message(errno)));
    return create_data_dir(dir);
  }
  if (!S_ISDIR(st.st_mode)) return unexpected(Error(shown + " is not a folder"));
  if (st.st_uid != ::geteuid())
    return unexpected(Error(shown + " belongs to another user; choose a folder of your own"));
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return unexpected(Error(shown + " cannot be written to"));
  std::error_code ec;
  bool ours_here = false;
  for (const char* db : {"records.db", "analytics.db"}) {
    auto s = fs::symlink_status(dir / db, ec);
    if (ec || !fs::is_regular_file(s)) continue;
    if (auto r = ours(dir / db); !r)
      return unexpected(Error(shown + ": " + r.error().message() + "; choose another folder"));
    ours_here = true;
  }
  if (ours_here) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return unexpected(Error(shown + ": " + ec.message()));
  // The lock a process that used the folder leaves is no file of the user's.
  if (it != fs::directory_iterator() && it->path().filename() == kLockName) it.increment(ec);
  if (ec) return unexpected(Error(shown + ": " + ec.message()));
  if (it != fs::directory_iterator())
    return unexpected(Error(shown + " already holds other files; choose an empty folder, or one that already "
                                    "holds ORVO.AI data"));
  return {};
}

namespace {
std::mutex& claim_mu() {
  static std::mutex m;
  return m;
}
DataDirClaim& held_claim() {
  static DataDirClaim c;
  return c;
}
}  // namespace

Res<DataDirClaim> DataDirClaim::take(const std::filesystem::path& dir) {
  if (auto r = create_data_dir(dir); !r) return unexpected(std::move(r).error());
  DataDirClaim c;
  c.fd_ = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (c.fd_ < 0) return c;
  if (::flock(c.fd_, LOCK_EX | LOCK_NB) == 0) return c;
  const int err = errno;
  if (err == EWOULDBLOCK) return unexpected(Error(std::string(kAlreadyRunning)));
  ::close(std::exchange(c.fd_, -1));
  return c;
}

DataDirClaim::DataDirClaim(DataDirClaim&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
DataDirClaim& DataDirClaim::operator=(DataDirClaim&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
DataDirClaim::~DataDirClaim() {
  if (fd_ >= 0) ::close(fd_);
}

bool DataDirClaim::covers(const std::filesystem::path& dir) const {
  struct stat mine {
  }, theirs{};
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat((dir / kLockName).c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void hold_data_dir_claim(DataDirClaim claim) {
  std::lock_guard lk(claim_mu());
  held_claim() = std::move(claim);
}

bool holds_data_dir(const std::filesystem::path& dir) {
  std::lock_guard lk(claim_mu());
  return held_claim().covers(dir);
}

}  // namespace app_lib::storage
