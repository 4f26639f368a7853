// whisper.cpp: clean failure on a missing model, and the full load/encode/decode path on a tiny
// generated model.
#include <gtest/gtest.h>
#include <whisper.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/fixtures.h"
#include "support/test_support.h"

namespace {

void quiet_whisper() {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
}

using Ctx = std::unique_ptr<whisper_context, decltype(&whisper_free)>;

Ctx load(const std::string& path) {
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  return Ctx(whisper_init_from_file_with_params(path.c_str(), cp), &whisper_free);
}

}  // namespace

TEST(DepsWhisper, MissingOrJunkModelGivesNull) {
  quiet_whisper();
  test_support::TempDir dir;
  EXPECT_EQ(load((dir / "absent.bin").string()), nullptr);
  test_support::write_file(dir / "junk.bin", "not a model at all");
  EXPECT_EQ(load((dir / "junk.bin").string()), nullptr);
}

TEST(DepsWhisper, TinyModelTranscribesThreeSeconds) {
  quiet_whisper();
  test_support::TempDir dir;
  auto model = test_support::make_tiny_whisper_model(dir / "tiny.bin");
  Ctx ctx = load(model.string());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(whisper_model_n_vocab(ctx.get()), 51864);
  EXPECT_FALSE(whisper_is_multilingual(ctx.get()));

  // 3 s at 16 kHz: a quiet 440 Hz tone.
  std::vector<float> pcm(3 * WHISPER_SAMPLE_RATE);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.1f * std::sin(2.0 * M_PI * 440.0 * i / WHISPER_SAMPLE_RATE);

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = 2;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_special = false;
  p.language = "en";
  ASSERT_EQ(whisper_full(ctx.get(), p, pcm.data(), static_cast<int>(pcm.size())), 0);
  EXPECT_GE(whisper_full_n_segments(ctx.get()), 1);

  // A half-written download of the same file fails cleanly too.
  const std::string bytes = test_support::read_file(model);
  test_support::write_file(dir / "truncated.bin", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(load((dir / "truncated.bin").string()), nullptr);
}
