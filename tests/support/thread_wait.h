#pragma once
// Waiting until another thread has blocked (on a lock, a condition variable, a pipe): tests use it
// instead of sleeping and hoping the other thread got that far.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

inline pid_t current_tid() { return ::gettid(); }

// True once the thread sleeps in the kernel; false when it did not within `limit` (or has ended).
inline bool wait_until_blocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line)) return false;
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'S' || line[close + 2] == 'D'))
      return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace test_support
