// What the benchmarks read of a process beside their timings: the load average printed with
// each figure, and memory from /proc (the peak is reset through clear_refs, so a run reads its own).
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench_proc {

inline double load_1m() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  return load[0];
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); pid 0 is this process; -1 when unread.
inline long status_kb(const std::string& name, pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// Proportional set size in kB from /proc/<pid>/smaps_rollup (shared pages split among their users);
// -1 when unread.
inline long pss_kb(pid_t pid = 0) {
  std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/smaps_rollup" : std::string("/proc/self/smaps_rollup"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return -1;
}

// Resets this process's peak resident size (VmHWM) to its current size.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return bool(out.flush());
}

}  // namespace bench_proc
