#include "records/records_db_migration.h"

#include <system_error>

#include "records/stored_text.h"
#include "sqlite/db_conversion.h"
#include "base/logging.h"

namespace fs = std::filesystem;

namespace app_lib::records_db_migration {

namespace conv = db_conversion;

bool should_migrate(const fs::path& data_dir) {
  const fs::path p = data_dir / "records.db";
  return conv::is_plain(p) && !conv::is_marked_for_rollback(p);
}

Res<sqlite::Connection> open_encrypted_conn(const fs::path& path, std::string_view key_hex) {
  auto conn = conv::open_encrypted(path, key_hex, "records.db");
  if (!conn) return conn;
  // The triggers on the records' table read their text through this function.
  if (auto r = stored_text::register_records_text(*conn); !r) return unexpected(std::move(r).error());
  return conn;
}

Res<void> migrate_to_sqlcipher_if_needed(const fs::path& data_dir, const sqlite::KeySource& keys) {
  const fs::path p = data_dir / "records.db";
  const fs::path n = data_dir / "records.db.new";
  if (!should_migrate(data_dir)) return {};

  auto key = conv::export_to_new(p, n, keys);
  if (!key) return unexpected(std::move(key).error());
  std::error_code ec;
  {
    auto enc = open_encrypted_conn(n, *key);
    sqlite::wipe(*key);
    if (!enc) return unexpected(std::move(enc).error());
    // The original stays as it is until its copy is known whole.
    if (auto r = conv::verify_copy(p, *enc, "records.db"); !r) return r;
    if (auto r = conv::ensure_markers_table(*enc); !r) return r;
    if (auto r = sqlite::execute(*enc, "DELETE FROM schema_migrations WHERE name = ?1", "fts_backfill_v1"); !r)
      return sqlite::fail_db(std::move(r));
    if (auto r = sqlite::execute(*enc, "INSERT OR IGNORE INTO schema_migrations(name) VALUES (?1)",
                                 "sqlcipher_v1_encryption");
        !r)
      return sqlite::fail_db(std::move(r));
    // An external-content index is emptied with 'delete-all': a row-by-row DELETE would send FTS5
    // 'delete' commands for heartbeats that were never indexed and corrupt it. The next open
    // refills it from the keyframes.
    (void)enc->exec("INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('delete-all')");
  }
  if (auto r = conv::flush_file(n); !r) return r;
  fs::rename(n, p, ec);
  if (ec) return fail("rename records.db.new → records.db: " + ec.message());
  conv::flush_dir(data_dir);
  fs::remove(data_dir / "records.db-wal", ec);
  fs::remove(data_dir / "records.db-shm", ec);
  log::info("app_lib::records_db_migration", "[migration] records.db → SQLCipher v4 (forward): ok");
  return {};
}

}  // namespace app_lib::records_db_migration
