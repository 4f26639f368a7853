#pragma once
// Microphone input through the desktop's sound server. The server delivers 32-bit float mono at
// the asked rate (it down-mixes and resamples), so callers get ready samples.
//
//   auto mic = platform::pulse_microphone();
//   auto s = mic->open({.device = "TestMic", .rate = 16000, .on_data = ..., .on_error = ...});
//   ...           // on_data runs on the sound server's thread until `s` goes
//
// Inputs are the sources that are not monitors of an output (a monitor is never opened as the
// microphone); a device's name is its description. A connection to the server that fails is made
// again by itself, with growing pauses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace app_lib::platform {

struct CaptureSpec {
  // Wanted device by name; none, or a name no input has, opens the default input.
  std::optional<std::string> device;
  std::uint32_t rate = 16000;
  // Called with each buffer the server delivers, on its thread; it must not wait.
  std::function<void(const float* samples, std::size_t n)> on_data;
  // A stream error after the open (the stream stays open); on the server's thread.
  std::function<void(std::string_view message)> on_error;
  // The open fails with "timed out" when the server is not ready by then.
  std::chrono::milliseconds open_timeout{5000};
};

// One open input stream: capture runs while it lives.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The name of the device actually opened.
  virtual const std::string& device_name() const = 0;
  // True once the stream ended by itself (the sound server went away, the device was removed):
  // nothing more arrives, a new one must be opened.
  virtual bool lost() const = 0;
};

// A default-input watch: runs while it lives.
class InputWatch {
 public:
  virtual ~InputWatch() = default;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  // The input devices' names as last reported by the server, sorted, without repeats; empty when
  // the server cannot be reached. Never waits on the server.
  virtual std::vector<std::string> input_devices() = 0;
  // Errors: "no input device available", "timed out", or the server's own text.
  virtual Res<std::unique_ptr<CaptureStream>> open(CaptureSpec spec) = 0;
  // Calls `changed` (on the server's thread, never waiting) whenever the default input changes;
  // a watch made while the server is away starts serving once it is back.
  virtual Res<std::unique_ptr<InputWatch>> watch_default_input(std::function<void()> changed) = 0;
};

// The PulseAudio backend (one connection per object, on its own threaded main loop).
std::unique_ptr<Microphone> pulse_microphone();

}  // namespace app_lib::platform
