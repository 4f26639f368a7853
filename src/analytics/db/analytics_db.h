#pragma once
// analytics.db: keyed opening and the schema with its in-place migrations.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text_util.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"
#include "sqlite/unicode_functions.h"

namespace app_lib::analytics_db {

using sqlite::Connection;

inline constexpr std::string_view kDbFile = "analytics.db";

// The message returned when analytics.db exists but no key is stored.
extern const char* const kKeyLossMessage;

// Opens (creating when missing) analytics.db in the data folder with the key from `keys`; as
// records_db::open_db. The application passes db_key::default_source().
Res<Connection> open_db(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);
// Keyed open of any path (sqlite::open_keyed) with the schema. `key_hex` is 64 hex digits.
// Both opens create the tables only where this process has not yet done so on that very file
// with its schema unchanged since; the once-per-database passes check their markers every time.
Res<Connection> open_db_with_key(const std::filesystem::path& path, std::string_view key_hex);

// The SQL functions lower_unicode(x) and name_key(x) live with the connection layer
// (sqlite/unicode_functions.h).
using sqlite::lower_unicode;
using sqlite::name_key;
using sqlite::register_unicode_functions;

// The whole schema set-up on `conn`: every table, index and migration, then the once-per-database
// passes.
Res<void> init_schema(Connection& conn);

}  // namespace app_lib::analytics_db
