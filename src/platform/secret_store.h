#pragma once
// The credential store that holds small secrets by (service, account): the freedesktop Secret
// Service through libsecret, a private file where no Secret Service answers, and an in-memory
// store for tests. Values are opaque bytes; no implementation ever logs them.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace app_lib::platform {

struct SecretStoreError {
  enum class Kind {
    Unavailable,  // no store to talk to: no bus or service, collection locked, folder unusable
    Failure,      // the store answered with an error (access refused included)
  };
  Kind kind = Kind::Failure;
  std::string message;  // the store's own description; never holds secret data
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored bytes, or nullopt when no item exists.
  virtual Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                                    std::string_view account) = 0;
  // Replaces the item's data, or adds the item.
  virtual Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                               std::string_view data) = 0;
  // True when an item was deleted, false when none existed.
  virtual Result<bool, SecretStoreError> remove(std::string_view service,
                                                std::string_view account) = 0;
  // "secret-service", "file" or "memory".
  virtual std::string_view kind() const = 0;
};

// ---- Secret Service (libsecret) ----

// True when the session bus has a Secret Service that answers (running or activatable). Never
// starts a bus of its own.
bool secret_service_available();
// A store on the Secret Service; its calls fail with Unavailable when none answers.
std::unique_ptr<SecretStore> make_secret_service_store();

// ---- file fallback ----

// ${XDG_DATA_HOME:-$HOME/.local/share}/ORVO.AI/secrets: kept outside the data folder so a copy of
// the data folder never carries the key with it.
std::filesystem::path default_fallback_dir();

// One file per item, mode 0600, in a folder of mode 0700 (created, or tightened, on first write).
// Writes go through a temporary file and a rename so a crash leaves the old or the new data.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path dir);
  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override;
  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override;
  Result<bool, SecretStoreError> remove(std::string_view service,
                                        std::string_view account) override;
  std::string_view kind() const override { return "file"; }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path item_path(std::string_view service, std::string_view account) const;

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
};

// ---- in memory, for tests ----

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override;
  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override;
  Result<bool, SecretStoreError> remove(std::string_view service,
                                        std::string_view account) override;
  std::string_view kind() const override { return "memory"; }

  // Direct access to the items, bypassing injected failures and counters.
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  void put(std::string_view service, std::string_view account, std::string data);
  std::size_t size() const;

  // Injected failures: every later call of that operation fails with the error until cleared.
  void fail_reads(std::optional<SecretStoreError> e);
  void fail_writes(std::optional<SecretStoreError> e);
  void fail_removes(std::optional<SecretStoreError> e);
  // Makes every read sleep first, to widen race windows in concurrency tests.
  void set_read_delay(std::chrono::milliseconds d);

  int reads() const { return reads_.load(); }
  int writes() const { return writes_.load(); }
  int removes() const { return removes_.load(); }

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  std::optional<SecretStoreError> read_failure_, write_failure_, remove_failure_;
  std::chrono::milliseconds read_delay_{0};
  std::atomic<int> reads_{0}, writes_{0}, removes_{0};
};

// ---- the process-wide store ----

// The store the application uses: the Secret Service when one answers at first use; otherwise the
// file fallback, with one warning that it is weaker. With the Secret Service, an item that the
// service lacks but the fallback folder holds (written during a session without a keyring) is
// still found, and moves into the service on the next write.
std::shared_ptr<SecretStore> secret_store();
// Replaces the process-wide store (tests); returns the previous one (null when none was built).
std::shared_ptr<SecretStore> set_secret_store(std::shared_ptr<SecretStore> store);

// Builds the store secret_store() would choose, with an explicit fallback folder.
std::shared_ptr<SecretStore> make_default_secret_store(const std::filesystem::path& fallback_dir);

}  // namespace app_lib::platform
