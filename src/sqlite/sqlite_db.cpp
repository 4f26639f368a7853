#include "sqlite/sqlite_db.h"

#include <sqlite3.h>

#include <chrono>
#include <iterator>
#include <thread>

namespace app_lib::sqlite {

void wipe(std::string& s);

namespace {
DbError error_of(sqlite3* db, int rc) {
  DbError e;
  e.code = rc;
  if (db && sqlite3_errcode(db) != SQLITE_OK) {
    e.code = sqlite3_extended_errcode(db);
    e.message = sqlite3_errmsg(db);
  } else {
    e.message = sqlite3_errstr(rc);
  }
  return e;
}
// The engine's own busy wait sleeps whole seconds when built without usleep (our build), so a
// writer released after 20 ms was waited for a second. Same schedule as the engine's, in ms.
int busy_wait(void* limit_ms, int count) {
  const int limit = static_cast<int>(reinterpret_cast<std::intptr_t>(limit_ms));
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  int prior = 0;
  for (int i = 0; i < count && i < kSteps; ++i) prior += kDelays[i];
  if (count > kSteps) prior += (count - kSteps) * kDelays[kSteps - 1];
  int delay = count < kSteps ? kDelays[count] : kDelays[kSteps - 1];
  if (prior + delay > limit) delay = limit - prior;
  if (delay <= 0) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return 1;
}
}  // namespace

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    busy_limit_ = o.busy_limit_;
  }
  return *this;
}

void Connection::close() {
  if (db_) {
    // Statements are owned elsewhere and finalised first; close_v2 defers if any is still alive.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbResult<Connection> Connection::open(const std::filesystem::path& path, std::chrono::milliseconds busy_limit) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError e;
    e.code = rc;
    e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection conn(db, std::chrono::milliseconds(0));
  conn.set_busy_limit(busy_limit);
  return conn;
}

std::chrono::milliseconds Connection::set_busy_limit(std::chrono::milliseconds limit) {
  const auto was = std::exchange(busy_limit_, limit);
  if (db_) sqlite3_busy_handler(db_, busy_wait, reinterpret_cast<void*>(static_cast<std::intptr_t>(limit.count())));
  return was;
}

DbError Connection::last_error() const {
  if (!db_) return DbError{SQLITE_MISUSE, "connection is closed"};
  return DbError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

DbResult<void> Connection::exec(std::string_view sql) {
  if (!db_) return unexpected(DbError{SQLITE_MISUSE, "connection is closed"});
  // sqlite3_exec needs a terminated string.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  wipe(text);  // batches may carry the key pragma
  if (rc != SQLITE_OK) {
    DbError e{sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc)};
    sqlite3_free(msg);
    return unexpected(std::move(e));
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return unexpected(DbError{SQLITE_MISUSE, "connection is closed"});
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return unexpected(error_of(db_, rc));
  }
  return Statement(st, db_);
}

int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }
int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
Connection::TxnState Connection::txn_state() const {
  if (!db_) return TxnState::None;
  switch (sqlite3_txn_state(db_, "main")) {
    case SQLITE_TXN_READ: return TxnState::Read;
    case SQLITE_TXN_WRITE: return TxnState::Write;
    default: return TxnState::None;
  }
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

DbResult<void> Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return unexpected(error_of(db_, rc));
  return {};
}

DbResult<void> Statement::bind(int idx, int64_t v) { return check_bind(sqlite3_bind_int64(stmt_, idx, v)); }
DbResult<void> Statement::bind(int idx, double v) { return check_bind(sqlite3_bind_double(stmt_, idx, v)); }
DbResult<void> Statement::bind(int idx, std::string_view v) {
  return check_bind(sqlite3_bind_text64(stmt_, idx, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
DbResult<void> Statement::bind(int idx, Blob v) {
  return check_bind(sqlite3_bind_blob64(stmt_, idx, v.data ? v.data : "", v.size, SQLITE_TRANSIENT));
}
DbResult<void> Statement::bind(int idx, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, idx)); }

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(error_of(db_, rc));
}

DbResult<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return unexpected(std::move(r).error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }


int Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  return -1;
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Statement::column_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_text(col);
}

std::vector<uint8_t> Statement::column_blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

bool is_not_a_database(const Error& e) {
  const auto* db = e.payload<DbError>();
  return db && (db->code & 0xff) == SQLITE_NOTADB;
}

std::string cipher_page_pragma(int bytes) {
  return bytes > 0 ? "PRAGMA cipher_page_size = " + std::to_string(bytes) + "; " : std::string();
}

std::optional<std::string> raw_key_literal(std::string_view key_hex) {
  if (key_hex.size() != 64) return std::nullopt;
  for (char c : key_hex) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  std::string s;
  s.reserve(70);
  s += "\"x'";
  s += key_hex;
  s += "'\"";
  return s;
}

}  // namespace app_lib::sqlite

#include <openssl/crypto.h>

namespace app_lib::sqlite {

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

InterruptWhen::InterruptWhen(Connection& conn, std::function<bool()> stop, int every_steps)
    : db_(conn.handle()), stop_(std::move(stop)) {
  if (!db_) return;
  sqlite3_progress_handler(
      db_, every_steps, [](void* self) -> int { return static_cast<InterruptWhen*>(self)->stop_() ? 1 : 0; }, this);
}

InterruptWhen::~InterruptWhen() {
  if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

DbResult<void> keyed_batch(Connection& conn, std::string_view key_hex, std::string_view tail) {
  auto lit = raw_key_literal(key_hex);
  if (!lit) return unexpected(DbError{SQLITE_MISUSE, "database key is not 64 hexadecimal digits"});
  std::string batch;
  batch.reserve(160 + tail.size());
  batch += "PRAGMA cipher_compatibility = 4; PRAGMA key = ";
  batch += *lit;
  batch += "; PRAGMA cipher_memory_security = ON; ";
  batch += tail;
  auto r = conn.exec(batch);
  wipe(batch);
  wipe(*lit);
  return r;
}

}  // namespace app_lib::sqlite
