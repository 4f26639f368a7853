#pragma once
// One voice-note recording: a thread "voice-note-recorder" opens the microphone and writes every
// chunk to a WAV file in `audio_notes/` as it arrives (a recording survives a failed import and
// its memory stays bounded); stopping finishes the file and the import takes it over.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "platform/microphone.h"
#include "sqlite/key_source.h"

namespace app_lib::audio_notes::recorder {

using Chunk = std::vector<float>;

// Opens the microphone at 16 kHz mono (none: the default input), putting chunks into `chunks`;
// capture runs while the returned stream lives. The error text is the microphone's.
using OpenMic = std::function<Res<std::unique_ptr<platform::CaptureStream>>(const std::optional<std::string>& device,
                                                                            runtime::Sender<Chunk> chunks)>;

struct RecorderDeps {
  OpenMic open_mic;
  // The microphone gives up after this ("microphone unavailable: timed out").
  std::chrono::milliseconds ready_timeout{5000};
};

class Recorder {
 public:
  // Blocks until the microphone is open or has failed. Errors: "wav write: {}",
  // "spawn recorder thread: {}", "microphone unavailable: {}", "recorder thread exited before start".
  static Res<std::unique_ptr<Recorder>> start(const RecorderDeps& deps, const std::filesystem::path& data_dir,
                                              std::optional<std::string> device, int64_t started_at);

  struct Stopped {
    std::filesystem::path wav;  // the finished file
    std::uint64_t samples = 0;
    int64_t started_at = 0;
    Res<void> written;  // the first write or finish error, if any
  };
  // Stops capture, joins the thread and finishes the file. Never fails by itself.
  Stopped stop();

  // Without stop: capture ends and the file is finished and kept where it is.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  struct Shared;

 private:
  Recorder(std::shared_ptr<Shared> s, std::thread t, std::filesystem::path wav, int64_t started_at)
      : s_(std::move(s)), thread_(std::move(t)), wav_(std::move(wav)), started_at_(started_at) {}
  void join();
  std::shared_ptr<Shared> s_;
  std::thread thread_;
  std::filesystem::path wav_;
  int64_t started_at_;
};

// The one recording of the application, behind its mutex (held only to look at, fill or empty it).
struct RecorderSlot {
  std::mutex mu;
  std::unique_ptr<Recorder> recorder;
};

// Stops the recorder and imports its file as a 'recording' note; the new id. Errors: "Empty
// recording", "Duplicate recording", a rejection's reason, or the import's error; an import that
// fails keeps the file and names it.
Res<int64_t> record_and_import(const std::filesystem::path& data_dir, const sqlite::KeySource& keys,
                               Recorder& recorder);

}  // namespace app_lib::audio_notes::recorder
