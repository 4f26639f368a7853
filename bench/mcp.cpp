// The local MCP server over loopback HTTP with 10,000 episodes and 2,000 entities: a fixed mix of
// tools/call requests (list_open_questions over at most 7 days). Reports p50/p99 per tool at
// concurrency = cores and the throughput of 20 clients. Targets (checked with 8 cores or more):
// p99 at most 100 ms for search_context_memory and 50 ms for every other tool.
// ORVO_BENCH_MCP_SECONDS sets each phase's length (default 30), ORVO_BENCH_MCP_EPISODES the number
// of episodes (default 10,000, 100 a day) and ORVO_BENCH_MCP_CLIENTS the concurrency of the first
// phase (default: the cores). The server keeps its connections between calls, as the app's does.
// Also: clients that never finish their request beside one that pings (ORVO_BENCH_MCP_FLOOD_SECONDS,
// default 25).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "mcp/json_rpc.h"
#include "support/mcp_fixture.h"

using namespace app_lib;
using namespace app_lib::mcp_server;

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

const int kEpisodes = env_int("ORVO_BENCH_MCP_EPISODES", 10'000);
constexpr int kEntities = 2'000;
const int kDays = std::max(1, kEpisodes / 100);  // 100 episodes a day

const char* const kWords[] = {"kettle", "compiler", "invoice", "roadmap", "phoenix", "review", "deploy",  "schema",
                              "budget", "meeting",  "sketch",  "migrate", "release", "design", "podcast", "garden"};

// Months of 28 days, twelve to a year.
std::string day(int d) {
  const int year = 2025 + d / 336, month = 1 + d % 336 / 28, dom = 1 + d % 28;
  return fmt::format("{}-{:02}-{:02}", year, month, dom);
}

void seed(mcp_test::McpSandbox& s) {
  s.exec("BEGIN");
  for (int i = 0; i < kEntities; ++i)
    s.entity(fmt::format("Entity {} {}", kWords[i % 16], i), i % 3 ? "tool" : "project",
             static_cast<std::uint32_t>(i % 50), 1'735'689'600 + i * 600,
             fmt::format(R"([{{"text":"fact about {}","episode_ref":"x"}}])", i),
             fmt::format(R"([{{"name":"Entity {} {}","note":""}}])", kWords[(i + 1) % 16], (i + 1) % kEntities));
  for (int i = 0; i < kEpisodes; ++i) {
    auto r = db_test::episode(day(i / (kEpisodes / kDays)), static_cast<std::uint32_t>(8 + i % 12), i % 8 + 1);
    const char* w = kWords[i % 16];
    r.title = fmt::format("{} work on {}", w, kWords[(i * 7) % 16]);
    r.gist = fmt::format("Worked on the {} and the {} for a while, episode {}", w, kWords[(i * 3) % 16], i);
    r.what_done_json = fmt::format(R"(["Edited the {}","Reviewed {}"])", w, kWords[(i * 5) % 16]);
    r.entities_json = fmt::format(R"([{{"name":"Entity {} {}","note":"n"}},{{"name":"{}"}}])", w, i % kEntities, w);
    r.open_questions_json = fmt::format(R"(["Why the {} {}?"])", w, i);
    r.computed_at = 1'735'689'600 + i * 60;
    s.episode(r);
  }
  s.exec("COMMIT");
}

struct Mix {
  const char* tool;
  std::string args;
};

std::vector<Mix> mix() {
  return {
      {"search_context_memory", R"({"query":"kettle roadmap","limit":20})"},
      {"get_day_context", fmt::format(R"({{"date":"{}"}})", day(50))},
      {"get_episode", fmt::format(R"({{"date":"{}","hour":10,"anchor_rank":3}})", day(20))},
      {"get_recent_context", R"({"limit":10})"},
      {"find_entity_mentions", R"({"name":"Entity kettle 16","mode":"exact"})"},
      {"list_open_questions", fmt::format(R"({{"date_from":"{}","date_to":"{}"}})", day(kDays - 7), day(kDays - 1))},
      {"get_entity_profile", R"({"name":"entity review 9"})"},
      {"list_top_entities", R"({"limit":30,"type":"tool"})"},
      {"list_dates", R"({"limit":30})"},
      {"resolve_entity", R"({"name":"Entity compiler 1"})"},
  };
}

// Runs `clients` loops for `seconds`; each records (tool, latency ms) of successful calls.
struct Run {
  std::map<std::string, std::vector<double>> ms;
  long ok = 0, failed = 0;
  double seconds = 0;
};

Run drive(std::uint16_t port, const std::string& token, int clients, double seconds) {
  const auto m = mix();
  Run run;
  std::mutex mu;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      std::map<std::string, std::vector<double>> local;
      long ok = 0, failed = 0;
      for (int i = c; std::chrono::steady_clock::now() < until; ++i) {
        const Mix& x = m[static_cast<std::size_t>(i) % m.size()];
        const std::string body = fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", i, x.tool,
            x.args);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string a = mcp_test::exchange(port, mcp_test::post(token, body));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (a.starts_with("HTTP/1.1 200 OK") && a.find("\"structuredContent\"") != std::string::npos) {
          local[x.tool].push_back(ms);
          ++ok;
        } else {
          ++failed;
        }
      }
      std::lock_guard lk(mu);
      for (auto& [k, v] : local) run.ms[k].insert(run.ms[k].end(), v.begin(), v.end());
      run.ok += ok;
      run.failed += failed;
    });
  for (auto& t : threads) t.join();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The server over a sandbox's analytics.db on a free port.
struct BenchServer {
  mcp_test::McpSandbox s;
  runtime::Runtime rt;
  std::shared_ptr<ServeContext> ctx = std::make_shared<ServeContext>();
  std::unique_ptr<Listener> listener;

  // The bind error's text, or empty once it serves.
  std::string start() {
    ctx->token = "tlcp_bench";
    ctx->tools = s.env();
    ctx->tools.connections = std::make_shared<ToolConnections>();
    auto l = Listener::bind(mcp_test::free_port());
    if (!l) return l.error();
    listener = std::move(*l);
    listener->start(rt, [c = ctx](const McpHttpRequest& r) { return handle_request(r, *c); }, {});
    return {};
  }
};

void BM_McpServer(benchmark::State& state) {
  const char* env = std::getenv("ORVO_BENCH_MCP_SECONDS");
  const double seconds = env ? std::atof(env) : 30.0;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int clients = env_int("ORVO_BENCH_MCP_CLIENTS", static_cast<int>(cores));
  BenchServer b;
  seed(b.s);
  if (auto e = b.start(); !e.empty()) return state.SkipWithError(e.c_str());
  const std::uint16_t port = b.listener->port();
  const std::string& token = b.ctx->token;

  bool over = false;
  for (auto _ : state) {
    const Run at_cores = drive(port, token, clients, seconds);
    // The figures are printed as well: a run that misses a target reports no counters.
    fmt::print("{} episodes, concurrency {} for {:.0f} s: {} calls ({:.1f}/s), {} failed\n", kEpisodes, clients,
               at_cores.seconds, at_cores.ok, static_cast<double>(at_cores.ok) / at_cores.seconds, at_cores.failed);
    for (const auto& [tool, v] : at_cores.ms) {
      const double p50 = percentile(v, 0.50), p99 = percentile(v, 0.99);
      const double target = tool == "search_context_memory" ? 100.0 : 50.0;
      state.counters[tool + "_p50_ms"] = p50;
      state.counters[tool + "_p99_ms"] = p99;
      over = over || p99 > target;
      fmt::print("  {:<24} n={:<6} p50 {:7.1f} ms  p99 {:7.1f} ms  (target {:.0f})\n", tool, v.size(), p50, p99,
                 target);
    }
    state.counters["failed_at_cores"] = static_cast<double>(at_cores.failed);
    const Run twenty = drive(port, token, 20, seconds);
    state.counters["throughput_20_clients_per_s"] = static_cast<double>(twenty.ok) / twenty.seconds;
    state.counters["failed_20_clients"] = static_cast<double>(twenty.failed);
    fmt::print("20 clients for {:.0f} s: {} calls ({:.1f}/s), {} failed\n", twenty.seconds, twenty.ok,
               static_cast<double>(twenty.ok) / twenty.seconds, twenty.failed);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load_avg_1m"] = load[0];
  state.counters["cores"] = cores;
  fmt::print("cores {}, load average {:.2f} {:.2f} {:.2f}\n", cores, load[0], load[1], load[2]);
  if (cores >= 8 && over) state.SkipWithError("a p99 latency is above its target");
}

BENCHMARK(BM_McpServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Sockets that never send a complete request, next to a client that pings: 120 idle sockets opened
// at once (not reopened), then 64 slow senders that trickle one header byte every 200 ms and
// reconnect when closed. Reports how many pings (one every 500 ms, 2 s each at most) failed, and
// how long after the idle burst the first ping succeeded.
namespace flood {

bool ping(std::uint16_t port, const std::string& token) {
  const int fd = mcp_test::connect_to(port);
  if (fd < 0) return false;
  mcp_test::send_all(fd, mcp_test::post(token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  auto a = mcp_test::read_until_closed(fd, std::chrono::seconds(2));
  ::close(fd);
  return a && a->starts_with("HTTP/1.1 200 OK");
}

struct Pings {
  int ok = 0, failed = 0;
  double first_ok_s = -1;
};

Pings pings_for(std::uint16_t port, const std::string& token, double seconds) {
  Pings p;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    if (ping(port, token)) {
      ++p.ok;
      if (p.first_ok_s < 0)
        p.first_ok_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
      ++p.failed;
    }
    std::this_thread::sleep_until(next);
  }
  return p;
}

}  // namespace flood

void BM_McpUnfinishedRequests(benchmark::State& state) {
  const char* env = std::getenv("ORVO_BENCH_MCP_FLOOD_SECONDS");
  const double seconds = env ? std::atof(env) : 25.0;
  BenchServer server;
  if (auto e = server.start(); !e.empty()) return state.SkipWithError(e.c_str());
  const std::uint16_t port = server.listener->port();
  const std::string& token = server.ctx->token;

  for (auto _ : state) {
    std::vector<int> idle;
    for (int i = 0; i < 120; ++i) idle.push_back(mcp_test::connect_to(port));
    const flood::Pings a = flood::pings_for(port, token, 12);
    for (int fd : idle) ::close(fd);
    fmt::print("120 idle sockets: {} of {} pings failed over 12 s, first ping answered after {:.1f} s\n", a.failed,
               a.ok + a.failed, a.first_ok_s);
    state.counters["idle_pings_failed"] = a.failed;
    state.counters["idle_first_ok_s"] = a.first_ok_s;

    std::atomic<bool> stop{false};
    std::vector<std::thread> slow;
    for (int i = 0; i < 64; ++i)
      slow.emplace_back([&] {
        const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        while (!stop) {
          const int fd = mcp_test::connect_to(port);
          if (fd < 0) continue;
          for (std::size_t k = 0; !stop; ++k) {
            if (::send(fd, &head[k % head.size()], 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
          ::close(fd);
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const flood::Pings b = flood::pings_for(port, token, seconds);
    stop = true;
    for (auto& t : slow) t.join();
    fmt::print("64 slow senders: {} of {} pings failed over {:.0f} s\n", b.failed, b.ok + b.failed, seconds);
    state.counters["slow_pings_failed"] = b.failed;
    state.counters["slow_pings"] = b.ok + b.failed;
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) state.counters["load_avg_1m"] = load[0];
  fmt::print("load average {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
}

BENCHMARK(BM_McpUnfinishedRequests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
