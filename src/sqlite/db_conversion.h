#pragma once
// Steps shared by the two conversions of plain database files to the encrypted format.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::db_conversion {

// The file exists and a keyless connection can read its schema.
bool is_plain(const std::filesystem::path& db);
// Opened without a key, its schema_migrations holds sqlcipher_v1_rollback.
bool is_marked_for_rollback(const std::filesystem::path& db);

// Whether `db` (named `db_name` in the reason) is a database of this application: plain with the
// table `table`, or encrypted under the key of `keys` (never created here) and holding it. The
// reason otherwise, in the user's words.
Res<void> check_ours(const std::filesystem::path& db, const sqlite::KeySource& keys, std::string_view table,
                     std::string_view db_name);

// The converted copy holds as many rows in every table as the plain original (opened keyless);
// the first difference otherwise. The original is replaced only after this.
Res<void> verify_copy(const std::filesystem::path& plain, sqlite::Connection& copy, std::string_view db_name);

// Keyless open, "PRAGMA wal_checkpoint(FULL);", close.
Res<void> checkpoint(const std::filesystem::path& db);

// The first half of both conversions: removes a stale `target` left by an earlier attempt,
// checkpoints the plain file, and exports it into `target` encrypted with the key from `keys`.
// `prepare` runs on the plain connection before the export. Returns the key, which the caller
// wipes once it is done with it; on failure the key is already wiped.
Res<std::string> export_to_new(const std::filesystem::path& plain, const std::filesystem::path& target,
                               const sqlite::KeySource& keys,
                               const std::function<Res<void>(sqlite::Connection&)>& prepare = {});

// Exports every row and the schema of `plain`'s main database into a new encrypted file at
// `target`. The path and key are bound as parameters, never spliced into the SQL text.
Res<void> export_encrypted(sqlite::Connection& plain, const std::filesystem::path& target, std::string_view key_hex);

// Keyed open (compatibility 4, raw key) that proves the key by reading the schema. `db_name`
// names the file in the error text.
Res<sqlite::Connection> open_encrypted(const std::filesystem::path& path, std::string_view key_hex,
                                       std::string_view db_name);

// Full sync of an existing file to disk ("fsync open: …", "fsync: …").
Res<void> flush_file(const std::filesystem::path& path);
// Best-effort sync of a folder, so that a rename inside it survives a crash.
void flush_dir(const std::filesystem::path& dir);

// Creates schema_migrations when missing.
Res<void> ensure_markers_table(sqlite::Connection& conn);

}  // namespace app_lib::db_conversion
