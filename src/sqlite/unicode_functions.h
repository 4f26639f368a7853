#pragma once
// The two Unicode SQL functions every connection of ours carries, and the keyed open that
// registers them. Both functions are deterministic, take one argument, give NULL for NULL, and
// fail the statement on anything but valid UTF-8 text:
//   lower_unicode(x)  full (not locale-dependent) Unicode lower-case mapping
//   name_key(x)       lower-cased alphanumeric tokens, sorted by bytes, joined by spaces
// lower_unicode_or_null and name_key_or_null are the same but give NULL where the others fail
// (for triggers and expression indexes, which must never refuse a row).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::sqlite {

Res<void> register_unicode_functions(Connection& conn);

// The functions' bodies: nullopt (lower_unicode) or "" (name_key) for invalid UTF-8.
std::optional<std::string> lower_unicode(std::string_view text);
std::string name_key(std::string_view text);

// Opens `path` keyed with `key_hex` (64 hex digits; keyed_batch: compatibility 4, raw key, memory
// security on), runs `tail` (pragmas) and registers the functions above.
Res<Connection> open_keyed(const std::filesystem::path& path, std::string_view key_hex, std::string_view tail);

}  // namespace app_lib::sqlite
