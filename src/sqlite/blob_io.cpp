#include "sqlite/blob_io.h"

#include <sqlite3.h>

#include <algorithm>

namespace app_lib::sqlite {

namespace {
DbError error_on(sqlite3* db, int rc) {
  if (db && sqlite3_errcode(db) != SQLITE_OK) return DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  return DbError{rc, sqlite3_errstr(rc)};
}
}  // namespace

DbResult<void> bind_zeroblob(Statement& st, int idx, std::size_t size) {
  const int rc = sqlite3_bind_zeroblob64(st.handle(), idx, size);
  if (rc != SQLITE_OK) return unexpected(error_on(sqlite3_db_handle(st.handle()), rc));
  return {};
}

DbResult<void> write_blob(Connection& c, const char* table, const char* column, int64_t rowid, Blob data) {
  sqlite3_blob* blob = nullptr;
  int rc = sqlite3_blob_open(c.handle(), "main", table, column, rowid, 1, &blob);
  if (rc != SQLITE_OK) {
    DbError e = error_on(c.handle(), rc);
    sqlite3_blob_close(blob);
    return unexpected(std::move(e));
  }
  const auto* bytes = static_cast<const char*>(data.data);
  constexpr std::size_t kChunk = std::size_t{1} << 30;  // the call counts in int
  for (std::size_t done = 0; rc == SQLITE_OK && done < data.size; done += kChunk)
    rc = sqlite3_blob_write(blob, bytes + done, static_cast<int>(std::min(kChunk, data.size - done)),
                            static_cast<int>(done));
  DbError e = rc == SQLITE_OK ? DbError{} : error_on(c.handle(), rc);
  const int closed = sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) return unexpected(std::move(e));
  if (closed != SQLITE_OK) return unexpected(error_on(c.handle(), closed));
  return {};
}

}  // namespace app_lib::sqlite
