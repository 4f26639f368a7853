// Utterance detection: the state machine over a scripted probability source, and the Silero model.
#include "transcriber/utterance.h"
#include <gtest/gtest.h>

#include <cmath>

#include "support/audio_files.h"

namespace app_lib::transcriber::pipeline::utterance_test {
namespace {

// A chunk whose first sample is 0.5 is speech, 0 is silence, 2 gives NaN; counts the calls.
struct Scripted final : SpeechProbability {
  int* calls;
  explicit Scripted(int* c) : calls(c) {}
  float probability(std::span<const float, kVadChunk> chunk) override {
    ++*calls;
    if (chunk[0] == 2.0f) return NAN;
    return chunk[0] == 0.5f ? 0.9f : 0.1f;
  }
};

std::vector<float> chunks(std::size_t n, float v) { return std::vector<float>(n * kVadChunk, v); }
std::vector<float> cat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Utterances : public ::testing::Test {
 protected:
  int calls = 0;
  UtteranceDetector d{std::make_unique<Scripted>(&calls)};
};

TEST_F(Utterances, PartialChunksWaitForTheRest) {
  EXPECT_TRUE(d.feed(std::vector<float>(511, 0.0f)).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(d.feed(std::vector<float>(1, 0.0f)).empty());
  EXPECT_EQ(calls, 1);
}

TEST_F(Utterances, EndsAfterThirteenSilentChunksWhenEnoughWasSpoken) {
  struct Case {
    std::size_t before, voiced;
    std::size_t expect_chunks;  // 0: nothing handed over
  };
  for (const Case& c : {Case{0, 1, 0}, Case{0, 3, 16}, Case{10, 3, 6 + 16}, Case{2, 3, 2 + 16}}) {
    d.reset();
    auto u = d.feed(cat({chunks(c.before, 0.0f), chunks(c.voiced, 0.5f), chunks(13, 0.0f)}));
    if (c.expect_chunks == 0) {
      EXPECT_TRUE(u.empty()) << c.voiced;
      continue;
    }
    ASSERT_EQ(u.size(), 1u) << c.before << "/" << c.voiced;
    EXPECT_EQ(u[0].size(), c.expect_chunks * kVadChunk);
  }
  // Twelve silent chunks do not end it yet; a NaN counts as silence.
  d.reset();
  EXPECT_TRUE(d.feed(cat({chunks(3, 0.5f), chunks(12, 0.0f)})).empty());
  EXPECT_EQ(d.feed(chunks(1, 2.0f)).size(), 1u);
}

TEST_F(Utterances, ALongUtteranceIsCutAt470Chunks) {
  auto u = d.feed(cat({chunks(8, 0.0f), chunks(470, 0.5f)}));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].size(), (6 + 470) * kVadChunk);
  // The next voiced chunk starts a new utterance without pre-roll.
  u = d.feed(cat({chunks(3, 0.5f), chunks(13, 0.0f)}));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].size(), 16 * kVadChunk);
}

TEST_F(Utterances, TwoUtterancesInOneBufferComeInOrder) {
  auto u = d.feed(cat({chunks(4, 0.5f), chunks(13, 0.0f), chunks(1, 0.0f), chunks(5, 0.5f), chunks(13, 0.0f)}));
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].size(), 17 * kVadChunk);
  EXPECT_EQ(u[1].size(), (1 + 5 + 13) * kVadChunk);
}

TEST(SileroVad, SilenceIsNoSpeechAndSpeechIs) {
  auto d = load_silero_vad(std::string(ORVO_DEPS_DIR) + "/models/silero_vad_legacy.onnx", 16000);
  ASSERT_TRUE(d) << d.error().message();
  std::array<float, kVadChunk> silence{};
  for (int i = 0; i < 5; ++i) {
    const float p = (*d)->probability(silence);
    EXPECT_TRUE(std::isfinite(p));
    EXPECT_LT(p, 0.5f);
  }
  auto speech = test_support::espeak_speech("hello there, this is a test of speech");
  auto s16 = test_support::resample_linear(speech.samples, speech.rate, 16000);
  float best = 0;
  for (std::size_t at = 0; at + kVadChunk <= s16.size(); at += kVadChunk)
    best = std::max(best, (*d)->probability(std::span<const float, kVadChunk>(s16.data() + at, kVadChunk)));
  EXPECT_GE(best, 0.5f);
  // Speech brought down to the quiet floor (its loudest chunk at −60 dBFS) is silence; 12 dB over
  // the floor it is still heard.
  auto scaled = [&](double loudest_rms) {
    double peak = 0;
    for (std::size_t at = 0; at + kVadChunk <= s16.size(); at += kVadChunk) {
      double e = 0;
      for (std::size_t i = at; i < at + kVadChunk; ++i) e += double(s16[i]) * s16[i];
      peak = std::max(peak, std::sqrt(e / kVadChunk));
    }
    std::vector<float> out(s16.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(s16[i] * loudest_rms / peak);
    float top = 0;
    for (std::size_t at = 0; at + kVadChunk <= out.size(); at += kVadChunk)
      top = std::max(top, (*d)->probability(std::span<const float, kVadChunk>(out.data() + at, kVadChunk)));
    return top;
  };
  EXPECT_EQ(scaled(kQuietFloorRms * 0.99), 0.0f);
  EXPECT_GE(scaled(kQuietFloorRms * 4), 0.5f);
  EXPECT_FALSE(load_silero_vad("/nonexistent/vad.onnx", 16000));
}

}  // namespace
}  // namespace app_lib::transcriber::pipeline::utterance_test
