#include "voice_notes/recorder.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <limits>
#include <system_error>
#include <variant>

#include "base/file_io.h"
#include "base/logging.h"
#include "voice_notes/ingest.h"
#include "voice_notes/wav.h"

namespace app_lib::audio_notes::recorder {

namespace fs = std::filesystem;

// What the thread and its owner share.
struct Recorder::Shared {
  std::atomic<bool> running{true};
  std::mutex mu;  // guards the writer's results below once the thread ended
  std::uint64_t samples = 0;
  Res<void> written;
};

namespace {

// The ready message: empty on success, else the microphone's error text.
using Ready = std::optional<std::string>;

fs::path recording_path(const fs::path& data_dir, int64_t started_at) {
  static std::atomic<unsigned> counter{0};
  return data_dir / ingest::kAudioFolder /
         ("recording-" + std::to_string(started_at) + "-" + std::to_string(::getpid()) + "-" +
          std::to_string(counter.fetch_add(1)) + ".wav");
}

void thread_main(const OpenMic& open_mic, std::optional<std::string> device, runtime::Sender<Ready> ready,
                 std::shared_ptr<Recorder::Shared> s, wav::WavFileWriter writer) {
  pthread_setname_np(pthread_self(), "voice-note-rec");
  auto [tx, rx] = runtime::make_channel<Chunk>(std::numeric_limits<std::size_t>::max());
  auto stream = open_mic(device, std::move(tx));
  if (!stream) {
    (void)ready.try_send(Ready(stream.error().message()));
    (void)writer.finish();
    return;
  }
  (void)ready.try_send(Ready());
  Res<void> written;
  while (s->running.load(std::memory_order_acquire)) {
    auto chunk = rx.recv(CancellationToken::none(), std::chrono::milliseconds(100));
    if (!chunk) {
      if (chunk.error() == runtime::ChannelError::Timeout) continue;
      break;
    }
    if (!written) continue;  // the file is broken; the recording ends with what it has
    written = writer.append(chunk->data(), chunk->size());
    if (!written) log::error("app_lib::audio_notes", "[voice-notes] recording: {}", written.error().message());
  }
  stream->reset();
  // Capture has stopped: what is still queued belongs to the recording too.
  while (written) {
    auto rest = rx.try_recv();
    if (!rest) break;
    written = writer.append(rest->data(), rest->size());
  }
  auto finished = writer.finish();
  std::lock_guard g(s->mu);
  s->samples = writer.samples();
  s->written = !written ? std::move(written) : std::move(finished);
}

}  // namespace

Res<std::unique_ptr<Recorder>> Recorder::start(const RecorderDeps& deps, const fs::path& data_dir,
                                               std::optional<std::string> device, int64_t started_at) {
  std::error_code ec;
  fs::create_directories(data_dir / ingest::kAudioFolder, ec);
  if (ec) return unexpected(Error("wav write: " + ec.message()));
  auto writer = wav::WavFileWriter::create(recording_path(data_dir, started_at));
  if (!writer) return unexpected(std::move(writer).error());
  const fs::path wav = writer->path();
  auto s = std::make_shared<Shared>();
  auto [ready_tx, ready_rx] = runtime::make_channel<Ready>(1);
  std::thread t;
  try {
    t = std::thread(thread_main, deps.open_mic, std::move(device), std::move(ready_tx), s, std::move(*writer));
  } catch (const std::system_error& e) {
    fs::remove(wav, ec);
    return unexpected(Error(std::string("spawn recorder thread: ") + e.what()));
  }
  auto r = ready_rx.recv(CancellationToken::none(), deps.ready_timeout);
  if (r && !*r) return std::unique_ptr<Recorder>(new Recorder(s, std::move(t), wav, started_at));
  // The thread ends by itself: its open failed, or it stops at `running` once the open returns.
  s->running.store(false, std::memory_order_release);
  t.join();
  fs::remove(wav, ec);
  if (r) return unexpected(Error("microphone unavailable: " + **r));
  if (r.error() == runtime::ChannelError::Timeout) return unexpected(Error("microphone unavailable: timed out"));
  return unexpected(Error("recorder thread exited before start"));
}

void Recorder::join() {
  s_->running.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

Recorder::Stopped Recorder::stop() {
  join();
  Stopped out;
  std::lock_guard g(s_->mu);
  out.samples = s_->samples;
  out.written = s_->written;
  out.started_at = started_at_;
  out.wav = wav_;
  return out;
}

Recorder::~Recorder() { join(); }

Res<int64_t> record_and_import(const fs::path& data_dir, const sqlite::KeySource& keys, Recorder& recorder) {
  auto stopped = recorder.stop();
  std::error_code ec;
  if (stopped.samples == 0) {
    fs::remove(stopped.wav, ec);
    return unexpected(Error("Empty recording"));
  }
  const std::string kept = " (the recording is kept in " + file_io::quoted(stopped.wav) + ")";
  if (!stopped.written) return unexpected(Error(stopped.written.error().message() + kept));
  auto r = ingest::import_recording_file(data_dir, keys, stopped.wav, stopped.started_at);
  if (!r) return unexpected(Error(r.error().to_string() + kept));
  if (auto* imported = std::get_if<ingest::Imported>(&*r)) return imported->id;
  if (std::holds_alternative<ingest::Duplicate>(*r)) return unexpected(Error("Duplicate recording"));
  return unexpected(Error(std::get<ingest::Rejected>(*r).reason));
}

}  // namespace app_lib::audio_notes::recorder
