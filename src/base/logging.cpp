#include "base/logging.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace app_lib::log {
namespace {

using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;
using SinkList = std::vector<SinkPtr>;

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%l] %n: %v";

spdlog::level::level_enum to_spd(Level l) { return static_cast<spdlog::level::level_enum>(l); }
Level from_spd(spdlog::level::level_enum l) { return static_cast<Level>(l); }

// The log holds application names with times: its folder is the user's alone (0700), and so is
// the file (0600), whether new or left by an earlier version with wider modes.
void make_private(const std::filesystem::path& file) {
  std::error_code ec;
  const auto dir = file.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

// The log file: when a line would take it past the limit, the file is deleted and a new one is
// begun with that line. No older file is kept.
class ReplacingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ReplacingFileSink(std::filesystem::path path, std::size_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {
    make_private(path_);
    file_.open(path_.string(), false);  // appends to an existing file
    size_ = file_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    if (!open_ || (size_ > 0 && size_ + buf.size() > max_bytes_)) {
      file_.close();
      open_ = false;
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      size_ = 0;
      make_private(path_);
      file_.open(path_.string(), true);  // throws on failure; the next line tries again
      open_ = true;
    }
    file_.write(buf);
    file_.flush();
    size_ += buf.size();
  }
  void flush_() override { file_.flush(); }

 private:
  std::filesystem::path path_;
  std::size_t max_bytes_;
  spdlog::details::file_helper file_;
  std::size_t size_ = 0;
  bool open_ = true;
};

// Collects lines for tests.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<Capture::State> state) : state_(std::move(state)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::shared_ptr<Capture::State> state_;
};

SinkPtr make_stdout_sink() {
  auto s = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  s->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern));
  s->set_level(spdlog::level::info);
  return s;
}

// Outputs installed by init (or the default stdout), and attached captures. A line reads an
// immutable snapshot of the combined list; changes swap the snapshot under a mutex.
struct Registry {
  std::mutex mu;
  SinkList outputs{make_stdout_sink()};
  SinkList captures;
  std::shared_ptr<const SinkList> snapshot;
  std::atomic<int> min_level{static_cast<int>(Level::info)};

  Registry() { publish_locked(); }

  void publish_locked() {
    auto all = std::make_shared<SinkList>(outputs);
    all->insert(all->end(), captures.begin(), captures.end());
    int lowest = static_cast<int>(Level::off);
    for (auto& s : *all) lowest = std::min(lowest, static_cast<int>(from_spd(s->level())));
    std::atomic_store(&snapshot, std::shared_ptr<const SinkList>(std::move(all)));
    min_level.store(lowest, std::memory_order_relaxed);
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

}  // namespace

struct Capture::State {
  std::mutex mu;
  std::vector<Line> lines;
};

namespace {
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::lock_guard lk(state_->mu);
  state_->lines.push_back(Line{from_spd(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
                               std::string(msg.payload.data(), msg.payload.size())});
}
}  // namespace

std::filesystem::path default_log_path(const std::filesystem::path& state_home) {
  return state_home / "ORVO.AI" / "logs" / "ORVO.AI.log";
}

Res<void> init(const Options& options) {
  if (options.file.empty()) return fail("no log file given");
  const std::filesystem::path& path = options.file;
  SinkList outputs;
  try {
    auto file = std::make_shared<ReplacingFileSink>(path, options.max_file_bytes);
    file->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern));
    file->set_level(to_spd(options.level));
    outputs.push_back(std::move(file));
  } catch (const std::exception& e) {
    return fail(std::string("cannot open log file ") + path.string() + ": " + e.what());
  }
  if (options.to_stdout) {
    auto out = make_stdout_sink();
    out->set_level(to_spd(options.level));
    outputs.push_back(std::move(out));
  }
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.outputs = std::move(outputs);
  r.publish_locked();
  return {};
}

void reset() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.outputs = {make_stdout_sink()};
  r.publish_locked();
}

bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= registry().min_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  // One line never takes more than a tenth of the log file: a longer one is cut at a character
  // boundary and says how much went.
  std::string cut;
  if (message.size() > kMaxLineBytes) {
    std::size_t end = kMaxLineBytes;
    while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) --end;
    cut = fmt::format("{} … [{} bytes cut]", message.substr(0, end), message.size() - end);
    message = cut;
  }
  auto sinks = std::atomic_load(&registry().snapshot);
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spd(level),
                               spdlog::string_view_t(message.data(), message.size()));
  for (auto& s : *sinks) {
    if (!s->should_log(msg.level)) continue;
    try {
      s->log(msg);
    } catch (...) {
      // A failing output (disk full, closed stdout) must not take the caller down.
    }
  }
}

Capture::Capture(Level min_level) : state_(std::make_shared<State>()) {
  sink_ = std::make_shared<CaptureSink>(state_);
  sink_->set_level(to_spd(min_level));
  auto& r = registry();
  std::lock_guard lk(r.mu);
  r.captures.push_back(sink_);
  r.publish_locked();
}

Capture::~Capture() {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  std::erase(r.captures, sink_);
  r.publish_locked();
}

std::vector<Line> Capture::lines() const {
  std::lock_guard lk(state_->mu);
  return state_->lines;
}

std::vector<Line> Capture::find(Level level, std::string_view needle, std::optional<std::string_view> target) const {
  std::vector<Line> out;
  std::lock_guard lk(state_->mu);
  for (const Line& l : state_->lines) {
    if (l.level != level) continue;
    if (target && l.target != *target) continue;
    if (l.message.find(needle) == std::string::npos) continue;
    out.push_back(l);
  }
  return out;
}

void Capture::clear() {
  std::lock_guard lk(state_->mu);
  state_->lines.clear();
}

}  // namespace app_lib::log
