#pragma once
// Application logging on spdlog.
//
// Every line has a level and a target, the component path ("app_lib::records_db"); the message
// begins with a bracketed tag that the caller writes itself ("[records_db] opened ...").
//
//   app_lib::log::info("app_lib::records_db", "[records_db] opened {}", path);
//
// Usable before `init` (lines then go to standard output at level info). `init` installs the two
// outputs in order: the log file (replaced by a fresh one when a write would take it past
// 40,000 bytes; no older file is kept) and standard output, both filtered at info. The log folder
// is made 0700 and the file 0600: lines name applications with times.
// Tests attach a `Capture` to collect lines and assert on them. All of it is thread safe.
#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace spdlog::sinks {
class sink;
}

namespace app_lib::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 6 };

inline constexpr std::size_t kMaxLogFileBytes = 40000;
// Longer messages are cut to this many bytes (at a character boundary) with a note of the rest.
inline constexpr std::size_t kMaxLineBytes = 4096;

// The application's log file under the user's state folder (platform::Paths::state_home):
// <state_home>/ORVO.AI/logs/ORVO.AI.log
std::filesystem::path default_log_path(const std::filesystem::path& state_home);

struct Options {
  std::filesystem::path file;  // required; usually default_log_path(paths.state_home())
  std::size_t max_file_bytes = kMaxLogFileBytes;
  bool to_stdout = true;
  Level level = Level::info;
};

// Replaces the outputs with the log file then standard output. Fails when the log file cannot be
// created or opened; the previous outputs are then kept.
Res<void> init(const Options& options = {});

// Back to the state before `init`: standard output only, at info (for tests).
void reset();

// True when some output would take a line of this level (cheap; use it to skip costly messages).
bool enabled(Level level) noexcept;

// Writes one finished line.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::vformat(f, fmt::make_format_args(args...)));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::trace, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::info, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::error, target, f, std::forward<A>(args)...);
}

// One collected line.
struct Line {
  Level level;
  std::string target;
  std::string message;
};

// Collects every line (all levels, by default) while it lives. For tests.
class Capture {
 public:
  explicit Capture(Level min_level = Level::trace);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // Lines of this level whose message contains `needle` (and whose target equals `target`
  // when one is given).
  std::vector<Line> find(Level level, std::string_view needle,
                         std::optional<std::string_view> target = std::nullopt) const;
  bool contains(Level level, std::string_view needle, std::optional<std::string_view> target = std::nullopt) const {
    return !find(level, needle, target).empty();
  }
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace app_lib::log
