#pragma once
// analytics.db: keyed opening, the two Unicode SQL functions every connection carries, and the
// schema with its in-place migrations.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::analytics_db {

using sqlite::Connection;

inline constexpr std::string_view kDbFile = "analytics.db";

// The message returned when analytics.db exists but no key is stored.
extern const char* const kKeyLossMessage;

// Opens (creating when missing) analytics.db in the data folder with the key from `keys`; as
// records_db::open_db. The application passes db_key::default_source().
Res<Connection> open_db(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);
// Keyed open of any path with the functions and the schema. `key_hex` is 64 hex digits.
Res<Connection> open_db_with_key(const std::filesystem::path& path, std::string_view key_hex);

// lower_unicode(x) and name_key(x): deterministic, one argument, NULL in gives NULL out, anything
// but valid UTF-8 text fails the statement.
Res<void> register_unicode_functions(Connection& conn);

// Full (not locale-dependent) Unicode lower-case mapping; nullopt for invalid UTF-8.
std::optional<std::string> lower_unicode(std::string_view text);
// Comparison key of a name: lower-cased alphanumeric tokens, sorted by bytes, joined by spaces.
std::string name_key(std::string_view text);

Res<void> init_schema(Connection& conn);

}  // namespace app_lib::analytics_db
