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

// A field of /proc/<pid>/<file> in kB; pid 0 is this process; -1 when unread.
inline long proc_field_kb(const char* file, const std::string& name, pid_t pid) {
  std::ifstream in((pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self")) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
inline long status_kb(const std::string& name, pid_t pid = 0) { return proc_field_kb("status", name, pid); }

// A field of /proc/<pid>/smaps_rollup in kB ("Pss", "Pss_Anon", "Private_Dirty").
inline long rollup_kb(const std::string& name, pid_t pid = 0) { return proc_field_kb("smaps_rollup", name, pid); }

// Proportional set size in kB (shared pages split among their users); -1 when unread.
inline long pss_kb(pid_t pid = 0) { return rollup_kb("Pss", pid); }

// Pages no other process maps, in kB: what the process itself costs whoever else runs; -1 when
// unread.
inline long private_kb(pid_t pid = 0) {
  const long clean = rollup_kb("Private_Clean", pid), dirty = rollup_kb("Private_Dirty", pid);
  return clean < 0 || dirty < 0 ? -1 : clean + dirty;
}

// Resets this process's peak resident size (VmHWM) to its current size.
inline bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return bool(out.flush());
}

}  // namespace bench_proc
