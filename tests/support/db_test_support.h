#pragma once
// A database key source for tests: a fixed key, with switches for "a key is stored" and "the
// store cannot be read".
#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"
#include "support/test_support.h"

namespace db_test {

inline const std::string kKeyA(64, 'a');
inline const std::string kKeyB = std::string(63, 'b') + "c";

// A key source to pass to the openers (`keys` converts to one). `stored` says whether a key entry
// exists; the first get_or_create sets it, as the keychain does.
class FakeKeys {
 public:
  explicit FakeKeys(std::string key = kKeyA, bool stored = false) : state_(std::make_shared<State>()) {
    state_->key = std::move(key);
    state_->stored = stored;
  }
  void set_stored(bool v) { state_->stored = v; }
  void set_key(std::string k) {
    std::lock_guard l(state_->mu);
    state_->key = std::move(k);
  }
  // has_entry fails as a locked keyring does.
  void set_unreadable(bool v) { state_->unreadable = v; }
  int calls() const { return state_->calls; }

  app_lib::sqlite::KeySource source() const {
    auto s = state_;
    return {[s]() -> app_lib::Res<bool> {
              if (s->unreadable) return app_lib::fail("the keyring holding the item is locked");
              return s->stored.load();
            },
            [s]() -> app_lib::Res<std::string> {
              ++s->calls;
              s->stored = true;
              std::lock_guard l(s->mu);
              return s->key;
            }};
  }
  operator app_lib::sqlite::KeySource() const { return source(); }

 private:
  struct State {
    std::mutex mu;
    std::string key;
    std::atomic<bool> stored{false};
    std::atomic<bool> unreadable{false};
    std::atomic<int> calls{0};
  };
  std::shared_ptr<State> state_;
};

// Sets TZ for a scope and makes the C library take it up.
class TzScope {
 public:
  explicit TzScope(const char* tz) : env_(std::make_unique<test_support::ScopedEnv>("TZ", tz)) { tzset(); }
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
