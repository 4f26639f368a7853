#pragma once
// Thin RAII layer over the SQLCipher C API: one owner per connection and per prepared statement,
// values always bound as parameters, engine failures returned as values with the engine's text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace app_lib::sqlite {

// A failure reported by the engine: its (extended) result code and its message text.
struct DbError {
  int code = 0;
  std::string message;
};

template <class T>
using DbResult = Result<T, DbError>;

// Bindable values. std::nullopt / nullptr bind NULL.
struct Blob {
  const void* data = nullptr;
  std::size_t size = 0;
};

class Statement;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), busy_limit_(o.busy_limit_) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Read-write, created when missing, URI names allowed, no per-connection mutex, extended codes,
  // a busy wait of up to `busy_limit` in millisecond steps. `PRAGMA busy_timeout` would replace
  // that wait with the engine's, which sleeps whole seconds here: do not use it.
  static DbResult<Connection> open(const std::filesystem::path& path,
                                   std::chrono::milliseconds busy_limit = std::chrono::milliseconds(5000));

  // Runs a batch of statements that take no parameters (schema text, pragma batches).
  DbResult<void> exec(std::string_view sql);
  DbResult<Statement> prepare(std::string_view sql);

  // Replaces the busy wait given at open (0: a lock held elsewhere fails at once); answers the
  // one it replaced.
  std::chrono::milliseconds set_busy_limit(std::chrono::milliseconds limit);

  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // Inside an explicit transaction (BEGIN or a savepoint), and what it holds of the main database.
  enum class TxnState { None, Read, Write };
  bool in_transaction() const;
  TxnState txn_state() const;
  bool valid() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  void close();

  // The engine's last error on this connection.
  DbError last_error() const;

 private:
  Connection(sqlite3* db, std::chrono::milliseconds busy_limit) : db_(db), busy_limit_(busy_limit) {}
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_limit_{0};
};

// While it lives, the connection asks `stop` every `every_steps` virtual-machine steps whether to
// give up; a true answer ends the running statement with SQLITE_INTERRUPT ("interrupted"). One per
// connection at a time.
class InterruptWhen {
 public:
  InterruptWhen(Connection& conn, std::function<bool()> stop, int every_steps = 1000);
  ~InterruptWhen();
  InterruptWhen(const InterruptWhen&) = delete;
  InterruptWhen& operator=(const InterruptWhen&) = delete;

 private:
  sqlite3* db_;
  std::function<bool()> stop_;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in the SQL text (?1, ?2, ...).
  DbResult<void> bind(int idx, int64_t v);
  DbResult<void> bind(int idx, int v) { return bind(idx, static_cast<int64_t>(v)); }
  DbResult<void> bind(int idx, double v);
  DbResult<void> bind(int idx, std::string_view v);
  DbResult<void> bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  DbResult<void> bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  DbResult<void> bind(int idx, Blob v);
  DbResult<void> bind(int idx, std::nullptr_t);
  template <class T>
  DbResult<void> bind(int idx, const std::optional<T>& v) {
    if (!v) return bind(idx, nullptr);
    return bind(idx, *v);
  }

  // Binds every argument in order, from ?1; the count must match the statement's parameters.
  template <class... Args>
  DbResult<void> bind_all(const Args&... args) {
    if (parameter_count() != static_cast<int>(sizeof...(Args)))
      return unexpected(DbError{21 /* SQLITE_MISUSE */, "parameter count mismatch"});
    DbResult<void> r;
    int i = 0;
    ((r = r ? bind(++i, args) : std::move(r)), ...);
    return r;
  }

  // True when a row is ready, false when done.
  DbResult<bool> step();
  // Steps to the end (for statements without rows).
  DbResult<void> run();
  void reset();

  int parameter_count() const;
  // Index of a result column by name, or -1.
  int column_index(std::string_view name) const;
  bool is_null(int col) const;
  int column_type(int col) const;
  int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  std::optional<std::string> column_opt_text(int col) const;
  std::vector<uint8_t> column_blob(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
  DbResult<void> check_bind(int rc);
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Prepares, binds and steps a statement that returns no rows.
template <class... Args>
DbResult<void> execute(Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return unexpected(std::move(st).error());
  if (auto b = st->bind_all(args...); !b) return b;
  return st->run();
}

// First column of the first row as an integer; NULL or no row gives nullopt.
template <class... Args>
DbResult<std::optional<int64_t>> query_int64(Connection& c, std::string_view sql, const Args&... args) {
  auto st = c.prepare(sql);
  if (!st) return unexpected(std::move(st).error());
  if (auto b = st->bind_all(args...); !b) return unexpected(std::move(b).error());
  auto row = st->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row || st->is_null(0)) return std::optional<int64_t>{};
  return std::optional<int64_t>{st->column_int64(0)};
}

// "x'<hex>'" inside double quotes: SQLCipher's raw-key form of a pragma value. The caller's key
// text is checked to be exactly 64 hexadecimal digits, so nothing else can reach the SQL text.
std::optional<std::string> raw_key_literal(std::string_view key_hex);

// The engine could not read the file as a database: not one at all, or encrypted under another
// key or other cipher settings (such as its page size).
bool is_not_a_database(const Error& e);

// "PRAGMA cipher_page_size = N; " for an encrypted file of pages of `bytes` (before its first
// read); empty for 0, SQLCipher's default of 4 KiB.
std::string cipher_page_pragma(int bytes);

// The engine's failure as an application error: the engine's text, with the DbError as payload.
inline Error to_error(DbError e) {
  std::string msg = e.message;
  return Error(std::move(e), std::move(msg));
}
template <class T>
Unexpected<Error> fail_db(DbResult<T>&& r) {
  return Unexpected<Error>{to_error(std::move(r).error())};
}

// Steps every row of `st` through `map` (a function from the statement to Res<T>), failing on
// the first engine error or mapping error.
template <class T, class Map>
Res<std::vector<T>> collect_rows(Statement& st, Map map) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) return fail_db(std::move(row));
    if (!*row) break;
    Res<T> v = map(st);
    if (!v) return unexpected(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

// Plain files start with this header; encrypted ones look random from the first byte.
inline constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};

}  // namespace app_lib::sqlite

namespace app_lib::sqlite {

// Runs "PRAGMA cipher_compatibility = 4;", the raw-key pragma, "PRAGMA cipher_memory_security = ON;"
// and then `tail` as one batch. The key must be 64 hex digits; the batch text is wiped afterwards.
DbResult<void> keyed_batch(Connection& conn, std::string_view key_hex, std::string_view tail);

// Overwrites a secret held in a string.
void wipe(std::string& s);

}  // namespace app_lib::sqlite
