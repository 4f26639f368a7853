#pragma once
// The system's audio output, heard through the helper `audiotap`: a child that writes frames
// {src_id u32, frame_count u32, frame_count f32 samples} (little-endian, 16 kHz mono) to its
// standard output and free text to its standard error. Two reader threads hand the frames of
// source 1 to a channel and copy the text lines to our standard error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/file_io.h"
#include "platform/streaming_child.h"

namespace app_lib::transcriber::system_audio {

using Chunk = std::vector<float>;
inline constexpr std::size_t kChannelChunks = 128;
inline constexpr std::uint32_t kMaxFrameCount = 1'000'000;

// What the readers write to standard error (a test collects it instead).
using LineSink = std::function<void(const std::string& line)>;

// Reads frames until the output ends, breaks the protocol or `stop` is set. Frames of source 1
// go into `tx` without waiting (dropped when full). Ending by itself without `stop`, it writes
// "[system_audio] helper died: {reason}" and sets `dead`. Closes `fd`.
void read_frames(file_io::UniqueFd fd, runtime::Sender<Chunk> tx, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> dead, const LineSink& sink);
// Each read's non-empty lines (CR before LF removed, a last part without LF counts) as "[helper] {}";
// a read that is not valid UTF-8 is skipped whole.
void read_helper_lines(file_io::UniqueFd fd, std::shared_ptr<std::atomic<bool>> stop, const LineSink& sink);
std::vector<std::string> split_helper_lines(std::string_view bytes);

class SystemAudioStream {
 public:
  // Errors: "audiotap not found at: {}", "failed to start audiotap: {}", "spawn stdout thread: {}",
  // "spawn stderr thread: {}" (the helper is killed and reaped before the error returns).
  static Res<std::unique_ptr<SystemAudioStream>> start(const std::filesystem::path& helper, LineSink sink = nullptr);
  // Stops the helper (kill and reap); the readers end on their own without a "died" line.
  ~SystemAudioStream();
  runtime::Receiver<Chunk>& chunks() { return rx_; }
  bool dead() const { return dead_->load(); }
  int pid() const { return child_->pid(); }

 private:
  SystemAudioStream(std::unique_ptr<platform::StreamingChild> c, runtime::Receiver<Chunk> rx,
                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> dead)
      : child_(std::move(c)), rx_(std::move(rx)), stop_(std::move(stop)), dead_(std::move(dead)) {}
  std::unique_ptr<platform::StreamingChild> child_;
  runtime::Receiver<Chunk> rx_;
  std::shared_ptr<std::atomic<bool>> stop_, dead_;
};

// Where the helper is: `AUDIOTAP` when it names an absolute path to a regular executable file,
// else `audiotap` beside the running program; none otherwise (with a warning naming the path tried).
// The program chosen is logged.
std::optional<std::filesystem::path> resolve_helper_path(const char* audiotap_env,
                                                         const std::optional<std::filesystem::path>& exe_dir);

}  // namespace app_lib::transcriber::system_audio
