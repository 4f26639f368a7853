#include "analytics/db/migration.h"

#include <system_error>

#include "analytics/db/analytics_db.h"
#include "sqlite/db_conversion.h"
#include "base/logging.h"

namespace fs = std::filesystem;

namespace app_lib::analytics_db_migration {

namespace conv = db_conversion;

Res<sqlite::Connection> open_encrypted_conn(const fs::path& path, std::string_view key_hex) {
  return conv::open_encrypted(path, key_hex, "analytics.db");
}

Res<void> migrate_to_sqlcipher_if_needed(const fs::path& data_dir, const sqlite::KeySource& keys) {
  const fs::path p = data_dir / "analytics.db";
  const fs::path n = data_dir / "analytics.db.new";
  if (!conv::is_plain(p)) return {};
  if (conv::is_marked_for_rollback(p)) return {};

  // The export rebuilds the index on lower_unicode(alias).
  auto key = conv::export_to_new(p, n, keys, analytics_db::register_unicode_functions);
  if (!key) return unexpected(std::move(key).error());
  std::error_code ec;
  // The original stays as it is until its copy is known whole.
  {
    auto copy = open_encrypted_conn(n, *key);
    if (!copy) {
      sqlite::wipe(*key);
      return unexpected(std::move(copy).error());
    }
    if (auto r = conv::verify_copy(p, *copy, "analytics.db"); !r) {
      sqlite::wipe(*key);
      return r;
    }
  }
  if (auto r = conv::flush_file(n); !r) {
    sqlite::wipe(*key);
    return r;
  }
  fs::rename(n, p, ec);
  if (ec) {
    sqlite::wipe(*key);
    return fail("rename analytics.db.new → analytics.db: " + ec.message());
  }
  conv::flush_dir(data_dir);
  fs::remove(data_dir / "analytics.db-wal", ec);
  fs::remove(data_dir / "analytics.db-shm", ec);

  auto enc = open_encrypted_conn(p, *key);
  sqlite::wipe(*key);
  if (!enc) return unexpected(std::move(enc).error());
  if (auto r = conv::ensure_markers_table(*enc); !r) return r;
  if (auto r = sqlite::execute(*enc, "INSERT OR IGNORE INTO schema_migrations(name) VALUES (?1)",
                               "sqlcipher_v1_encryption");
      !r)
    return sqlite::fail_db(std::move(r));
  enc->close();
  log::info("app_lib::analytics_db_migration", "[migration] analytics.db → SQLCipher v4 (forward): ok");
  return {};
}

}  // namespace app_lib::analytics_db_migration
