#pragma once
// Small helpers shared by the tests: a temporary folder that removes itself, and an environment
// variable set for one scope (tests point HOME at a temporary folder so nothing touches the user's).
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace test_support {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// A test of ctest's "unit" lane (tests/CMakeLists.txt) runs without the desktop session; one that
// reaches for the display or the session's sound server belongs among the desktop tests listed there.
inline void needs_the_desktop() {
  if (const char* lane = std::getenv("ORVO_TEST_LANE"); lane && std::string_view(lane) == "unit")
    throw std::logic_error("this test needs the desktop session: add it to ORVO_DESKTOP_TESTS in tests/CMakeLists.txt");
}

// True when a desktop session (X display) is available; tests that need one skip otherwise.
inline bool have_display() {
  needs_the_desktop();
  return std::getenv("DISPLAY") != nullptr;
}

// What a shell command prints on its standard output (the X tools the desktop tests ask:
// xdotool, xprop, xwininfo); empty when it cannot start.
inline std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Exclusive use of the test session's X display. CTest runs test processes in parallel on one
// display, and tests that focus windows or blank the screen would otherwise steal focus from each
// other. Held for the whole test; released when the lock goes away.
class DisplayLock {
 public:
  explicit DisplayLock(int fd) : fd_(fd) {}
  ~DisplayLock() {
    if (fd_ >= 0) close(fd_);
  }
  DisplayLock(DisplayLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;
  DisplayLock& operator=(DisplayLock&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }

 private:
  int fd_;
};

// Waits for the display and holds it; nothing when there is no display (the caller skips).
inline std::optional<DisplayLock> lock_display() {
  needs_the_desktop();
  const char* display = std::getenv("DISPLAY");
  if (!display) return std::nullopt;
  std::string name = "/tmp/orvo-test-display-";
  for (const char* c = display; *c; ++c) name += (std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + name);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      throw std::runtime_error("cannot lock " + name);
    }
  }
  return DisplayLock(fd);
}

// Polls `done` every 10 ms (from the calling thread) until it holds or `limit` passes; answers
// whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace test_support
