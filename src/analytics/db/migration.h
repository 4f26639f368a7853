#pragma once
// One-time conversion of a plain analytics.db of earlier versions to the encrypted format.
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db_migration {

// Converts analytics.db when it is plain and not marked for rollback; success when nothing to do.
Res<void> migrate_to_sqlcipher_if_needed(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);

Res<sqlite::Connection> open_encrypted_conn(const std::filesystem::path& path, std::string_view key_hex);

}  // namespace app_lib::analytics_db_migration
