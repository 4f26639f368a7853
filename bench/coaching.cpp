// The coaching agent and the day's picture on a year of analysed days (365 days of 80 blocks,
// 15 clusters and 10 anchored hours each, in an encrypted analytics.db). Targets (with 8 cores or
// more; with fewer the figures are reported only):
//   BM_CoachingTools   every tool at most 20 ms at p99 (compare_to_baseline over 365 days);
//   BM_CoachingAgent   a 10-iteration run against a model endpoint in another process that answers
//                      at once costs at most 300 ms of this process's CPU time (getrusage); the
//                      bytes sent to the model per run are reported;
//   BM_StoreDailyImage storing a 4 MB picture (JSON and Base64 decode of the status reply, file,
//                      blob upsert) at most 150 ms, peak RSS growth at most 3 x the picture.
//
//   build/bench_coaching
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proc_figures.h"
#include "analytics/daily_image/daily_image.h"
#include "analysed_year.h"
#include "analytics/db/analytics_db.h"
#include "analytics/llm/config.h"
#include "analytics/phase25/coaching.h"
#include "analytics/phase25/tools.h"
#include "base/base64.h"
#include "base/local_time.h"
#include "json/json.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
namespace p25 = app_lib::analytics::phase25;
namespace tools = app_lib::analytics::phase25::tools;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const std::string kKey(64, '7');
const sqlite::KeySource kKeys{[]() -> Res<bool> { return true; }, []() -> Res<std::string> { return kKey; }};
using bench_year::date_of;
using bench_year::kDays;
using bench_year::kLastDate;
[[maybe_unused]] const bool kUtc = (bench_year::utc(), true);

bool targets_apply() { return std::thread::hardware_concurrency() >= 8; }

using bench_proc::load_1m;
using bench_proc::status_kb;

// The year of analysed days, seeded once per process.
const fs::path& year_dir() {
  static test_support::TempDir dir;
  static const bool built = (bench_year::seed(dir.path(), kKeys), true);
  (void)built;
  return dir.path();
}

struct ToolCall {
  const char* name;
  const char* args;
};
const ToolCall kTools[] = {
    {"get_day_summary", "{}"},
    {"get_deep_work_analysis", "{}"},
    {"get_distraction_timeline", "{}"},
    {"get_productivity_by_hour", "{}"},
    {"get_cluster_detail", R"({"cluster_id":3})"},
    {"get_hour_anchors", R"({"hour":10})"},
    {"get_goal_progress", R"({"goal_id":"g1","goal_label":"Finish the quarterly budget report"})"},
    {"compare_to_baseline", R"({"metric":"switches_per_hour","days":365})"},
    {"compare_to_baseline", R"({"metric":"deep_work_min","days":30})"},
};

void BM_CoachingTools(benchmark::State& state) {
  auto c = analytics_db::open_db(year_dir(), kKeys);
  if (!c) return state.SkipWithError(c.error().to_string().c_str());
  std::mt19937 rng(5);
  double worst_p99 = 0;
  for (auto _ : state) {
    for (const auto& t : kTools) {
      const auto args = *json::parse_value(t.args);
      std::vector<double> ms;
      for (int i = 0; i < 200; ++i) {
        // cluster 3 lives on the first day; elsewhere its answer is "not found", as cheap as a hit.
        const std::string date = date_of(int(rng() % kDays));
        const auto t0 = Steady::now();
        auto v = tools::dispatch_tool(*c, date, t.name, args);
        benchmark::DoNotOptimize(v);
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      }
      std::sort(ms.begin(), ms.end());
      const double p99 = ms[(ms.size() * 99 + 99) / 100 - 1];
      worst_p99 = std::max(worst_p99, p99);
      fmt::print("  {:<26} {:<70} p50 {:6.2f} ms  p99 {:6.2f} ms\n", t.name, t.args, ms[ms.size() / 2], p99);
    }
  }
  state.counters["worst_p99_ms"] = worst_p99;
  state.counters["target_p99_ms"] = 20;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
  fmt::print("tools: worst p99 {:.2f} ms (target 20); load average {:.2f}\n", worst_p99, load_1m());
}

// What the endpoint process saw, in memory shared with it.
struct Seen {
  std::atomic<std::int64_t> calls{0};
  std::atomic<std::int64_t> bytes{0};
};

// The ten tool picks of one run: each tool once (a repeated tool is skipped), hours three times.
const char* const kPicks[10] = {
    R"({"tool_name":"get_day_summary","args":{},"ready_for_final":false})",
    R"({"tool_name":"get_deep_work_analysis","args":{},"ready_for_final":false})",
    R"({"tool_name":"get_distraction_timeline","args":{},"ready_for_final":false})",
    R"({"tool_name":"get_productivity_by_hour","args":{},"ready_for_final":false})",
    R"({"tool_name":"get_hour_anchors","args":{"hour":10},"ready_for_final":false})",
    R"({"tool_name":"get_hour_anchors","args":{"hour":14},"ready_for_final":false})",
    R"({"tool_name":"get_goal_progress","args":{"goal_id":"g1","goal_label":"Quarterly budget report"},"ready_for_final":false})",
    R"({"tool_name":"compare_to_baseline","args":{"metric":"switches_per_hour","days":30},"ready_for_final":false})",
    R"({"tool_name":"get_hour_anchors","args":{"hour":16},"ready_for_final":false})",
    R"({"tool_name":"get_cluster_detail","args":{"cluster_id":5466},"ready_for_final":false})",
};

// The model endpoint in a child process: answers every call at once, by its system prompt, and
// counts what it received. It ends when the parent closes `stop_fd` (or dies).
[[noreturn]] void serve(int port_fd, int stop_fd, Seen* seen) {
  {
    test_support::FakeBackend llm;
    std::atomic<int> actions{0};
    llm.set_responder("/chat/completions", [&](const test_support::Received& r) {
      seen->calls.fetch_add(1);
      seen->bytes.fetch_add(std::int64_t(r.body.size()));
      std::string reply = "## Day recap\nYou switched often between 9:00 and 11:00; protect one morning block.";
      auto body = json::parse_value(r.body);
      const json::Value* msgs = body ? body->find("messages") : nullptr;
      const std::string system = msgs && msgs->is_array() && !msgs->get_array().empty()
                                     ? msgs->get_array()[0].find("content")->get_string()
                                     : "";
      if (system == p25::kReasoningPrompt)
        reply = R"({"reasoning":"Look at the next piece of the day.","assessment_structure":)"
                R"(["overall_productivity","deep_work","distractions","goal_progress"],"newly_covered":[]})";
      else if (system == p25::kActionPrompt)
        reply = kPicks[actions.fetch_add(1) % 10];
      return test_support::Answer::json(200, test_support::replies::chat_completion(reply));
    });
    const int port = llm.port();
    if (write(port_fd, &port, sizeof port) != sizeof port) _exit(1);
    char b;
    while (read(stop_fd, &b, 1) > 0) {
    }
  }
  _exit(0);
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void BM_CoachingAgent(benchmark::State& state) {
  const fs::path& data_dir = year_dir();
  // Shared with the child before it exists; the child is forked while this process has one thread.
  void* mem = mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return state.SkipWithError("mmap");
  Seen* seen = new (mem) Seen;
  int port_pipe[2], stop_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return state.SkipWithError("pipe");
  const pid_t child = fork();
  if (child < 0) return state.SkipWithError("fork");
  if (child == 0) {
    close(port_pipe[0]);
    close(stop_pipe[1]);
    serve(port_pipe[1], stop_pipe[0], seen);
  }
  close(port_pipe[1]);
  close(stop_pipe[0]);
  struct Reap {
    int stop_fd;
    pid_t pid;
    ~Reap() {
      close(stop_fd);
      waitpid(pid, nullptr, 0);
    }
  } reap{stop_pipe[1], child};
  int port = 0;
  const bool got = read(port_pipe[0], &port, sizeof port) == sizeof port;
  close(port_pipe[0]);
  if (!got) return state.SkipWithError("the endpoint process did not start");

  test_support::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  namespace cfg = analytics::llm::config;
  setenv(std::string(cfg::kEnvKey).c_str(), "k", 1);
  setenv(std::string(cfg::kEnvUrl).c_str(), fmt::format("http://127.0.0.1:{}", port).c_str(), 1);
  setenv(std::string(cfg::kEnvModel).c_str(), "m", 1);
  test_support::TestKeychain keychain;
  p25::Deps deps;
  deps.data_dir = data_dir;
  deps.keys = &kKeys;
  deps.llm.secrets = &keychain.deps;

  // One run first: connections, statements and the day's texts warm.
  if (auto r = p25::run(deps, kLastDate); !r) return state.SkipWithError(r.error().to_string().c_str());
  std::vector<double> cpu, wall;
  std::int64_t calls = 0, bytes = 0;
  for (auto _ : state) {
    const std::int64_t calls0 = seen->calls.load(), bytes0 = seen->bytes.load();
    const double c0 = cpu_ms();
    const auto t0 = Steady::now();
    auto r = p25::run(deps, kLastDate);
    wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    cpu.push_back(cpu_ms() - c0);
    if (!r) return state.SkipWithError(r.error().to_string().c_str());
    calls = seen->calls.load() - calls0;
    bytes = seen->bytes.load() - bytes0;
  }
  std::sort(cpu.begin(), cpu.end());
  const double worst = cpu.back(), median = cpu[cpu.size() / 2];
  state.counters["cpu_ms_median"] = median;
  state.counters["cpu_ms_max"] = worst;
  state.counters["target_cpu_ms"] = 300;
  state.counters["model_calls_per_run"] = double(calls);
  state.counters["bytes_to_model_per_run"] = double(bytes);
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
  fmt::print(
      "agent: CPU median {:.1f} ms, max {:.1f} ms (target 300), wall median {:.1f} ms; {} model calls, "
      "{} bytes sent per run; load average {:.2f}\n",
      median, worst, wall[wall.size() / 2], calls, bytes, load_1m());
}

void BM_StoreDailyImage(benchmark::State& state) {
  constexpr std::size_t kBytes = 4 << 20;
  test_support::TempDir dir;
  daily_image::Deps deps;
  deps.data_dir = dir.path();
  deps.keys = &kKeys;
  {
    auto c = analytics_db::open_db(dir.path(), kKeys);  // schema made outside the measure
    if (!c) return state.SkipWithError(c.error().to_string().c_str());
  }
  std::vector<std::uint8_t> png(kBytes);
  std::mt19937 rng(3);
  for (auto& b : png) b = std::uint8_t(rng());
  // The status reply as it arrives: held before the store starts.
  const std::string reply = R"({"status":"done","png_b64":")" + base64_encode(png) + "\"}";
  png.clear();
  png.shrink_to_fit();

  std::vector<double> ms;
  long worst_growth_kb = 0;
  int day = 0;
  for (auto _ : state) {
    const std::string date = date_of(day++ % 28);
    const long before = status_kb("VmRSS");
    {
      std::ofstream clear("/proc/self/clear_refs");
      clear << "5";
    }
    const auto t0 = Steady::now();
    {
      // As the status request does: the parsed reply is gone once the bytes are out.
      std::vector<std::uint8_t> bytes;
      {
        auto v = json::parse_value(reply);
        if (!v) return state.SkipWithError("parse");
        auto decoded = base64_decode(v->find("png_b64")->get_string());
        if (!decoded) return state.SkipWithError("decode");
        bytes = std::move(*decoded);
      }
      auto saved = daily_image::persist_image(deps, date, bytes);
      if (!saved || saved->image_path.empty()) return state.SkipWithError("store");
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    worst_growth_kb = std::max(worst_growth_kb, status_kb("VmHWM") - before);
  }
  std::sort(ms.begin(), ms.end());
  const double growth_mb = double(worst_growth_kb) / 1024;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["target_ms"] = 150;
  state.counters["peak_rss_growth_mb"] = growth_mb;
  state.counters["target_growth_mb"] = 12;
  state.counters["load_avg_1m"] = load_1m();
  state.counters["targets_apply"] = targets_apply() ? 1 : 0;
  fmt::print(
      "picture: median {:.1f} ms, max {:.1f} ms (target 150); peak RSS growth {:.1f} MB (target 12); "
      "load average {:.2f}\n",
      ms[ms.size() / 2], ms.back(), growth_mb, load_1m());
}

}  // namespace

// The agent first: its endpoint process is forked while this process has one thread.
BENCHMARK(BM_CoachingAgent)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CoachingTools)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreDailyImage)->Unit(benchmark::kMillisecond)->Iterations(10);
