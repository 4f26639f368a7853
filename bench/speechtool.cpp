// The built `speechtool` as the app runs it, on a base-shaped speech model generated at bench time
// (state 512, 8 heads, 6 layers: 147 MB; made to end every window at once, so a pass costs what the
// encoder costs), listening to the test desktop's microphone:
//   - start to READY (target 1.5 s);
//   - the end of an espeak-ng phrase played into "mic_feed" to FINAL (target 1.8 s + 1.5 s); the end
//     is when the player returns less the phrase's trailing silence, so the sink's latency counts;
//   - while it listens to silence, from 0.5 s to 6.5 s after READY (the run ends at 8 s): its CPU
//     share of one core (target 3 %) and its RSS (target 450 MB), from /proc of the child.
// Median and max over ORVO_BENCH_SPEECHTOOL_RUNS runs of each kind (5), with the load average:
//   bash scripts/test-session.sh build/bench_speechtool
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proc_figures.h"
#include "platform/paths.h"
#include "platform/streaming_child.h"
#include "support/audio_files.h"
#include "support/fixtures.h"
#include "support/pulse_support.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench_proc::status_kb;

// User plus system time of the whole process (all its threads) in seconds; -1 when gone.
double cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14 && rest >> field; ++i) {
  }
  long utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The tool's standard output as timed lines; standard error is kept for the report.
class Tool {
 public:
  explicit Tool(const std::vector<std::string>& argv) : started_(Clock::now()) {
    auto c = app_lib::platform::start_streaming_child(argv);
    if (!c) throw std::runtime_error("cannot start speechtool: " + c.error().to_string());
    child_ = std::move(*c);
    out_ = child_->take_stdout();
    err_ = child_->take_stderr();
  }
  int pid() const { return child_->pid(); }
  Clock::time_point started() const { return started_; }
  const std::string& err() const { return err_text_; }

  // The next line and when it came; none at the end of output or at `deadline`. `tick` runs about
  // every 50 ms meanwhile.
  std::optional<std::pair<std::string, Clock::time_point>> line(Clock::time_point deadline,
                                                                const std::function<void()>& tick = {}) {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return std::pair{std::move(l), Clock::now()};
      }
      if (!out_open_ || Clock::now() >= deadline) return std::nullopt;
      pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_open_ ? err_.get() : -1, POLLIN, 0}};
      if (::poll(fds, 2, 50) > 0) {
        char buf[4096];
        if (fds[1].revents) {
          const ssize_t n = ::read(err_.get(), buf, sizeof buf);
          if (n <= 0)
            err_open_ = false;
          else
            err_text_.append(buf, std::size_t(n));
        }
        if (fds[0].revents) {
          const ssize_t n = ::read(out_.get(), buf, sizeof buf);
          if (n <= 0)
            out_open_ = false;
          else
            pending_.append(buf, std::size_t(n));
        }
      }
      if (tick) tick();
    }
  }
  // Reads what is left and reaps the tool: its exit status.
  int finish(Clock::time_point deadline) {
    while (line(deadline)) {
    }
    if (out_open_) child_->kill_and_reap();
    return out_open_ ? -1 : child_->wait();
  }

 private:
  Clock::time_point started_;
  std::unique_ptr<app_lib::platform::StreamingChild> child_;
  app_lib::file_io::UniqueFd out_, err_;
  bool out_open_ = true, err_open_ = true;
  std::string pending_, err_text_;
};

struct Figures {
  std::vector<double> ready_s, final_s, cpu_pct, rss_mb, peak_rss_mb;
};

std::pair<double, double> median_max(std::vector<double> v) {
  if (v.empty()) return {NAN, NAN};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// One dictation of `speech`: READY, the phrase, FINAL. An error text, or nothing.
std::optional<std::string> speech_run(const std::vector<std::string>& argv, const test_support::Speech& speech,
                                      Figures& f) {
  std::size_t last = speech.samples.size();
  while (last > 0 && std::fabs(speech.samples[last - 1]) < 0.01f) --last;
  const auto tail = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(double(speech.samples.size() - last) / speech.rate));
  Tool tool(argv);
  auto ready = tool.line(Clock::now() + 60s);
  if (!ready || ready->first != "READY") return "no READY: " + tool.err();
  f.ready_s.push_back(seconds(ready->second - tool.started()));

  // The phrase plays on its own thread while the lines are read.
  Clock::time_point speech_end{};
  bool played = false;
  std::thread player([&] {
    std::this_thread::sleep_for(300ms);
    played = test_support::play_into("mic_feed", speech.samples, speech.rate);
    speech_end = Clock::now() - tail;
  });
  long peak_kb = 0;
  const auto sample_peak = [&] { peak_kb = std::max(peak_kb, status_kb("VmHWM", tool.pid())); };
  std::optional<std::pair<std::string, Clock::time_point>> l;
  int partials = 0;
  while ((l = tool.line(Clock::now() + 120s, sample_peak)) && !l->first.starts_with("FINAL:"))
    partials += l->first.starts_with("PARTIAL:");
  player.join();
  const int status = tool.finish(Clock::now() + 30s);
  if (!played) return std::string("paplay failed");
  if (!l) return "no FINAL (status " + std::to_string(status) + "): " + tool.err();
  if (status != 0) return "exit status " + std::to_string(status) + ": " + tool.err();
  f.final_s.push_back(seconds(l->second - speech_end));
  f.peak_rss_mb.push_back(double(peak_kb) / 1024);
  fmt::print("  speech: READY {:.2f} s, {} PARTIAL, FINAL {:.2f} s after the speech ended ('{}'), peak RSS {:.0f} MB\n",
             f.ready_s.back(), partials, f.final_s.back(), l->first, f.peak_rss_mb.back());
  return std::nullopt;
}

// One dictation that hears only silence: READY, then the CPU and RSS while it listens.
std::optional<std::string> silence_run(const std::vector<std::string>& argv, Figures& f) {
  Tool tool(argv);
  auto ready = tool.line(Clock::now() + 60s);
  if (!ready || ready->first != "READY") return "no READY: " + tool.err();
  f.ready_s.push_back(seconds(ready->second - tool.started()));
  std::this_thread::sleep_until(ready->second + 500ms);
  const auto t0 = Clock::now();
  const double cpu0 = cpu_seconds(tool.pid());
  std::this_thread::sleep_until(ready->second + 6500ms);
  const double cpu1 = cpu_seconds(tool.pid());
  const auto t1 = Clock::now();
  const long rss_kb = status_kb("VmRSS", tool.pid());
  auto extra = tool.line(Clock::now() + 30s);
  const int status = tool.finish(Clock::now() + 30s);
  if (cpu0 < 0 || cpu1 < 0 || rss_kb < 0) return std::string("the tool ended before the window did");
  if (extra) return "a line after READY: " + extra->first;
  if (status != 0) return "exit status " + std::to_string(status) + ": " + tool.err();
  f.cpu_pct.push_back(100 * (cpu1 - cpu0) / seconds(t1 - t0));
  f.rss_mb.push_back(double(rss_kb) / 1024);
  fmt::print("  silence: READY {:.2f} s, CPU {:.2f} % of one core, RSS {:.0f} MB\n", f.ready_s.back(), f.cpu_pct.back(),
             f.rss_mb.back());
  return std::nullopt;
}

void BM_SpeechtoolBaseModel(benchmark::State& state) {
  if (!test_support::private_pulse())
    return state.SkipWithError("needs the test session's PulseAudio (scripts/test-session.sh)");
  // The session's microphone is shared with whatever else runs in it.
  const auto display = test_support::lock_display();
  auto dir = app_lib::platform::system_paths().executable_dir();
  if (!dir) return state.SkipWithError(dir.error().to_string().c_str());
  test_support::TempDir tmp;
  test_support::make_base_shaped_whisper_model(tmp / "base.bin", true);
  const std::vector<std::string> argv{(*dir / "bin" / "speechtool").string(),
                                      "--model",
                                      (tmp / "base.bin").string(),
                                      "--vad",
                                      (*dir / "Resources" / "silero_vad_legacy.onnx").string(),
                                      "--language",
                                      "en"};
  const auto speech = test_support::espeak_speech("the quick brown fox jumps over the lazy dog");
  const char* env = std::getenv("ORVO_BENCH_SPEECHTOOL_RUNS");
  const int runs = env ? std::max(1, std::atoi(env)) : 5;
  Figures f;
  for (auto _ : state) {
    for (int r = 0; r < runs; ++r) {
      try {
        if (auto e = speech_run(argv, speech, f)) return state.SkipWithError(("speech run: " + *e).c_str());
        if (auto e = silence_run(argv, f)) return state.SkipWithError(("silence run: " + *e).c_str());
      } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
      }
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const auto [ready_med, ready_max] = median_max(f.ready_s);
  const auto [final_med, final_max] = median_max(f.final_s);
  const auto [cpu_med, cpu_max] = median_max(f.cpu_pct);
  const auto [rss_med, rss_max] = median_max(f.rss_mb);
  const auto [peak_med, peak_max] = median_max(f.peak_rss_mb);
  state.counters["ready_median_s"] = ready_med;
  state.counters["ready_max_s"] = ready_max;
  state.counters["final_median_s"] = final_med;
  state.counters["final_max_s"] = final_max;
  state.counters["silence_cpu_median_pct"] = cpu_med;
  state.counters["silence_cpu_max_pct"] = cpu_max;
  state.counters["silence_rss_max_mb"] = rss_max;
  state.counters["speech_peak_rss_max_mb"] = peak_max;
  state.counters["load_avg_1m"] = load[0];
  fmt::print(
      "{} runs each, median / max: READY {:.2f} / {:.2f} s (target 1.5); FINAL after the speech {:.2f} / "
      "{:.2f} s (target 3.3); listening to silence CPU {:.2f} / {:.2f} % of one core (target 3), RSS {:.0f} / "
      "{:.0f} MB (target 450); peak RSS with speech {:.0f} / {:.0f} MB; {} cores, load average {:.2f} {:.2f} "
      "{:.2f}\n",
      runs, ready_med, ready_max, final_med, final_max, cpu_med, cpu_max, rss_med, rss_max, peak_med, peak_max,
      std::thread::hardware_concurrency(), load[0], load[1], load[2]);
}
BENCHMARK(BM_SpeechtoolBaseModel)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
