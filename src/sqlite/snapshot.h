#pragma once
// One connection's read snapshot, opened on others so that they read exactly what it reads (WAL
// databases only): work on one read transaction shared among connections.
#include "sqlite/sqlite_db.h"

struct sqlite3_snapshot;

namespace app_lib::sqlite {

class ReadSnapshot {
 public:
  // The snapshot of `conn`'s open read transaction (an explicit transaction that has read).
  static DbResult<ReadSnapshot> of(Connection& conn);
  ~ReadSnapshot();
  ReadSnapshot(ReadSnapshot&& o) noexcept : snap_(std::exchange(o.snap_, nullptr)) {}
  ReadSnapshot& operator=(ReadSnapshot&&) = delete;
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

  // A read transaction on `other` (which holds none) at this snapshot; it ends with the guard.
  // Fails once the snapshot is gone from the log (a checkpoint reset it).
  class Reading {
   public:
    explicit Reading(Connection& c) : conn_(&c) {}
    ~Reading();
    Reading(Reading&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
    Reading& operator=(Reading&&) = delete;

   private:
    Connection* conn_;
  };
  DbResult<Reading> read_on(Connection& other) const;

 private:
  explicit ReadSnapshot(sqlite3_snapshot* s) : snap_(s) {}
  sqlite3_snapshot* snap_ = nullptr;
};

}  // namespace app_lib::sqlite
