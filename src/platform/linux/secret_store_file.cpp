// The file secret store, and the choice of the store the application uses.
#include "platform/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "base/logging.h"

namespace app_lib::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "app_lib::platform::secret_store";

SecretStoreError io_error(SecretStoreError::Kind kind, std::string_view what, const fs::path& p,
                          int err) {
  return {kind, std::string(what) + " " + p.string() + ": " + std::strerror(err)};
}

// Names are ours ("tallowen", "secrets_v1", ...), but keep any byte outside [A-Za-z0-9_-] from
// reaching the file name.
std::string encode_name(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- file store

FileSecretStore::FileSecretStore(fs::path dir) : dir_(std::move(dir)) {}

fs::path FileSecretStore::item_path(std::string_view service, std::string_view account) const {
  return dir_ / (encode_name(service) + "." + encode_name(account) + ".secret");
}

Result<std::optional<std::string>, SecretStoreError> FileSecretStore::read(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  const fs::path p = item_path(service, account);
  Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return unexpected(io_error(errno == EACCES ? SecretStoreError::Kind::Failure
                                               : SecretStoreError::Kind::Unavailable,
                               "cannot open", p, errno));
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot read", p, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

Result<void, SecretStoreError> FileSecretStore::write(std::string_view service,
                                                      std::string_view account,
                                                      std::string_view data) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return unexpected(io_error(SecretStoreError::Kind::Unavailable, "cannot create", dir_, ec.value()));
  // The folder may predate us with looser bits; tighten it before a secret goes in.
  if (::chmod(dir_.c_str(), 0700) != 0)
    return unexpected(io_error(SecretStoreError::Kind::Unavailable, "cannot protect", dir_, errno));

  const fs::path p = item_path(service, account);
  fs::path tmp = p;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot create", tmp, errno));
  if (!write_all(fd.get(), data) || ::fsync(fd.get()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot write", tmp, err));
  }
  ::close(fd.release());
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot replace", p, err));
  }
  Fd dirfd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

Result<bool, SecretStoreError> FileSecretStore::remove(std::string_view service,
                                                       std::string_view account) {
  std::lock_guard lock(mu_);
  const fs::path p = item_path(service, account);
  if (::unlink(p.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot delete", p, errno));
}

fs::path default_fallback_dir() {
  fs::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".local" / "share";
  } else {
    base = fs::current_path() / ".local" / "share";
  }
  return base / "ORVO.AI" / "secrets";
}

// ---------------------------------------------------------------- the default store

namespace {

// The Secret Service first; the fallback folder is consulted for items the service lacks, so a
// record written in a session without a keyring is not taken for missing once a keyring appears.
class ServiceWithFileFallback final : public SecretStore {
 public:
  ServiceWithFileFallback(std::unique_ptr<SecretStore> service, fs::path fallback_dir)
      : service_(std::move(service)), file_(std::move(fallback_dir)) {}

  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override {
    auto r = service_->read(service, account);
    if (!r || r->has_value()) return r;
    auto f = file_.read(service, account);
    if (f && f->has_value()) return f;
    return r;
  }
  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override {
    auto r = service_->write(service, account, data);
    // Once the service holds the item, an older file copy must not come back after a delete.
    if (r) (void)file_.remove(service, account);
    return r;
  }
  Result<bool, SecretStoreError> remove(std::string_view service,
                                        std::string_view account) override {
    auto r = service_->remove(service, account);
    if (!r) return r;
    auto f = file_.remove(service, account);
    if (!f) return unexpected(f.error());
    return *r || *f;
  }
  std::string_view kind() const override { return "secret-service"; }

 private:
  std::unique_ptr<SecretStore> service_;
  FileSecretStore file_;
};

}  // namespace

std::shared_ptr<SecretStore> make_default_secret_store(const fs::path& fallback_dir) {
  if (secret_service_available())
    return std::make_shared<ServiceWithFileFallback>(make_secret_service_store(), fallback_dir);
  log::warn(kLogTarget,
            "[secret_store] no Secret Service answers on the session bus; secrets are kept in a "
            "private file under {} instead, which protects them less than a keyring",
            fallback_dir.string());
  return std::make_shared<FileSecretStore>(fallback_dir);
}

}  // namespace app_lib::platform
