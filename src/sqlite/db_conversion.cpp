#include "sqlite/db_conversion.h"

#include "base/text_util.h"
#include "sqlite/sql_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace app_lib::db_conversion {

namespace {
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

bool is_plain(const fs::path& db) {
  if (!file_exists(db)) return false;
  auto c = sqlite::Connection::open(db);
  if (!c) return false;
  return static_cast<bool>(sqlite::query_int64(*c, "SELECT count(*) FROM sqlite_master"));
}

bool is_marked_for_rollback(const fs::path& db) {
  if (!file_exists(db)) return false;
  auto c = sqlite::Connection::open(db);
  if (!c) return false;
  auto n = sqlite::query_int64(*c, "SELECT COUNT(*) FROM schema_migrations WHERE name = ?1", "sqlcipher_v1_rollback");
  return n && n->value_or(0) > 0;
}

namespace {
Res<bool> has_table(sqlite::Connection& c, std::string_view table) {
  auto n = sqlite::query_int64(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  if (!n) return sqlite::fail_db(std::move(n));
  return n->value_or(0) > 0;
}
}  // namespace

Res<void> check_ours(const fs::path& db, const sqlite::KeySource& keys, std::string_view table,
                     std::string_view db_name) {
  const std::string name(db_name);
  std::error_code ec;
  if (fs::file_size(db, ec) == 0 && !ec) return {};  // nothing in it to lose
  if (is_plain(db)) {
    auto c = sqlite::Connection::open(db);
    if (!c) return sqlite::fail_db(std::move(c));
    auto has = has_table(*c, table);
    if (!has) return unexpected(std::move(has).error());
    if (!*has) return fail(name + " is a database of another program, not of ORVO.AI");
    return {};
  }
  auto stored = keys.has_entry();
  if (!stored) return unexpected(Error(name + " cannot be checked: " + stored.error().message(), stored.error()));
  if (!*stored) return fail(name + " is encrypted, and this installation holds no key to open it");
  auto key = keys.get_or_create();
  if (!key) return unexpected(Error(name + " cannot be checked: " + key.error().message(), key.error()));
  auto c = open_encrypted(db, *key, db_name);
  sqlite::wipe(*key);
  if (!c) return fail(name + " is not a database of this installation (its key does not open it)");
  auto has = has_table(*c, table);
  if (!has) return unexpected(std::move(has).error());
  if (!*has) return fail(name + " is a database of another program, not of ORVO.AI");
  return {};
}

Res<void> verify_copy(const fs::path& plain, sqlite::Connection& copy, std::string_view db_name) {
  auto orig = sqlite::Connection::open(plain);
  if (!orig) return sqlite::fail_db(std::move(orig));
  // A virtual table's rows are its shadow tables', compared on their own; counting a full-text index
  // over another table would read that table again, through functions only its owner registers.
  auto st = orig->prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND rootpage > 0 "
      "ORDER BY name");
  if (!st) return sqlite::fail_db(std::move(st));
  std::vector<std::string> tables;
  for (;;) {
    auto row = st->step();
    if (!row) return sqlite::fail_db(std::move(row));
    if (!*row) break;
    tables.push_back(st->column_text(0));
  }
  for (const auto& t : tables) {
    const std::string q = "SELECT count(*) FROM " + sqlite::quote_identifier(t);
    auto a = sqlite::query_int64(*orig, q);
    auto b = sqlite::query_int64(copy, q);
    if (!a) return sqlite::fail_db(std::move(a));
    if (!b)
      return fail("the converted copy of " + std::string(db_name) + " lacks table " + t + ": " + b.error().message);
    if (a->value_or(0) != b->value_or(0))
      return fail("the converted copy of " + std::string(db_name) + " holds " + std::to_string(b->value_or(0)) +
                  " rows of " + t + " where the original holds " + std::to_string(a->value_or(0)));
  }
  return {};
}

Res<void> checkpoint(const fs::path& db) {
  auto c = sqlite::Connection::open(db);
  if (!c) return sqlite::fail_db(std::move(c));
  if (auto r = c->exec("PRAGMA wal_checkpoint(FULL);"); !r) return sqlite::fail_db(std::move(r));
  return {};
}

Res<std::string> export_to_new(const fs::path& plain, const fs::path& target, const sqlite::KeySource& keys,
                               const std::function<Res<void>(sqlite::Connection&)>& prepare) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    fs::remove(target, ec);
    if (ec) return fail(ec.message());
  }
  if (auto r = checkpoint(plain); !r) return unexpected(std::move(r).error());

  auto key = keys.get_or_create();
  if (!key) return unexpected(std::move(key).error());
  auto give_up = [&](Error e) -> Res<std::string> {
    sqlite::wipe(*key);
    return unexpected(std::move(e));
  };
  auto conn = sqlite::Connection::open(plain);
  if (!conn) return give_up(sqlite::fail_db(std::move(conn)).error);
  if (prepare) {
    if (auto r = prepare(*conn); !r) return give_up(std::move(r).error());
  }
  if (auto r = export_encrypted(*conn, target, *key); !r) return give_up(std::move(r).error());
  return std::move(*key);
}

Res<void> export_encrypted(sqlite::Connection& plain, const fs::path& target, std::string_view key_hex) {
  const std::string path = target.string();
  if (!text_util::is_valid_utf8(path)) return fail("DB path contains non-UTF-8 characters");
  auto lit = sqlite::raw_key_literal(key_hex);
  if (!lit) return fail("database key is not 64 hexadecimal digits");
  // The bound key value is SQLCipher's raw-key form without the surrounding double quotes.
  std::string key_value = lit->substr(1, lit->size() - 2);
  sqlite::wipe(*lit);
  auto attached = sqlite::execute(plain, "ATTACH DATABASE ?1 AS enc KEY ?2", path, key_value);
  sqlite::wipe(key_value);
  if (!attached) return sqlite::fail_db(std::move(attached));
  auto r = plain.exec(
      "PRAGMA enc.cipher_compatibility = 4; PRAGMA enc.cipher_memory_security = ON; "
      "SELECT sqlcipher_export('enc');");
  auto d = plain.exec("DETACH DATABASE enc;");
  if (!r) return sqlite::fail_db(std::move(r));
  if (!d) return sqlite::fail_db(std::move(d));
  return {};
}

Res<sqlite::Connection> open_encrypted(const fs::path& path, std::string_view key_hex, std::string_view db_name) {
  auto c = sqlite::Connection::open(path);
  if (!c) return sqlite::fail_db(std::move(c));
  if (auto r = sqlite::keyed_batch(*c, key_hex, ""); !r) return sqlite::fail_db(std::move(r));
  if (auto n = sqlite::query_int64(*c, "SELECT count(*) FROM sqlite_master"); !n)
    return fail("key did not match " + std::string(db_name) + ": " + n.error().message);
  return std::move(*c);
}

Res<void> flush_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("fsync open: ") + std::strerror(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(std::string("fsync: ") + std::strerror(err));
  return {};
}

void flush_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Res<void> ensure_markers_table(sqlite::Connection& conn) {
  auto r = conn.exec("CREATE TABLE IF NOT EXISTS schema_migrations (name TEXT PRIMARY KEY);");
  if (!r) return sqlite::fail_db(std::move(r));
  return {};
}

}  // namespace app_lib::db_conversion
