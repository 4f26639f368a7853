#pragma once
// A cached connection reused across operations while the data folder stays the same (the capture
// path writes a row every few seconds and must not pay an open with its schema pass each time).
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::db_conn_holder {

// Component-wise equality that ignores repeated and trailing separators and "." components
// ("/a/b/", "/a//b" and "/a/./b" name the same folder; ".." is kept as written).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

class DbConnHolder {
 public:
  using Opener = std::function<Res<sqlite::Connection>(const std::filesystem::path&)>;

  explicit DbConnHolder(Opener opener) : opener_(std::move(opener)) {}
  DbConnHolder(const DbConnHolder&) = delete;
  DbConnHolder& operator=(const DbConnHolder&) = delete;

  // Runs `op(conn)` on the connection for `data_dir`, opening it first when the slot is empty or
  // holds another folder (the old connection closes only once the new one is open). `op` returns
  // a Res<T>; an open failure is returned as that Res and leaves the slot as it was. An exception
  // escaping `op` leaves the holder unusable: later calls throw "conn mutex poisoned".
  template <class F>
  auto with_conn(const std::filesystem::path& data_dir, F&& op) -> std::invoke_result_t<F, sqlite::Connection&> {
    std::lock_guard lk(mu_);
    if (poisoned_) throw std::logic_error("conn mutex poisoned");
    if (!slot_ || !same_folder(slot_->first, data_dir)) {
      auto conn = opener_(data_dir);
      if (!conn) return unexpected(std::move(conn).error());
      slot_.emplace(data_dir, std::move(*conn));
    }
    try {
      return std::forward<F>(op)(slot_->second);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // The folder of the cached connection, if any.
  std::optional<std::filesystem::path> cached_dir() const {
    std::lock_guard lk(mu_);
    if (!slot_) return std::nullopt;
    return slot_->first;
  }

 private:
  Opener opener_;
  mutable std::mutex mu_;
  std::optional<std::pair<std::filesystem::path, sqlite::Connection>> slot_;
  bool poisoned_ = false;
};

}  // namespace app_lib::db_conn_holder
