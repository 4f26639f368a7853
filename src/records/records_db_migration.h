#pragma once
// One-time conversion of a plain records.db of earlier versions to the encrypted format.
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::records_db_migration {

// records.db exists, is plain and is not marked for rollback.
bool should_migrate(const std::filesystem::path& data_dir);

// Converts records.db when it is plain and not marked for rollback; success when nothing to do.
Res<void> migrate_to_sqlcipher_if_needed(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

// A keyed connection whose key was proven by reading the schema.
Res<sqlite::Connection> open_encrypted_conn(const std::filesystem::path& path, std::string_view key_hex);

}  // namespace app_lib::records_db_migration
