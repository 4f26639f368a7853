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

#include "base/file_io.h"
#include "base/logging.h"
#include "platform/paths.h"

namespace app_lib::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "app_lib::platform::secret_store";

SecretStoreError io_error(SecretStoreError::Kind kind, std::string_view what, const fs::path& p, int err) {
  return {kind, std::string(what) + " " + p.string() + ": " + std::strerror(err)};
}

// Names are ours ("tallowen", "secrets_v1", ...), but keep any byte outside [A-Za-z0-9_-] from
// reaching the file name.
std::string encode_name(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- file store

FileSecretStore::FileSecretStore(fs::path dir) : dir_(std::move(dir)) {}

fs::path FileSecretStore::item_path(std::string_view service, std::string_view account) const {
  return dir_ / (encode_name(service) + "." + encode_name(account) + ".secret");
}

Result<std::optional<std::string>, SecretStoreError> FileSecretStore::read(std::string_view service,
                                                                           std::string_view account) {
  std::lock_guard lock(mu_);
  const fs::path p = item_path(service, account);
  auto data = file_io::read_if_exists(p, O_NOFOLLOW);
  if (!data) {
    const int err = file_io::os_code(data.error());
    return unexpected(io_error(err == EACCES ? SecretStoreError::Kind::Failure : SecretStoreError::Kind::Unavailable,
                               "cannot read", p, err));
  }
  return std::move(*data);
}

Result<void, SecretStoreError> FileSecretStore::write(std::string_view service, std::string_view account,
                                                      std::string_view data) {
  std::lock_guard lock(mu_);
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return unexpected(io_error(SecretStoreError::Kind::Unavailable, "cannot create", dir_, ec.value()));
  // The folder may predate us with looser bits; tighten it before a secret goes in.
  if (::chmod(dir_.c_str(), 0700) != 0)
    return unexpected(io_error(SecretStoreError::Kind::Unavailable, "cannot protect", dir_, errno));

  const fs::path p = item_path(service, account);
  if (auto r = file_io::replace_atomic(p, data, 0600); !r)
    return unexpected(SecretStoreError{SecretStoreError::Kind::Failure,
                                       "cannot replace " + p.string() + ": " + r.error().to_string()});
  return {};
}

Result<bool, SecretStoreError> FileSecretStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  const fs::path p = item_path(service, account);
  if (::unlink(p.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return unexpected(io_error(SecretStoreError::Kind::Failure, "cannot delete", p, errno));
}

fs::path default_fallback_dir() { return system_paths().data_home() / "ORVO.AI" / "secrets"; }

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
  Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) override {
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

namespace {

// Chooses between the two on first use.
class ChosenOnFirstUse final : public SecretStore {
 public:
  explicit ChosenOnFirstUse(fs::path fallback_dir) : fallback_dir_(std::move(fallback_dir)) {}

  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override {
    return chosen().read(service, account);
  }
  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override {
    return chosen().write(service, account, data);
  }
  Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) override {
    return chosen().remove(service, account);
  }
  std::string_view kind() const override { return chosen().kind(); }
  bool knows_every_item() const override {
    chosen();
    return !fallback_only_;
  }

 private:
  SecretStore& chosen() const {
    std::call_once(once_, [this] {
      if (secret_service_on_bus()) {
        store_ = std::make_unique<ServiceWithFileFallback>(make_secret_service_store(), fallback_dir_);
        return;
      }
      log::warn(kLogTarget,
                "[secret_store] no Secret Service answers on the session bus; secrets are kept in a "
                "private file under {} instead, which protects them less than a keyring",
                fallback_dir_.string());
      store_ = std::make_unique<FileSecretStore>(fallback_dir_);
      fallback_only_ = true;
    });
    return *store_;
  }

  fs::path fallback_dir_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<SecretStore> store_;
  mutable bool fallback_only_ = false;
};

}  // namespace

std::shared_ptr<SecretStore> make_default_secret_store(const fs::path& fallback_dir) {
  return std::make_shared<ChosenOnFirstUse>(fallback_dir);
}

}  // namespace app_lib::platform
