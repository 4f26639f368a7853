#pragma once
// The credential store that holds small secrets by (service, account): the freedesktop Secret
// Service through libsecret and a private file where no Secret Service answers (the in-memory
// store for tests is in platform/fake/). Values are opaque bytes; no implementation ever logs them.
#include <filesystem>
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
  virtual Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) = 0;
  // "secret-service", "file" or "memory".
  virtual std::string_view kind() const = 0;
  // False when a missing item may still exist where this store cannot look: the file store taken
  // because no Secret Service is on the session bus cannot tell a key never stored from one kept
  // in a keyring that is not running.
  virtual bool knows_every_item() const { return true; }
};

// ---- Secret Service (libsecret) ----

// True when the session bus has a Secret Service that answers (running or activatable). Never
// starts a bus of its own.
bool secret_service_available();
// True when a Secret Service is on the session bus (running or activatable), whether or not it
// answers now. Asks the bus only, never the service.
bool secret_service_on_bus();
struct SecretServiceOptions {
  // D-Bus path of the collection that holds the items; empty: the default collection for new
  // items, and every collection for reads (items may have been added to any of them).
  std::string collection;
};
// A store on the Secret Service; its calls fail with Unavailable when none answers, or when the
// collection holding an item is locked and stays locked (the user dismissed the unlock prompt).
std::unique_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options = {});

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
  Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) override;
  std::string_view kind() const override { return "file"; }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path item_path(std::string_view service, std::string_view account) const;

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
};

// ---- the store the application uses ----

// The Secret Service when one is on the bus, even while it is slow, locked or starting; the file
// fallback in `fallback_dir` only when there is none at all, with a warning that it is weaker (and
// knows_every_item() false: the key may be in a keyring of another session). With the Secret
// Service, an item that the service lacks but the fallback folder holds (written during a session
// without a keyring) is still found, and moves into the service on the next write. The choice is
// made on first use, on the thread of that use, so building the store asks nothing (see
// keychain::default_deps).
std::shared_ptr<SecretStore> make_default_secret_store(const std::filesystem::path& fallback_dir);

}  // namespace app_lib::platform
