#pragma once
// analytics.db connections kept between the tool calls of one MCP server run: opening one (key,
// pragmas, schema check) cost several times a tool's own query. A call takes an idle connection of
// its data folder or opens one, and gives it back when it ends; at most `max_idle` wait, and one
// that waited `idle_close` is closed by the pool's own thread, so an idle server holds none.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sqlite/key_source.h"
#include "sqlite/sqlite_db.h"

namespace app_lib::mcp_server {

class ToolConnections {
 public:
  struct Options {
    std::size_t max_idle = 8;
    std::chrono::milliseconds idle_close{30'000};
  };
  // One connection per core can wait, between 4 and 16.
  static Options default_options();

  explicit ToolConnections(Options options = default_options());
  ~ToolConnections();
  ToolConnections(const ToolConnections&) = delete;
  ToolConnections& operator=(const ToolConnections&) = delete;

  // A connection that was not given back is simply closed by its holder.
  struct Taken {
    sqlite::Connection conn;
    std::filesystem::path data_dir;
    struct FileId {
      unsigned long long dev = 0, ino = 0;
      bool operator==(const FileId&) const = default;
    } file;
  };
  // An idle connection to data_dir's analytics.db when the file is still the one it was opened
  // on (a file deleted or put in its place gets a fresh open), else analytics_db::open_db's.
  Res<Taken> take(const std::filesystem::path& data_dir, const sqlite::KeySource& keys);
  // Back to the idle ones, unless it is inside a transaction (closed then, never reused half-way).
  void give_back(Taken taken);

  std::size_t idle() const;

 private:
  struct Idle {
    Taken taken;
    std::chrono::steady_clock::time_point since;
  };
  void close_expired();

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Idle> idle_;  // oldest first
  bool stopping_ = false;
  std::thread closer_;  // started with the first connection given back
};

}  // namespace app_lib::mcp_server
