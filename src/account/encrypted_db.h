#pragma once
// The one open sequence of the encrypted databases of the data folder (records.db, analytics.db):
// a file marked for rollback opens plain; otherwise the key store decides between a first run (a
// new key), a stored key, an unreadable store (its own message, never the key-loss one) and a
// lost key. What differs between the databases is the EncryptedDb they pass.
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::db_key {

struct EncryptedDb {
  std::string_view file;        // the file in the data folder, also its name in messages
  std::string_view log_target;  // and the tag its log lines start with, e.g. "[records_db]"
  std::string_view log_tag;
  const char* key_loss_message = nullptr;  // a database without its key
  // How the key's own errors are answered: as they are (empty), or as this prefix and the error.
  std::string_view key_error_prefix;
  // A key the platform refused in an old wrapping: drop the file (with its -wal and -shm) and
  // make a new key, instead of failing.
  bool reset_on_legacy_acl_denied = false;
  // The file as a rolled-back conversion leaves it: not encrypted.
  std::function<Res<sqlite::Connection>(const std::filesystem::path&)> open_plain;
  // The file under the key (64 hex digits).
  std::function<Res<sqlite::Connection>(const std::filesystem::path&, std::string_view key_hex)> open_keyed;
};

struct OpenedDb {
  sqlite::Connection conn;
  bool plain = false;    // opened by open_plain
  bool created = false;  // the file did not exist
  bool reset = false;    // dropped after a refused old key, and made anew
};

// Creates the data folder, then opens `db.file` in it.
Res<OpenedDb> open_encrypted(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                             const EncryptedDb& db);

}  // namespace app_lib::db_key
