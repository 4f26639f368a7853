#pragma once
// The microphone as the transcriber and the voice-note recorder use it: chunks of 16 kHz mono
// float samples handed on through a channel without waiting, and the input level for the meter.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "platform/microphone.h"

namespace app_lib::transcriber::mic_stream {

using Chunk = std::vector<float>;

inline constexpr std::string_view kAudioLevelEvent = "audio-level";
inline constexpr std::chrono::milliseconds kLevelWindow{100};
inline constexpr std::size_t kPipelineChunks = 128;
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// What a level meter needs of the levels of the device's buffers: the first at once, then at most
// one per window (the window's loudest, in hundredths), and only when it differs from the last one
// sent, so silence sends nothing. Used by one callback thread.
class LevelMeter {
 public:
  explicit LevelMeter(std::chrono::milliseconds window = kLevelWindow) : window_(window) {}
  // The level to send now, if any.
  std::optional<float> add(float level, std::chrono::steady_clock::time_point now);

 private:
  std::chrono::milliseconds window_;
  std::optional<std::chrono::steady_clock::time_point> start_;
  float peak_ = 0;
  std::optional<long> sent_;
};

struct MicStreamConfig {
  platform::Microphone* mic = nullptr;
  std::uint32_t target_rate = 16000;
  std::optional<runtime::Sender<Chunk>> sender;
  // False: the data is ignored entirely.
  std::shared_ptr<std::atomic<bool>> running;
  // False: no level is reported (samples still go on).
  std::shared_ptr<std::atomic<bool>> mic_enabled;
  std::optional<std::string> device_name;
  // Sends `audio-level` {level}; empty: no events.
  std::function<void(float level)> emit_level;
  // Thins the levels out; null: every buffer's level is sent (open_mic_stream always makes one).
  std::shared_ptr<LevelMeter> meter;
  // Chunks dropped because the channel was full or closed; may be null.
  std::shared_ptr<std::atomic<std::uint64_t>> dropped;
  std::chrono::milliseconds open_timeout{5000};
};

// Capture runs while it lives.
struct MicStream {
  std::string name;  // the device actually opened
  std::unique_ptr<platform::CaptureStream> stream;
};

// (20·log10(rms) + 50) / 40 clamped to 0…1: −50 dBFS reads 0, −10 dBFS reads 1; 0 below rms 1e-5.
float input_level(const float* samples, std::size_t n);
// {"level":x}
std::string level_payload(float level);

// One device buffer as the data callback handles it (exposed for tests).
void on_buffer(const MicStreamConfig& cfg, const float* samples, std::size_t n);

Res<MicStream> open_mic_stream(MicStreamConfig cfg);

}  // namespace app_lib::transcriber::mic_stream

namespace app_lib::transcriber::mic_device {

struct DefaultInputChanged {};

// Input names, sorted, without repeats; empty when the server cannot be reached.
std::vector<std::string> list_input_devices(platform::Microphone& mic);

// Each change of the default input puts one notification into the channel without waiting.
Res<std::unique_ptr<platform::InputWatch>> watch_default_input(platform::Microphone& mic,
                                                               runtime::Sender<DefaultInputChanged> tx);

}  // namespace app_lib::transcriber::mic_device
