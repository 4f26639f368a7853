#pragma once
// A database key source for tests: a fixed key, with a switch for "a key is stored".
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "db_key_source.h"
#include "sqlite/sqlite_db.h"
#include "support/test_support.h"

namespace db_test {

inline const std::string kKeyA(64, 'a');
inline const std::string kKeyB = std::string(63, 'b') + "c";

// Installs a key source for the test's scope. `stored` says whether a key entry exists; the
// first get_or_create sets it, as the keychain does.
class FakeKeys {
 public:
  explicit FakeKeys(std::string key = kKeyA, bool stored = false)
      : state_(std::make_shared<State>()) {
    state_->key = std::move(key);
    state_->stored = stored;
    auto s = state_;
    scope_ = std::make_unique<app_lib::db_key::ScopedKeySource>(app_lib::db_key::KeySource{
        [s] { return s->stored.load(); },
        [s]() -> app_lib::Res<std::string> {
          ++s->calls;
          s->stored = true;
          return s->key;
        }});
  }
  void set_stored(bool v) { state_->stored = v; }
  void set_key(std::string k) { state_->key = std::move(k); }
  int calls() const { return state_->calls; }

 private:
  struct State {
    std::string key;
    std::atomic<bool> stored{false};
    std::atomic<int> calls{0};
  };
  std::shared_ptr<State> state_;
  std::unique_ptr<app_lib::db_key::ScopedKeySource> scope_;
};

// Sets TZ for a scope and makes the C library take it up.
class TzScope {
 public:
  explicit TzScope(const char* tz) : env_(std::make_unique<test_support::ScopedEnv>("TZ", tz)) {
    tzset();
  }
  ~TzScope() {
    env_.reset();
    tzset();
  }

 private:
  std::unique_ptr<test_support::ScopedEnv> env_;
};

// A keyless connection (plain files, or probing an encrypted one).
inline app_lib::sqlite::Connection open_plain(const std::filesystem::path& p) {
  auto c = app_lib::sqlite::Connection::open(p);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

inline void exec_or_throw(app_lib::sqlite::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
}

inline int64_t scalar(app_lib::sqlite::Connection& c, const std::string& sql) {
  auto v = app_lib::sqlite::query_int64(c, sql);
  if (!v) throw std::runtime_error(v.error().message + " in: " + sql);
  return v->value_or(-1);
}

inline bool file_has_plain_header(const std::filesystem::path& p) {
  std::string head = test_support::read_file(p).substr(0, 16);
  return head == std::string(app_lib::sqlite::kPlainHeader);
}

}  // namespace db_test
