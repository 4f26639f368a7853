// Memory of the transcription drain over one 60-minute voice note with a base-shaped speech model
// generated at bench time (state 512, 8 heads, 6 layers: 147 MB of random weights). Its decoder is
// made to end every window at once (make_tiny_whisper.py --ends-at-once), so the run takes minutes:
// with random logits each 30-s window decodes the full token budget at every temperature, which
// changes the time, not the memory (the state's buffers are allocated when it is made).
// Reports the peak RSS of the run (target: at most 600 MB) and the RSS after it against before
// (target: within 30 MB), with the load average. ORVO_BENCH_DRAIN_MINUTES sets the note's length.
// To tell a leak from memory the allocator keeps, it also reports the RSS once malloc_trim has
// handed free heap back, and after a second run over the same note (ORVO_BENCH_DRAIN_RUNS=2).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <whisper.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "long_wav.h"
#include "proc_figures.h"
#include "analytics/db/analytics_db.h"
#include "support/db_test_support.h"
#include "support/fixtures.h"
#include "support/test_support.h"
#include "transcriber/speech_model.h"
#include "voice_notes/ingest.h"
#include "voice_notes/store.h"
#include "voice_notes/transcribe.h"
#include "voice_notes/wav.h"

using namespace app_lib;
using namespace app_lib::audio_notes;
namespace fs = std::filesystem;

namespace {

using bench_proc::reset_peak;
using bench_proc::status_kb;

using bench_audio::write_long_wav;

void BM_DrainOneLongNote(benchmark::State& state) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  const char* env = std::getenv("ORVO_BENCH_DRAIN_MINUTES");
  const int minutes = env ? std::max(1, std::atoi(env)) : 60;
  test_support::TempDir dir;
  test_support::make_base_shaped_whisper_model(dir / "base.bin", true);
  write_long_wav(dir / "note.wav", minutes);
  db_test::FakeKeys keys;
  transcribe::DrainDeps deps;
  deps.data_dir = dir / "data";
  deps.keys = keys;
  deps.emit = [](std::string_view, const std::string&) {};
  deps.load_model = [](const fs::path& model) -> Res<std::unique_ptr<Transcriber>> {
    auto t = transcriber::WhisperTranscriber::load(model);
    if (!t) return unexpected(std::move(t).error());
    return std::unique_ptr<Transcriber>(std::move(*t));
  };
  auto imported = ingest::import_file_with_captured_at(deps.data_dir, keys, dir / "note.wav", 0);
  if (!imported || !std::holds_alternative<ingest::Imported>(*imported))
    return state.SkipWithError("the note was not imported");
  const int64_t id = std::get<ingest::Imported>(*imported).id;

  const char* runs_env = std::getenv("ORVO_BENCH_DRAIN_RUNS");
  const int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 1;
  long before_kb = 0, peak_kb = 0, after_kb = 0, trimmed_kb = 0;
  double seconds = 0;
  for (auto _ : state) {
    before_kb = status_kb("VmRSS");
    if (!reset_peak()) return state.SkipWithError("cannot reset the peak RSS (/proc/self/clear_refs)");
    for (int r = 0; r < runs; ++r) {
      if (r > 0) {
        auto conn = analytics_db::open_db(deps.data_dir, keys);
        if (!conn || !sqlite::execute(*conn, "UPDATE audio_sources SET process_status = 'pending' WHERE id = ?1", id))
          return state.SkipWithError("cannot reset the note");
      }
      const auto t0 = std::chrono::steady_clock::now();
      auto run = transcribe::drain_blocking(deps, dir / "base.bin", "en");
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!run) return state.SkipWithError(run.error().to_string().c_str());
      peak_kb = status_kb("VmHWM");
      after_kb = status_kb("VmRSS");
      malloc_trim(0);
      trimmed_kb = status_kb("VmRSS");
      fmt::print("run {}: {:.0f} s, peak so far {:.0f} MB, after {:.0f} MB, after malloc_trim {:.0f} MB\n", r + 1,
                 seconds, double(peak_kb) / 1024, double(after_kb) / 1024, double(trimmed_kb) / 1024);
    }
  }
  auto conn = analytics_db::open_db(deps.data_dir, keys);
  if (!conn) return state.SkipWithError(conn.error().to_string().c_str());
  auto note = store::get_note(*conn, id);
  const std::string status = note && *note ? (*note)->process_status : "missing";
  const std::int64_t duration_ms = note && *note ? (*note)->duration_ms.value_or(0) : 0;

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  state.counters["peak_rss_mb"] = double(peak_kb) / 1024;
  state.counters["rss_before_mb"] = double(before_kb) / 1024;
  state.counters["rss_after_mb"] = double(after_kb) / 1024;
  state.counters["rss_after_trim_mb"] = double(trimmed_kb) / 1024;
  state.counters["drain_s"] = seconds;
  state.counters["load_avg_1m"] = load[0];
  fmt::print(
      "{}-minute note ({} ms, ended '{}') in {:.0f} s: RSS before {:.0f} MB, peak {:.0f} MB (target 600), "
      "after {:.0f} MB (target within 30 of before); load average {:.2f} {:.2f} {:.2f}\n",
      minutes, duration_ms, status, seconds, double(before_kb) / 1024, double(peak_kb) / 1024, double(after_kb) / 1024,
      load[0], load[1], load[2]);
  if (peak_kb > 600 * 1024 || after_kb - before_kb > 30 * 1024) state.SkipWithError("memory above its target");
}
BENCHMARK(BM_DrainOneLongNote)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
