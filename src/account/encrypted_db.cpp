#include "account/encrypted_db.h"

#include <system_error>

#include "account/db_key_source.h"
#include "base/logging.h"
#include "settings/data_dir.h"
#include "sqlite/db_conversion.h"

namespace app_lib::db_key {
namespace fs = std::filesystem;

namespace {

// Removes the file and its WAL companions; a failure is logged and the open goes on.
void drop_files(const fs::path& data_dir, const EncryptedDb& db) {
  const std::string base(db.file);
  for (const std::string& name : {base, base + "-wal", base + "-shm"}) {
    const fs::path f = data_dir / name;
    std::error_code fe;
    if (fs::exists(f, fe)) {
      fs::remove(f, fe);
      if (fe) log::warn(db.log_target, "{} failed to delete {} during reset: {}", db.log_tag, f.string(), fe.message());
    }
  }
}

}  // namespace

Res<OpenedDb> open_encrypted(const fs::path& data_dir, const sqlite::KeySource& keys, const EncryptedDb& db) {
  if (auto r = storage::create_data_dir(data_dir); !r) return unexpected(std::move(r).error());
  const fs::path p = data_dir / db.file;
  std::error_code ec;
  const bool exists = fs::exists(p, ec) && !ec;

  if (exists && db_conversion::is_marked_for_rollback(p)) {
    auto c = db.open_plain(p);
    if (!c) return unexpected(std::move(c).error());
    return OpenedDb{std::move(*c), true, false, false};
  }

  bool stored = false;
  if (exists) {
    auto has = keys.has_entry();
    if (!has) {
      log::error(db.log_target, "{} the key store cannot be read: {}", db.log_tag, has.error().message());
      return unexpected(keyring_unreadable(db.file, has.error()));
    }
    stored = *has;
  }
  if (exists && !stored) {
    log::error(db.log_target,
               "{} {} exists but the keyring has no db_key_wrapped — key loss (keyring reset or deleted, or a "
               "data folder copied without its keyring)",
               db.log_tag, db.file);
    return fail(db.key_loss_message);
  }

  bool reset = false;
  auto key = keys.get_or_create();
  if (!key && db.reset_on_legacy_acl_denied && is_legacy_acl_denied(key.error())) {
    log::warn(db.log_target, "{} legacy keychain ACL lost: {} — removing {} and recreating", db.log_tag,
              key.error().to_string(), db.file);
    drop_files(data_dir, db);
    key = keys.get_or_create();
    if (!key) return fail("keychain db key (after legacy reset): " + key.error().to_string());
    reset = true;
  } else if (!key) {
    if (db.key_error_prefix.empty()) return unexpected(std::move(key).error());
    return fail(std::string(db.key_error_prefix) + key.error().to_string());
  }
  auto c = db.open_keyed(p, *key);
  sqlite::wipe(*key);
  if (!c) return unexpected(std::move(c).error());
  return OpenedDb{std::move(*c), false, !exists, reset};
}

}  // namespace app_lib::db_key
