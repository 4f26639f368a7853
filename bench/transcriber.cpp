// The live transcriber's costs. Each figure is printed with the load average beside it (the
// machine may be shared); targets are for 8 or more cores.
// - Pipeline CPU (its own thread): paused (target ≤ 0.5 % of one core) and running on silence with
//   the Silero model fed 50-ms buffers in real time (≤ 3 %).
// - `audiotap` recording the default monitor: CPU (≤ 1 %) and peak RSS (≤ 10 MB). Needs a sound
//   server: run it under scripts/test-session.sh (its private PulseAudio); skipped without one.
// - End of an utterance to `transcript-final` with a base-shaped speech model generated at bench
//   time (state 512, 8 heads, 6 layers; its decoder reads one word per window and ends) on
//   whisper's default threads: median (≤ 2.0 s), and while a voice note drains (≤ 4.0 s). Speech is
//   marked by a scripted voice-activity source so the utterance's end is known to the sample; the
//   pipeline's RSS growth over loading and those passes (≤ 450 MB).
// - The pipeline stalled 10 s in a transcription while the microphone delivers: the capture
//   callback never waits (its longest call) and the chunks it could not queue are counted.
// - The whole app idle on silence: the app's windows and pages with the transcriber window
//   listening to "Mic + system" (the real microphone, Silero, `audiotap`, the web processes): the
//   CPU of the app's process and all it started, as a share of one core (≤ 3 %). Needs the test
//   session's X display and PulseAudio.
// ORVO_BENCH_TRANSCRIBER_SECONDS sets the measuring windows (10), ORVO_BENCH_TRANSCRIBER_PASSES the
// utterances per median (9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "long_wav.h"
#include "proc_figures.h"
#include "app/window_actions.h"
#include "base/cancel.h"
#include "platform/fake/fake_microphone.h"
#include "support/db_test_support.h"
#include "support/fixtures.h"
#include "support/ner_archive.h"
#include "support/real_app.h"
#include "support/test_support.h"
#include "transcriber/pipeline.h"
#include "transcriber/speech_model.h"
#include "voice_notes/ingest.h"
#include "voice_notes/transcribe.h"
#include "voice_notes/wav.h"

extern char** environ;

using namespace app_lib;
using namespace app_lib::transcriber::pipeline;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}
int seconds_window() { return env_int("ORVO_BENCH_TRANSCRIBER_SECONDS", 10); }

std::string load_text() {
  double l[3] = {0, 0, 0};
  getloadavg(l, 3);
  return fmt::format("load average {:.2f} {:.2f} {:.2f}", l[0], l[1], l[2]);
}

using bench_proc::load_1m;
using bench_proc::reset_peak;
using bench_proc::status_kb;

double thread_cpu_s(std::thread& t) {
  clockid_t id;
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0) return -1;
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The base-shaped model, generated once per run.
const fs::path& base_model() {
  static test_support::TempDir dir;
  static const fs::path path = [] {
    auto p = dir / "base.bin";
    test_support::make_base_shaped_whisper_model(p, true);
    return p;
  }();
  return path;
}

// A chunk whose first sample is 0.5 is speech.
struct Scripted final : SpeechProbability {
  float probability(std::span<const float, kVadChunk> chunk) override { return chunk[0] == 0.5f ? 0.9f : 0.1f; }
};

// Sleeps on a transcription until released: a consumer stuck for as long as the bench says.
struct Stuck final : audio_notes::Transcriber {
  std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
  Res<std::optional<std::string>> transcribe(std::span<const float>, const std::string&) override {
    entered->store(true);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::optional<std::string>("stalled");
  }
};

// The pipeline on its own thread, as its task runs it, with its events counted.
class Harness {
 public:
  Harness(PipelineConfig cfg, PipelineDeps deps) {
    deps.emit = [this](std::string_view e, const std::string& payload) {
      if (e == transcriber::mic_stream::kAudioLevelEvent) return;
      std::lock_guard g(mu_);
      if (e == kTranscriptEvent) ++finals_;
      if (e == kStatusEvent) statuses_.push_back(payload);
      cv_.notify_all();
    };
    deps.mic = mic;
    auto [t, r] = runtime::make_channel<PipelineCommand>(kCommandCapacity);
    tx_.emplace(std::move(t));
    p_ = std::make_unique<Pipeline>(std::move(cfg), std::move(deps), std::move(r));
  }
  ~Harness() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  Res<void> load_and_run() {
    auto r = p_->load();
    if (!r) return r;
    loop_ = std::thread([this] {
      while (!stop_) p_->turn();
    });
    return {};
  }
  void send(PipelineCommand c) { (void)tx_->send(std::move(c)); }
  bool wait_status(const std::string& status, std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    const auto want = fmt::format(R"({{"status":"{}","message":null}})", status);
    return cv_.wait_for(lk, limit,
                        [&] { return std::find(statuses_.begin(), statuses_.end(), want) != statuses_.end(); });
  }
  int finals() {
    std::lock_guard g(mu_);
    return finals_;
  }
  bool wait_finals(int n, std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return finals_ >= n; });
  }
  double cpu_s() { return thread_cpu_s(loop_); }
  Pipeline& pipeline() { return *p_; }

  std::shared_ptr<platform::fake::FakeMicrophone> mic = [] {
    auto m = std::make_shared<platform::fake::FakeMicrophone>();
    m->set_inputs({"BenchMic"}, "BenchMic");
    return m;
  }();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int finals_ = 0;
  std::vector<std::string> statuses_;
  std::optional<runtime::Sender<PipelineCommand>> tx_;
  std::unique_ptr<Pipeline> p_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

PipelineConfig bench_config(const fs::path& data_dir) {
  PipelineConfig cfg;
  cfg.model_path = base_model();
  cfg.language = "en";
  cfg.data_dir = data_dir;
  return cfg;
}

PipelineDeps whisper_deps() {
  PipelineDeps d;
  d.load_whisper = [](const fs::path& model) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
    auto t = transcriber::WhisperTranscriber::load(model);
    if (!t) return unexpected(std::move(t).error());
    return std::unique_ptr<audio_notes::Transcriber>(std::move(*t));
  };
  return d;
}

// Feeds 50-ms buffers of faint noise in real time until `until`; the longest callback in µs.
double feed_realtime(platform::fake::FakeMicrophone& mic, Steady::time_point until) {
  std::vector<float> buf(800);
  std::uint32_t seed = 1;
  double longest_us = 0;
  auto next = Steady::now();
  while (Steady::now() < until) {
    for (auto& s : buf) {
      seed = seed * 1664525u + 1013904223u;
      s = (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.002f;
    }
    const auto t0 = Steady::now();
    mic.feed(buf);
    longest_us = std::max(longest_us, std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    next += std::chrono::milliseconds(50);
    std::this_thread::sleep_until(next);
  }
  return longest_us;
}

void BM_PipelineCpuPausedAndOnSilence(benchmark::State& state) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  test_support::TempDir dir;
  const int secs = seconds_window();
  auto deps = whisper_deps();
  deps.new_vad = []() -> Res<UtteranceDetector> {
    return new_vad(fs::path(ORVO_DEPS_DIR) / "models" / "silero_vad_legacy.onnx", kSampleRate);
  };
  Harness h(bench_config(dir.path()), std::move(deps));
  if (auto r = h.load_and_run(); !r) return state.SkipWithError(r.error().to_string().c_str());
  double paused_pct = 0, silence_pct = 0, paused_load = 0, silence_load = 0;
  for (auto _ : state) {
    double c0 = h.cpu_s();
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    paused_pct = 100 * (h.cpu_s() - c0) / secs;
    paused_load = load_1m();
    fmt::print("pipeline paused: {:.3f} % of one core over {} s (target 0.5); {}\n", paused_pct, secs, load_text());
    h.send(Start{});
    if (!h.wait_status("running", std::chrono::seconds(30))) return state.SkipWithError("the pipeline did not start");
    c0 = h.cpu_s();
    const auto t0 = Steady::now();
    feed_realtime(*h.mic, t0 + std::chrono::seconds(secs));
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    silence_pct = 100 * (h.cpu_s() - c0) / wall;
    silence_load = load_1m();
    fmt::print(
        "pipeline running on silence (Silero, 50-ms buffers): {:.2f} % of one core over {:.0f} s (target 3); "
        "{} finals; {}\n",
        silence_pct, wall, h.finals(), load_text());
  }
  state.counters["paused_cpu_pct"] = paused_pct;
  state.counters["paused_load_1m"] = paused_load;
  state.counters["silence_cpu_pct"] = silence_pct;
  state.counters["silence_load_1m"] = silence_load;
}
BENCHMARK(BM_PipelineCpuPausedAndOnSilence)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// `audiotap` beside the app's executable in the build, recording while a tone is played into the
// default sink, its frames read and discarded as the pipeline's reader would.
void BM_AudiotapCpuAndRss(benchmark::State& state) {
  const fs::path tool = fs::path(ORVO_BINARY_DIR) / "bin" / "audiotap";
  if (!fs::exists(tool)) return state.SkipWithError("build audiotap first");
  if (std::system("pactl info >/dev/null 2>&1") != 0)
    return state.SkipWithError("no sound server: run under scripts/test-session.sh");
  const int secs = seconds_window();
  double cpu_pct = 0, rss_mb = 0, load = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string path = tool.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      return state.SkipWithError("cannot start audiotap");
    }
    std::atomic<std::uint64_t> read_bytes{0};
    std::thread reader([fd = out[0], &read_bytes] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) break;
        read_bytes += std::uint64_t(n);
      }
    });
    // A monitor delivers nothing until something has played into its sink.
    std::thread player([secs] {
      test_support::TempDir d;
      std::vector<float> tone(16000 * secs);
      for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.2f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
      auto encoded = audio_notes::wav::encode_wav_16k_mono(tone);
      if (!encoded) return;
      std::ofstream(d / "tone.wav", std::ios::binary)
          .write(reinterpret_cast<const char*>(encoded->data()), static_cast<std::streamsize>(encoded->size()));
      (void)std::system(("paplay '" + (d / "tone.wav").string() + "' >/dev/null 2>&1").c_str());
    });
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // The tool's own peak, read while it runs: a spawned child's ru_maxrss also counts the memory
    // of the parent it was forked from before its exec.
    const long hwm_kb = status_kb("VmHWM", pid);
    kill(pid, SIGTERM);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    reader.join();
    close(out[0]);
    player.join();
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    cpu_pct = 100 * cpu / secs;
    rss_mb = double(hwm_kb) / 1024;
    bytes = read_bytes.load();
    load = load_1m();
    fmt::print(
        "audiotap over {} s: {:.2f} % of one core (target 1), peak RSS {:.1f} MB (target 10), {} bytes "
        "read; {}\n",
        secs, cpu_pct, rss_mb, bytes, load_text());
  }
  state.counters["audiotap_cpu_pct"] = cpu_pct;
  state.counters["audiotap_rss_mb"] = rss_mb;
  state.counters["audiotap_bytes"] = double(bytes);
  state.counters["load_1m"] = load;
}
BENCHMARK(BM_AudiotapCpuAndRss)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// 1.5 s of speech then the 13 silent chunks that end it.
std::vector<float> utterance() {
  std::vector<float> out(47 * kVadChunk, 0.5f);
  out.resize(out.size() + 13 * kVadChunk, 0.0f);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// End-of-utterance latencies in seconds; empty when one did not arrive.
std::vector<double> latencies(Harness& h, int passes) {
  std::vector<double> out;
  const auto u = utterance();
  for (int i = 0; i < passes; ++i) {
    const int before = h.finals();
    const auto t0 = Steady::now();
    h.mic->feed(u);
    if (!h.wait_finals(before + 1, std::chrono::seconds(120))) return {};
    out.push_back(std::chrono::duration<double>(Steady::now() - t0).count());
  }
  return out;
}

using bench_audio::write_long_wav;

void BM_UtteranceToTranscript(benchmark::State& state) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const int passes = env_int("ORVO_BENCH_TRANSCRIBER_PASSES", 9);
  test_support::TempDir dir;
  const auto& model = base_model();
  double idle_median = 0, drain_median = 0, idle_load = 0, drain_load = 0, growth_mb = 0;
  for (auto _ : state) {
    const long before_kb = status_kb("VmRSS");
    if (!reset_peak()) return state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
    auto deps = whisper_deps();
    deps.new_vad = []() -> Res<UtteranceDetector> { return UtteranceDetector(std::make_unique<Scripted>()); };
    Harness h(bench_config(dir.path()), std::move(deps));
    if (auto r = h.load_and_run(); !r) return state.SkipWithError(r.error().to_string().c_str());
    h.send(Start{});
    if (!h.wait_status("running", std::chrono::seconds(30))) return state.SkipWithError("the pipeline did not start");
    auto idle = latencies(h, passes);
    if (idle.empty()) return state.SkipWithError("no transcript-final within 120 s");
    growth_mb = double(status_kb("VmHWM") - before_kb) / 1024;
    idle_median = median(idle);
    idle_load = load_1m();
    fmt::print(
        "end of utterance to transcript-final: median {:.2f} s over {} (min {:.2f}, max {:.2f}; target 2.0); "
        "{}\n",
        idle_median, idle.size(), *std::min_element(idle.begin(), idle.end()),
        *std::max_element(idle.begin(), idle.end()), load_text());
    fmt::print("pipeline RSS growth (loading and {} passes): {:.0f} MB (target 450); {}\n", idle.size(), growth_mb,
               load_text());

    // The same while a long voice note drains with its own copy of the model.
    db_test::FakeKeys keys;
    audio_notes::transcribe::DrainDeps dd;
    dd.data_dir = dir / "data";
    dd.keys = keys;
    dd.emit = [](std::string_view, const std::string&) {};
    dd.load_model = [](const fs::path& m) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
      auto t = transcriber::WhisperTranscriber::load(m);
      if (!t) return unexpected(std::move(t).error());
      return std::unique_ptr<audio_notes::Transcriber>(std::move(*t));
    };
    write_long_wav(dir / "note.wav", 30);
    auto imported = audio_notes::ingest::import_file_with_captured_at(dd.data_dir, keys, dir / "note.wav", 0);
    if (!imported || !std::holds_alternative<audio_notes::ingest::Imported>(*imported))
      return state.SkipWithError("the note was not imported");
    CancellationToken stop;
    std::atomic<bool> drain_ended{false};
    std::thread drain([&] {
      (void)audio_notes::transcribe::drain_blocking(dd, model, "en", stop);
      drain_ended = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the drain's model loaded and decoding
    auto busy = latencies(h, passes);
    const bool drained_throughout = !drain_ended.load();
    stop.cancel();
    drain.join();
    if (busy.empty()) return state.SkipWithError("no transcript-final within 120 s while draining");
    drain_median = median(busy);
    drain_load = load_1m();
    fmt::print("the same while a note drains: median {:.2f} s over {} (min {:.2f}, max {:.2f}; target 4.0){}; {}\n",
               drain_median, busy.size(), *std::min_element(busy.begin(), busy.end()),
               *std::max_element(busy.begin(), busy.end()),
               drained_throughout ? "" : " (the drain ended before the last pass)", load_text());
  }
  state.counters["final_median_s"] = idle_median;
  state.counters["final_load_1m"] = idle_load;
  state.counters["final_draining_median_s"] = drain_median;
  state.counters["final_draining_load_1m"] = drain_load;
  state.counters["rss_growth_mb"] = growth_mb;
}
BENCHMARK(BM_UtteranceToTranscript)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_StalledConsumer(benchmark::State& state) {
  test_support::TempDir dir;
  const int secs = seconds_window();
  auto stuck = std::make_unique<Stuck>();
  auto entered = stuck->entered;
  auto release = stuck->release;
  auto holder = std::make_shared<std::unique_ptr<Stuck>>(std::move(stuck));
  PipelineDeps deps;
  deps.load_whisper = [holder](const fs::path&) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
    return std::unique_ptr<audio_notes::Transcriber>(std::move(*holder));
  };
  deps.new_vad = []() -> Res<UtteranceDetector> { return UtteranceDetector(std::make_unique<Scripted>()); };
  PipelineConfig cfg;
  cfg.language = "en";
  cfg.data_dir = dir.path();
  double longest_us = 0, load = 0;
  std::uint64_t drops = 0;
  for (auto _ : state) {
    Harness h(cfg, deps);
    if (auto r = h.load_and_run(); !r) return state.SkipWithError(r.error().to_string().c_str());
    h.send(Start{});
    if (!h.wait_status("running", std::chrono::seconds(30))) return state.SkipWithError("the pipeline did not start");
    h.mic->feed(utterance());
    for (int i = 0; i < 3000 && !entered->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!entered->load()) return state.SkipWithError("the pipeline never began transcribing");
    longest_us = feed_realtime(*h.mic, Steady::now() + std::chrono::seconds(secs));
    drops = h.pipeline().mic_drops();
    load = load_1m();
    release->store(true);
    fmt::print(
        "consumer stalled {} s: {} buffers, longest capture callback {:.0f} µs, {} dropped (queue of {}); "
        "{}\n",
        secs, secs * 20, longest_us, drops, transcriber::mic_stream::kPipelineChunks, load_text());
  }
  state.counters["longest_callback_us"] = longest_us;
  state.counters["mic_drops"] = double(drops);
  state.counters["load_1m"] = load;
}
BENCHMARK(BM_StalledConsumer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// CPU seconds of a process (all its threads) from /proc/<pid>/stat; 0 when it is gone.
double process_cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// This process and every process it started, with their names.
std::vector<std::pair<pid_t, std::string>> app_processes() {
  std::vector<std::pair<pid_t, std::string>> out{{getpid(), "app"}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(out[i].first) + "/task", ec)) {
      std::ifstream f(t.path() / "children");
      for (pid_t p; f >> p;) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        out.emplace_back(p, name);
      }
    }
  }
  return out;
}

void BM_TranscriberIdleShareOfTheApp(benchmark::State& state) {
  using test_support::RealApp;
  const fs::path tool = fs::path(ORVO_BINARY_DIR) / "bin" / "audiotap";
  if (!std::getenv("DISPLAY") || std::system("pactl info >/dev/null 2>&1") != 0 || !fs::exists(tool))
    return state.SkipWithError("needs the test session (X display, PulseAudio) and build/bin/audiotap");
  const int secs = seconds_window();
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::ScopedEnv helper("AUDIOTAP", tool.string());
  const fs::path data = tmp / "data";
  const fs::path whisper_dir = data / ".whisper_cache" / "whisper-base-multilang-v1";
  fs::create_directories(whisper_dir);
  test_support::make_tiny_whisper_model(whisper_dir / "ggml-base.bin");
  fs::create_directories(data / ".ner_cache");
  fs::copy(test_support::ner_model_dir(), data / ".ner_cache" / "gliner-v1", fs::copy_options::recursive);
  db_test::FakeKeys keys;
  RealApp::Options options;
  options.microphone = std::shared_ptr<platform::Microphone>(platform::pulse_microphone());
  double share = 0, load = 0;
  std::string parts;
  for (auto _ : state) {
    RealApp real(data, keys.source(), options);
    handle_global_shortcut(real.app(), "transcriber", platform::ShortcutState::Pressed);
    auto click = [&](const std::string& selector) {
      return RealApp::wait_until([&] {
        return real.eval("transcriber", "(() => { const b = " + selector +
                                            "; if (!b) return 'no'; b.click(); return 'ok'; })()") == "ok";
      });
    };
    if (!click("[...document.querySelectorAll('.seg button')].find((b) => b.textContent === 'Mic + system')") ||
        !click("document.querySelector('button.primary')"))
      return state.SkipWithError("the transcriber window did not load");
    const bool listening = RealApp::wait_until(
        [&] {
          return real.eval("transcriber",
                           "String(!!document.querySelector('.rec.on') && "
                           "document.querySelector('button.primary').textContent === 'Pause')") == "true";
        },
        std::chrono::seconds(120));
    if (!listening) {
      const std::string why =
          real.eval("transcriber", "document.querySelector('.transcriber')?.innerText ?? ''").value_or("");
      return state.SkipWithError(("the transcriber did not start: " + why).c_str());
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the helper and the meter settle
    auto procs = app_processes();
    bool helper_running = false;
    for (auto& [pid, name] : procs) helper_running = helper_running || name == "audiotap";
    if (!helper_running) return state.SkipWithError("audiotap is not running under the app");
    std::vector<double> before;
    for (auto& [pid, name] : procs) before.push_back(process_cpu_s(pid));
    const auto t0 = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
    std::map<std::string, double> by_name;
    double total = 0;
    for (std::size_t i = 0; i < procs.size(); ++i) {
      const double used = std::max(0.0, process_cpu_s(procs[i].first) - before[i]);
      by_name[procs[i].second] += used;
      total += used;
    }
    share = 100 * total / wall;
    load = load_1m();
    parts.clear();
    for (auto& [name, used] : by_name)
      parts += fmt::format("{}{} {:.2f} %", parts.empty() ? "" : ", ", name, 100 * used / wall);
    fmt::print(
        "the app on silence with the transcriber listening (mic + system): {:.2f} % of one core over {:.0f} s "
        "(target 3): {}; {}\n",
        share, wall, parts, load_text());
    click("document.querySelector('button.primary')");  // pause: the tool stops before the app goes
  }
  state.counters["idle_share_pct"] = share;
  state.counters["load_1m"] = load;
}
BENCHMARK(BM_TranscriberIdleShareOfTheApp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
