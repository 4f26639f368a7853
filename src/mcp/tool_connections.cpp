#include "mcp/tool_connections.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "analytics/db/analytics_db.h"
#include "records/db_conn_holder.h"

namespace app_lib::mcp_server {

namespace {

ToolConnections::Taken::FileId file_id(const std::filesystem::path& data_dir) {
  struct stat st {};
  if (::stat((data_dir / "analytics.db").c_str(), &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace

ToolConnections::Options ToolConnections::default_options() {
  Options o;
  o.max_idle = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
  return o;
}

ToolConnections::ToolConnections(Options options) : options_(options) {}

ToolConnections::~ToolConnections() {
  std::vector<Idle> closing;
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    closing.swap(idle_);
  }
  wake_.notify_all();
  if (closer_.joinable()) closer_.join();
}

Res<ToolConnections::Taken> ToolConnections::take(const std::filesystem::path& data_dir,
                                                  const sqlite::KeySource& keys) {
  const Taken::FileId now = file_id(data_dir);
  std::vector<Idle> stale;
  {
    std::lock_guard lk(mu_);
    // The most recently used first: its pages are the likeliest still in its cache.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (!db_conn_holder::same_folder(it->taken.data_dir, data_dir)) continue;
      if (now.ino != 0 && it->taken.file == now) {
        Taken found = std::move(it->taken);
        idle_.erase(std::next(it).base());
        return found;
      }
    }
    // Connections to a file that is no longer there (or no longer that file) go.
    auto moved = std::stable_partition(idle_.begin(), idle_.end(), [&](const Idle& i) {
      return !db_conn_holder::same_folder(i.taken.data_dir, data_dir);
    });
    std::move(moved, idle_.end(), std::back_inserter(stale));
    idle_.erase(moved, idle_.end());
  }
  auto conn = analytics_db::open_db(data_dir, keys);
  if (!conn) return unexpected(std::move(conn).error());
  return Taken{std::move(*conn), data_dir, file_id(data_dir)};
}

void ToolConnections::give_back(Taken taken) {
  if (taken.conn.in_transaction() || taken.file.ino == 0) return;
  std::vector<Idle> closing;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    idle_.push_back({std::move(taken), std::chrono::steady_clock::now()});
    if (idle_.size() > options_.max_idle) {
      closing.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
    if (!closer_.joinable()) closer_ = std::thread([this] { close_expired(); });
  }
  wake_.notify_all();
}

std::size_t ToolConnections::idle() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

void ToolConnections::close_expired() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    if (idle_.empty()) {
      wake_.wait(lk);
      continue;
    }
    const auto due = idle_.front().since + options_.idle_close;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lk, due);
      continue;
    }
    std::vector<Idle> closing;
    const auto now = std::chrono::steady_clock::now();
    while (!idle_.empty() && idle_.front().since + options_.idle_close <= now) {
      closing.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
    }
    lk.unlock();
    closing.clear();  // closed outside the lock: the last close of a file checkpoints its log
    lk.lock();
  }
}

}  // namespace app_lib::mcp_server
