#include "sqlite/snapshot.h"

#include <sqlite3.h>

namespace app_lib::sqlite {

DbResult<ReadSnapshot> ReadSnapshot::of(Connection& conn) {
  sqlite3_snapshot* s = nullptr;
  if (const int rc = sqlite3_snapshot_get(conn.handle(), "main", &s); rc != SQLITE_OK)
    return unexpected(DbError{rc, sqlite3_errstr(rc)});
  return ReadSnapshot(s);
}

ReadSnapshot::~ReadSnapshot() {
  if (snap_) sqlite3_snapshot_free(snap_);
}

ReadSnapshot::Reading::~Reading() {
  if (conn_) (void)conn_->exec("ROLLBACK");
}

DbResult<ReadSnapshot::Reading> ReadSnapshot::read_on(Connection& other) const {
  // A connection opens the log at its first read; a snapshot opens only on an open log.
  if (auto r = other.exec("PRAGMA schema_version"); !r) return unexpected(std::move(r).error());
  if (auto r = other.exec("BEGIN"); !r) return unexpected(std::move(r).error());
  Reading reading(other);
  if (const int rc = sqlite3_snapshot_open(other.handle(), "main", snap_); rc != SQLITE_OK)
    return unexpected(DbError{rc, sqlite3_errstr(rc)});
  return reading;
}

}  // namespace app_lib::sqlite
