// Whisper on a base-shaped model generated at bench time (random weights, the base model's state
// 512, 8 heads, 6 layers and full vocabulary: 147 MB): wall time of one 30-second window with
// whisper's default thread count, as the voice-note drain runs it. Target: at most 4.5 s with 8
// cores or more; the load average is printed beside the figure (busy machines distort it).
// Arg 1: the model ends every window after one word (make_tiny_whisper.py --ends-at-once), so the
// figure is the encoder and a short decode, as with real speech. Arg 0: random logits, which decode
// the whole token budget at every temperature of the fall-back: an upper bound no real model reaches.
#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/test_support.h"
#include "transcriber/speech_model.h"

using namespace app_lib;

namespace {

void BM_WhisperThirtySeconds(benchmark::State& state) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  test_support::TempDir dir;
  test_support::make_base_shaped_whisper_model(dir / "base.bin", state.range(0) == 1);
  auto model = transcriber::WhisperTranscriber::load(dir / "base.bin");
  if (!model) {
    state.SkipWithError(model.error().to_string().c_str());
    return;
  }
  std::vector<float> window(30 * 16000);
  for (std::size_t i = 0; i < window.size(); ++i)
    window[i] = 0.2f * float(std::sin(2 * M_PI * (200 + (i / 8000) % 5 * 40) * double(i) / 16000));
  for (auto _ : state) {
    auto r = (*model)->transcribe(window, "en");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WhisperThirtySeconds)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
