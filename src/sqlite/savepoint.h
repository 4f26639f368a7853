#pragma once
// All-or-nothing for a group of statements, inside or outside a caller's transaction: a savepoint
// nests in an open transaction and starts one when there is none; an immediate transaction holds
// the write lock from its first read.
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

// One write transaction around `body`, begun IMMEDIATE so that the write lock is held from the
// first read on (what the body reads cannot change before it writes). Committed when the body
// succeeds; its failure, or a failed commit, rolls everything back and is returned.
template <class F>
auto in_immediate_transaction(Connection& conn, F&& body) -> decltype(body()) {
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return fail_db(std::move(r));
  auto result = std::forward<F>(body)();
  if (result) {
    if (auto c = conn.exec("COMMIT"); c) return result;
    else result = fail_db(std::move(c));
  }
  (void)conn.exec("ROLLBACK");
  return result;
}

}  // namespace app_lib::sqlite
