#pragma once
// All-or-nothing for a group of statements, inside or outside a caller's transaction: a savepoint
// nests in an open transaction and starts one when there is none.
//
//   auto r = sqlite::in_savepoint(conn, "save_goals", [&]() -> Res<void> { ... });
//
// The body's failure rolls back to the savepoint and is returned unchanged.
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::sqlite {

// `name` is a fixed identifier chosen by the caller, never outside text.
template <class F>
auto in_savepoint(Connection& conn, std::string_view name, F&& body) -> decltype(body()) {
  const std::string n(name);
  if (auto r = conn.exec("SAVEPOINT " + n); !r) return fail_db(std::move(r));
  auto result = std::forward<F>(body)();
  if (!result) {
    (void)conn.exec("ROLLBACK TO " + n + "; RELEASE " + n);
    return result;
  }
  if (auto c = conn.exec("RELEASE " + n); !c) {
    (void)conn.exec("ROLLBACK TO " + n + "; RELEASE " + n);
    return fail_db(std::move(c));
  }
  return result;
}

// For a group that reads and then writes what it read (a maximum, a count, an existence check):
// the write lock is taken before the first read. A deferred transaction would read under a
// snapshot and then fail at once with "database is locked" when a second writer holds the lock,
// because an upgrade cannot wait; taken first, the lock waits out the busy timeout like any write.
// Outside a transaction: BEGIN IMMEDIATE … COMMIT. Inside a caller's transaction: a savepoint,
// which is only safe while that transaction has not read yet (or already writes); one that has
// only read is refused.
template <class F>
auto in_write_transaction(Connection& conn, std::string_view name, F&& body) -> decltype(body()) {
  if (conn.in_transaction()) {
    if (conn.txn_state() == Connection::TxnState::Read)
      return unexpected(Error(std::string(name) + ": cannot take the write lock inside a transaction that has read"));
    return in_savepoint(conn, name, std::forward<F>(body));
  }
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return fail_db(std::move(r));
  auto result = std::forward<F>(body)();
  if (result) {
    if (auto c = conn.exec("COMMIT"); !c) {
      (void)conn.exec("ROLLBACK");
      return fail_db(std::move(c));
    }
    return result;
  }
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return result;
}

// Runs `body` once per database, recorded by the row `marker` of schema_migrations. Every open may
// come here, so the marker is read first without any lock: once it is there, an open never waits
// on (or fails behind) another connection's write. Otherwise the check, the body and the marker
// are committed together under the write lock, so two connections cannot both run it, and a
// failure leaves neither. Answers whether the body ran now. `marker` is a fixed name.
template <class F>
Res<bool> once_per_database(Connection& conn, std::string_view marker, F&& body) {
  const std::string sql = "SELECT COUNT(*) FROM schema_migrations WHERE name = '" + std::string(marker) + "'";
  auto marked = [&]() -> Res<bool> {
    auto done = query_int64(conn, sql);
    if (!done) return fail_db(std::move(done));
    return done->value_or(0) > 0;
  };
  if (auto m = marked(); m && *m) return false;
  return in_write_transaction(conn, marker, [&]() -> Res<bool> {
    auto m = marked();
    if (!m) return unexpected(std::move(m).error());
    if (*m) return false;
    if (auto r = body(); !r) return unexpected(std::move(r).error());
    if (auto x = execute(conn, "INSERT INTO schema_migrations(name) VALUES (?1)", marker); !x)
      return fail_db(std::move(x));
    return true;
  });
}

}  // namespace app_lib::sqlite
