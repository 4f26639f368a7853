// Memory of the running application: the core process alone and with its children (web
// processes, ocrtool, audiotap). Starts build/bin/orvo on a fresh data folder (needs an X display
// and a session bus, as under scripts/test-session.sh) and reads /proc.
//   BM_AppIdleMemory  once start-up has settled.
//   BM_AppBusyMemory  idle, then 90 s with an xterm in focus whose whole text changes every 0.5 s
//                     (`ls -la /usr/lib | shuf -n 40`), then 30 s after its text stopped changing:
//                     per process, the highest PSS seen while busy and the settled figures, and
//                     the app's CPU while busy. ORVO_BENCH_SMAPS=<dir> keeps each process's
//                     /proc/PID/smaps at each phase there (idle, busy, settled) for a diff.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_figures.h"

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
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(out[i]) + "/task", ec)) {
      std::ifstream f(t.path() / "children");
      pid_t p;
      while (f >> p) out.push_back(p);
    }
  }
  return out;
}

// Starts the app on a fresh data folder, removed at the end. `capturing`: a signed-in user whose
// capture starts at launch (start mode "auto"; the tokens in the old secrets file, which start-up
// moves into the keyring).
struct RunningApp {
  std::string home;
  pid_t pid = -1;

  explicit RunningApp(bool capturing) {
    const fs::path exe = fs::path(ORVO_SOURCE_DIR) / "build" / "bin" / "orvo";
    char tmpl[] = "/tmp/orvo-bench-XXXXXX";
    home = mkdtemp(tmpl);
    if (capturing) {
      const fs::path data = fs::path(home) / ".tallowen";
      fs::create_directories(data);
      std::ofstream(data / "settings.json") << R"({"recording_start":{"mode":"auto"}})";
      std::ofstream(data / "secrets.json") << R"({"access_token":"bench","refresh_token":"bench"})";
    }
    pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      (void)!freopen("/dev/null", "w", stdout);
      execl(exe.c_str(), "orvo", nullptr);
      _exit(127);
    }
  }
  ~RunningApp() {
    kill(pid, SIGTERM);
    int st;
    waitpid(pid, &st, 0);
    fs::remove_all(home);
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
};

bool can_run(benchmark::State& state) {
  if (!std::getenv("DISPLAY") || !fs::exists(fs::path(ORVO_SOURCE_DIR) / "build" / "bin" / "orvo")) {
    state.SkipWithError("needs an X display and build/bin/orvo");
    return false;
  }
  return true;
}

// One process's figures in MiB.
struct Mem {
  double pss = 0, priv = 0, anon = 0;
  void add(const Mem& o) {
    pss += o.pss;
    priv += o.priv;
    anon += o.anon;
  }
  void keep_max(const Mem& o) {
    pss = std::max(pss, o.pss);
    priv = std::max(priv, o.priv);
    anon = std::max(anon, o.anon);
  }
};

Mem mem_of(pid_t p) {
  const std::string rollup = "/proc/" + std::to_string(p) + "/smaps_rollup";
  return {field_kb(rollup, "Pss:") / 1024.0,
          (field_kb(rollup, "Private_Clean:") + field_kb(rollup, "Private_Dirty:")) / 1024.0,
          field_kb(rollup, "Pss_Anon:") / 1024.0};
}

std::string comm_of(pid_t p) {
  std::ifstream f("/proc/" + std::to_string(p) + "/comm");
  std::string c;
  std::getline(f, c);
  return c;
}

// The app's processes by kind: "core" (the app itself), "web", "network", "ocrtool", "audiotap",
// "other"; and "app", all of them.
std::map<std::string, Mem> app_memory(pid_t root) {
  std::map<std::string, Mem> out;
  for (pid_t p : descendants(root)) {
    const std::string c = comm_of(p);
    const std::string kind = p == root                                ? "core"
                             : c.find("WebProc") != std::string::npos ? "web"
                             : c.find("Network") != std::string::npos ? "network"
                             : c == "ocrtool" || c == "audiotap"      ? c
                                                                      : "other";
    const Mem m = mem_of(p);
    out[kind].add(m);
    out["app"].add(m);
  }
  return out;
}

// CPU seconds of the app and its children, live and reaped.
double app_cpu_seconds(pid_t root) {
  const double tick = double(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t p : descendants(root)) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (in >> field) fields.push_back(field);
    if (fields.size() < 15) continue;
    // Fields 14-17 of stat (utime, stime, cutime, cstime) are 11-14 here.
    total += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
    if (p == root) total += (std::atof(fields[13].c_str()) + std::atof(fields[14].c_str())) / tick;
  }
  return total;
}

void keep_smaps(pid_t root, const std::string& phase) {
  const char* dir = std::getenv("ORVO_BENCH_SMAPS");
  if (!dir) return;
  fs::create_directories(dir);
  for (pid_t p : descendants(root)) {
    // Read, not copied: the files of /proc report no size.
    std::ifstream in("/proc/" + std::to_string(p) + "/smaps");
    std::ofstream(fs::path(dir) / (phase + "-" + comm_of(p) + "-" + std::to_string(p) + ".smaps")) << in.rdbuf();
  }
}

void report(benchmark::State& state, const std::string& phase, const std::map<std::string, Mem>& m) {
  for (const auto& [kind, v] : m) {
    std::string key = phase;
    key += '_';
    key += kind;
    state.counters[key + "_pss_MiB"] = v.pss;
    if (kind == "core" || kind == "app") {
      state.counters[key + "_private_MiB"] = v.priv;
      state.counters[key + "_anon_MiB"] = v.anon;
    }
  }
  std::printf("  %-8s", phase.c_str());
  for (const auto& [kind, v] : m)
    std::printf("  %s %.1f (private %.1f, anon %.1f)", kind.c_str(), v.pss, v.priv, v.anon);
  std::printf("  load %.1f\n", bench_proc::load_1m());
  std::fflush(stdout);
}

void BM_AppIdleMemory(benchmark::State& state) {
  if (!can_run(state)) return;
  for (auto _ : state) {
    RunningApp app(false);
    std::this_thread::sleep_for(std::chrono::seconds(15));  // start-up, first page load, first loop ticks
    const std::string self = "/proc/" + std::to_string(app.pid);
    // Private and anonymous pages beside the PSS: the PSS of the shared libraries (WebKit, Mesa,
    // GTK) moves with whoever else maps them on the machine, these do not.
    const Mem core = mem_of(app.pid);
    Mem total;
    for (pid_t p : descendants(app.pid)) total.add(mem_of(p));
    state.counters["core_rss_MiB"] = field_kb(self + "/status", "VmRSS:") / 1024.0;
    state.counters["core_pss_MiB"] = core.pss;
    state.counters["core_private_MiB"] = core.priv;
    state.counters["core_anon_MiB"] = core.anon;
    state.counters["app_total_pss_MiB"] = total.pss;
    state.counters["app_total_private_MiB"] = total.priv;
    state.counters["app_total_anon_MiB"] = total.anon;
  }
}
BENCHMARK(BM_AppIdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

// An xterm titled `title` whose whole text changes every 0.5 s until `stop` exists, then stays.
pid_t start_changing_terminal(const std::string& title, const fs::path& stop) {
  const std::string script = "while [ ! -e '" + stop.string() +
                             "' ]; do clear; ls -la /usr/lib | shuf -n 40; sleep 0.5; done; exec sleep 100000";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("xterm", "xterm", "-title", title.c_str(), "-geometry", "80x24", "-e", "sh", "-c", script.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

void BM_AppBusyMemory(benchmark::State& state) {
  if (!can_run(state)) return;
  constexpr int kBusySeconds = 90, kSettleSeconds = 30;
  for (auto _ : state) {
    RunningApp app(true);
    std::this_thread::sleep_for(std::chrono::seconds(15));
    const auto idle = app_memory(app.pid);
    keep_smaps(app.pid, "idle");
    report(state, "idle", idle);

    const std::string title = "OrvoBusyTerm" + std::to_string(getpid());
    const fs::path stop = fs::path(app.home) / "stop-changing";
    const pid_t term = start_changing_terminal(title, stop);
    const std::string focus = "xdotool search --sync --name " + title + " windowactivate >/dev/null 2>&1";
    if (std::system(focus.c_str()) != 0) {
      kill(term, SIGTERM);
      waitpid(term, nullptr, 0);
      state.SkipWithError("the terminal could not be focused (xdotool)");
      return;
    }
    const double cpu0 = app_cpu_seconds(app.pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::map<std::string, Mem> peak;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kBusySeconds)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (const auto& [kind, m] : app_memory(app.pid)) peak[kind].keep_max(m);
    }
    const double cpu_pct = 100.0 * (app_cpu_seconds(app.pid) - cpu0) / kBusySeconds;
    keep_smaps(app.pid, "busy");
    report(state, "busy_peak", peak);

    std::ofstream(stop).put('\n');
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    const auto settled = app_memory(app.pid);
    keep_smaps(app.pid, "settled");
    report(state, "settled", settled);
    kill(term, SIGTERM);
    waitpid(term, nullptr, 0);
    state.counters["busy_cpu_pct"] = cpu_pct;
    state.counters["load_1m"] = bench_proc::load_1m();
    std::printf("  app CPU while busy %.1f %% of one core\n", cpu_pct);
  }
}
BENCHMARK(BM_AppBusyMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
