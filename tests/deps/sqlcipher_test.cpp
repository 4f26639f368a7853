// SQLCipher as the app uses it: raw 32-byte key, version-4 settings, WAL and FTS5.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "support/test_support.h"

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Db open_db(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw, &sqlite3_close);
  EXPECT_EQ(rc, SQLITE_OK);
  return db;
}

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

// First column of the first row as text ("" when there is none); rc receives the step result.
std::string query_text(sqlite3* db, const std::string& sql, int* rc_out = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  if (rc_out) *rc_out = rc;
  return out;
}

void key(sqlite3* db, const std::string& hex64) {
  ASSERT_EQ(exec(db, "PRAGMA key = \"x'" + hex64 + "'\""), SQLITE_OK);
  ASSERT_EQ(exec(db, "PRAGMA cipher_compatibility = 4"), SQLITE_OK);
}

const std::string kKey(64, 'a');
const std::string kWrongKey = std::string(63, 'a') + "b";

}  // namespace

TEST(DepsSqlCipher, RawKeyWalFts5RoundTripAndWrongKey) {
  test_support::TempDir dir;
  const std::string path = (dir / "enc.db").string();
  {
    Db db = open_db(path);
    key(db.get(), kKey);
    EXPECT_EQ(query_text(db.get(), "PRAGMA cipher_version"), "4.5.5 community");
    EXPECT_EQ(query_text(db.get(), "PRAGMA journal_mode = WAL"), "wal");
    ASSERT_EQ(exec(db.get(), "CREATE VIRTUAL TABLE notes USING fts5(body)"), SQLITE_OK);
    ASSERT_EQ(exec(db.get(), "INSERT INTO notes(body) VALUES ('quarterly planning review'), ('lunch')"), SQLITE_OK);
    EXPECT_EQ(query_text(db.get(), "SELECT body FROM notes WHERE notes MATCH 'planning'"), "quarterly planning review");
  }
  // Encrypted from the first page: no plain SQLite header.
  const std::string head = test_support::read_file(path).substr(0, 16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));

  {
    Db db = open_db(path);
    key(db.get(), kKey);
    EXPECT_EQ(query_text(db.get(), "SELECT count(*) FROM notes WHERE notes MATCH 'lunch'"), "1");
    EXPECT_EQ(query_text(db.get(), "PRAGMA journal_mode"), "wal");
  }
  {
    Db db = open_db(path);
    key(db.get(), kWrongKey);  // accepted; the failure shows on the first read
    int rc = 0;
    query_text(db.get(), "SELECT count(*) FROM sqlite_master", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
    EXPECT_STREQ(sqlite3_errmsg(db.get()), "file is not a database");
  }
}
