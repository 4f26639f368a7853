// Idle memory of the running application: the core process alone and with its web processes.
// Starts build/bin/orvo on a fresh data folder (needs an X display and a session bus, as under
// scripts/test-session.sh), waits for start-up to settle, then reads /proc.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

long field_kb(const std::string& file, const std::string& key) {
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task")) {
      std::ifstream f(t.path() / "children");
      pid_t p;
      while (f >> p) out.push_back(p);
    }
  }
  return out;
}

void BM_AppIdleMemory(benchmark::State& state) {
  const fs::path exe = fs::path(ORVO_SOURCE_DIR) / "build" / "bin" / "orvo";
  if (!std::getenv("DISPLAY") || !fs::exists(exe)) {
    state.SkipWithError("needs an X display and build/bin/orvo");
    return;
  }
  for (auto _ : state) {
    char tmpl[] = "/tmp/orvo-bench-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      (void)!freopen("/dev/null", "w", stdout);
      execl(exe.c_str(), "orvo", nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(15));  // start-up, first page load, first loop ticks
    const std::string self = "/proc/" + std::to_string(pid);
    const double core_rss = field_kb(self + "/status", "VmRSS:") / 1024.0;
    const double core_pss = field_kb(self + "/smaps_rollup", "Pss:") / 1024.0;
    // Private and anonymous pages beside the PSS: the PSS of the shared libraries (WebKit, Mesa,
    // GTK) moves with whoever else maps them on the machine, these do not.
    auto private_kb = [](const std::string& rollup) {
      return field_kb(rollup, "Private_Clean:") + field_kb(rollup, "Private_Dirty:");
    };
    double total_pss = 0, total_private = 0, total_anon = 0;
    for (pid_t p : descendants(pid)) {
      const std::string rollup = "/proc/" + std::to_string(p) + "/smaps_rollup";
      total_pss += field_kb(rollup, "Pss:");
      total_private += private_kb(rollup);
      total_anon += field_kb(rollup, "Pss_Anon:");
    }
    state.counters["core_rss_MiB"] = core_rss;
    state.counters["core_pss_MiB"] = core_pss;
    state.counters["core_private_MiB"] = private_kb(self + "/smaps_rollup") / 1024.0;
    state.counters["core_anon_MiB"] = field_kb(self + "/smaps_rollup", "Pss_Anon:") / 1024.0;
    state.counters["app_total_pss_MiB"] = total_pss / 1024.0;
    state.counters["app_total_private_MiB"] = total_private / 1024.0;
    state.counters["app_total_anon_MiB"] = total_anon / 1024.0;
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    fs::remove_all(home);
  }
}
BENCHMARK(BM_AppIdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
