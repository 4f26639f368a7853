// Decoding and resampling a ten-minute voice note to 16 kHz mono, per format, on the calling
// thread (FFmpeg's decoders run single-threaded here). Reports the real-time factor as
// "x_realtime" (target: at least 100).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include "support/audio_files.h"
#include "support/test_support.h"
#include "voice_notes/decode.h"

using namespace app_lib;

namespace {

constexpr int kSeconds = 600;

struct Format {
  const char* file;
  test_support::AudioFormat format;
  int rate;
  int channels;
};
const Format kFormats[] = {
    {"note.wav", {"wav", "pcm_s16le"}, 44100, 2}, {"note.mp3", {"mp3", "libmp3lame"}, 44100, 2},
    {"note.flac", {"flac", "flac"}, 44100, 2},    {"aac.m4a", {"ipod", "aac"}, 44100, 2},
    {"alac.m4a", {"ipod", "alac"}, 44100, 2},     {"note.ogg", {"ogg", "libvorbis"}, 44100, 2},
    {"note.opus", {"opus", "libopus"}, 48000, 1},
};

// Speech repeated for ten minutes, with a quieter copy on the second channel.
const std::filesystem::path& file_for(const Format& f) {
  static test_support::TempDir dir;
  static std::map<std::string, std::filesystem::path> made;
  auto it = made.find(f.file);
  if (it != made.end()) return it->second;
  const auto speech = test_support::espeak_speech("this is a long voice note about the plans for next week");
  const auto at_rate = test_support::resample_linear(speech.samples, speech.rate, f.rate);
  std::vector<float> pcm;
  const std::size_t frames = std::size_t(kSeconds) * f.rate;
  pcm.reserve(frames * f.channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float x = at_rate[i % at_rate.size()];
    pcm.push_back(x);
    if (f.channels == 2) pcm.push_back(0.5f * x);
  }
  const auto path = dir / f.file;
  test_support::write_audio(path, f.format, f.rate, f.channels, pcm);
  return made.emplace(f.file, path).first->second;
}

void BM_DecodeTenMinutes(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const auto& path = file_for(f);
  state.SetLabel(f.file);
  std::size_t samples = 0;
  for (auto _ : state) {
    auto reader = audio_notes::decode::AudioReader::open_file(path);
    if (!reader) {
      state.SkipWithError(reader.error().to_string().c_str());
      return;
    }
    std::vector<float> piece;
    samples = 0;
    for (;;) {
      piece.clear();
      auto more = reader->read(piece, std::size_t(1) << 20);
      if (!more || !*more) break;
      samples += piece.size();
    }
    benchmark::DoNotOptimize(samples);
  }
  state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["seconds_out"] = double(samples) / 16000.0;
}
BENCHMARK(BM_DecodeTenMinutes)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
