// The microphone as the transcriber and recorder see it: the level formula, the hand-off of
// chunks without waiting, and the flags that gate them.
#include "transcriber/mic_stream.h"
#include <gtest/gtest.h>

#include "platform/fake/fake_microphone.h"

namespace app_lib::transcriber::mic_stream {
namespace {

TEST(MicLevel, Table) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  std::vector<float> square(160);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
  const std::vector<Case> cases = {
      {{}, 0.0f},
      {std::vector<float>(160, 0.0f), 0.0f},
      {std::vector<float>(160, 0.000005f), 0.0f},    // below rms 1e-5
      {square, 1.0f},                                // full scale
      {std::vector<float>(160, 0.01f), 0.25f},       // −40 dBFS
      {std::vector<float>(160, 0.00316228f), 0.0f},  // −50 dBFS
      {std::vector<float>(160, 0.316228f), 1.0f},    // −10 dBFS
      {std::vector<float>(160, 0.1f), 0.75f},        // −20 dBFS
  };
  for (const auto& c : cases) EXPECT_NEAR(input_level(c.samples.data(), c.samples.size()), c.level, 1e-4);
  EXPECT_EQ(level_payload(0.25f), R"({"level":0.25})");
}

TEST(MicStream, FlagsGateLevelsAndChunksAndAFullChannelDrops) {
  auto [tx, rx] = runtime::make_channel<Chunk>(2);
  MicStreamConfig cfg;
  cfg.sender = tx;
  cfg.running = std::make_shared<std::atomic<bool>>(false);
  cfg.mic_enabled = std::make_shared<std::atomic<bool>>(true);
  cfg.dropped = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<float> levels;
  cfg.emit_level = [&](float l) { levels.push_back(l); };
  const std::vector<float> buf(320, 0.01f);

  on_buffer(cfg, buf.data(), buf.size());  // not running: nothing at all
  EXPECT_TRUE(levels.empty());
  EXPECT_FALSE(rx.try_recv());

  cfg.running->store(true);
  cfg.mic_enabled->store(false);
  on_buffer(cfg, buf.data(), buf.size());  // samples go on, no level
  EXPECT_TRUE(levels.empty());
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, buf);

  cfg.mic_enabled->store(true);
  for (int i = 0; i < 3; ++i) on_buffer(cfg, buf.data(), buf.size());
  EXPECT_EQ(levels.size(), 3u);
  EXPECT_NEAR(levels[0], 0.25f, 1e-4);
  EXPECT_EQ(cfg.dropped->load(), 1u);  // the third did not fit and was dropped, not waited for
}

// Buffers come 20 a second; a meter needs at most 10 levels a second and none while unchanged.
TEST(MicLevel, TheMeterSendsTheFirstAtOnceThenAWindowsLoudestWhenItChanged) {
  using namespace std::chrono_literals;
  LevelMeter meter;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    float level;
    std::optional<float> sent;
  };
  const Step steps[] = {
      {0ms, 0.0f, 0.0f},                         // the first one at once
      {50ms, 0.0f, {}},                          // inside the window
      {100ms, 0.0f, {}},                         // a window of the same level: nothing
      {150ms, 0.4f, {}},   {200ms, 0.1f, 0.4f},  // the window's loudest
      {250ms, 0.104f, {}}, {300ms, 0.1f, 0.1f}, {350ms, 0.1f, {}}, {400ms, 0.1049f, {}},  // the same in hundredths
      {500ms, 0.0f, 0.0f},
  };
  for (const auto& s : steps) {
    auto got = meter.add(s.level, t0 + s.at);
    EXPECT_EQ(got.has_value(), s.sent.has_value()) << s.at.count();
    if (got && s.sent) {
      EXPECT_FLOAT_EQ(*got, *s.sent) << s.at.count();
    }
  }
}

TEST(MicStream, OpensTheNamedInputOrFallsBackToTheDefault) {
  platform::fake::FakeMicrophone mic;
  mic.set_inputs({"Built-in", "USB Mic", "USB Mic"}, "Built-in");
  EXPECT_EQ(mic_device::list_input_devices(mic), (std::vector<std::string>{"Built-in", "USB Mic"}));
  auto [tx, rx] = runtime::make_channel<Chunk>(kPipelineChunks);
  MicStreamConfig cfg;
  cfg.mic = &mic;
  cfg.sender = tx;
  cfg.running = std::make_shared<std::atomic<bool>>(true);
  cfg.mic_enabled = std::make_shared<std::atomic<bool>>(true);
  cfg.device_name = "USB Mic";
  auto usb = open_mic_stream(cfg);
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->name, "USB Mic");
  cfg.device_name = "Gone";
  auto fallback = open_mic_stream(cfg);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->name, "Built-in");
  mic.set_inputs({}, "");
  cfg.device_name.reset();
  auto none = open_mic_stream(cfg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no input device available");

  auto [ntx, nrx] = runtime::make_channel<mic_device::DefaultInputChanged>(1);
  auto watch = mic_device::watch_default_input(mic, ntx);
  ASSERT_TRUE(watch);
  mic.set_default("USB Mic");
  mic.set_default("Built-in");  // the channel is full: dropped, never waited for
  EXPECT_TRUE(nrx.try_recv());
  EXPECT_FALSE(nrx.try_recv());
}

}  // namespace
}  // namespace app_lib::transcriber::mic_stream
