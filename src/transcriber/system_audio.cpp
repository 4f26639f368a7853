#include "transcriber/system_audio.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/logging.h"
#include "base/text_util.h"

namespace app_lib::transcriber::system_audio {

namespace {

constexpr std::string_view kTarget = "app_lib::transcriber::commands";

void to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Reads exactly n bytes; the reason when the stream ends or fails first.
std::optional<std::string> read_exact(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return file_io::os_error(errno).to_string();
    if (r == 0) return std::string("unexpected end of stream");
    got += static_cast<std::size_t>(r);
  }
  return std::nullopt;
}

std::uint32_t le32(const unsigned char* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

}  // namespace

void read_frames(file_io::UniqueFd fd, runtime::Sender<Chunk> tx, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<bool>> dead, const LineSink& sink) {
  std::vector<char> payload;
  std::string reason;
  while (!stop->load()) {
    unsigned char header[8];
    if (auto e = read_exact(fd.get(), reinterpret_cast<char*>(header), 8)) {
      reason = "stdout closed: " + *e;
      break;
    }
    const std::uint32_t src = le32(header), count = le32(header + 4);
    if (count == 0 || count > kMaxFrameCount) {
      reason = "invalid frame_count=" + std::to_string(count) + " (src_id=" + std::to_string(src) +
               "), protocol broken";
      break;
    }
    payload.resize(std::size_t(count) * 4);
    if (auto e = read_exact(fd.get(), payload.data(), payload.size())) {
      reason = "read payload failed: " + *e;
      break;
    }
    if (src != 1) continue;
    Chunk chunk(count);
    std::memcpy(chunk.data(), payload.data(), payload.size());  // little-endian floats, as ours
    (void)tx.try_send(std::move(chunk));
  }
  fd.reset();
  if (!reason.empty() && !stop->load()) {
    (sink ? sink : LineSink(to_stderr))("[system_audio] helper died: " + reason);
    dead->store(true);
  }
}

std::vector<std::string> split_helper_lines(std::string_view bytes) {
  std::vector<std::string> out;
  if (!text_util::is_valid_utf8(bytes)) return out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t nl = bytes.find('\n', at);
    std::string_view line = bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

void read_helper_lines(file_io::UniqueFd fd, std::shared_ptr<std::atomic<bool>> stop, const LineSink& sink) {
  char buf[1024];
  while (!stop->load()) {
    const ssize_t r = ::read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (auto& line : split_helper_lines(std::string_view(buf, static_cast<std::size_t>(r))))
      (sink ? sink : LineSink(to_stderr))("[helper] " + line);
  }
}

Res<std::unique_ptr<SystemAudioStream>> SystemAudioStream::start(const std::filesystem::path& helper, LineSink sink) {
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0)
    return unexpected(Error("audiotap not found at: " + helper.string() + " — install it beside orvo"));
  auto child = platform::start_streaming_child({helper.string()});
  if (!child) return unexpected(Error("failed to start audiotap: " + child.error().to_string()));
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  if (!out) return unexpected(Error("helper did not provide stdout pipe"));
  if (!err) return unexpected(Error("helper did not provide stderr pipe"));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto dead = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = runtime::make_channel<Chunk>(kChannelChunks);
  // A reader that cannot start leaves none behind: the helper is killed and reaped first.
  try {
    std::thread([fd = std::move(out), tx, stop, dead, sink]() mutable {
      pthread_setname_np(pthread_self(), "system-audio-ou");
      read_frames(std::move(fd), std::move(tx), stop, dead, sink);
    }).detach();
  } catch (const std::system_error& e) {
    stop->store(true);
    (*child)->kill_and_reap();
    return unexpected(Error(std::string("spawn stdout thread: ") + e.what()));
  }
  try {
    std::thread([fd = std::move(err), stop, sink]() mutable {
      pthread_setname_np(pthread_self(), "system-audio-er");
      read_helper_lines(std::move(fd), stop, sink);
    }).detach();
  } catch (const std::system_error& e) {
    stop->store(true);
    (*child)->kill_and_reap();
    return unexpected(Error(std::string("spawn stderr thread: ") + e.what()));
  }
  return std::unique_ptr<SystemAudioStream>(new SystemAudioStream(std::move(*child), std::move(rx), stop, dead));
}

SystemAudioStream::~SystemAudioStream() {
  stop_->store(true);
  child_->kill_and_reap();
  rx_.close();
}

std::optional<std::filesystem::path> resolve_helper_path(const char* audiotap_env,
                                                         const std::optional<std::filesystem::path>& exe_dir) {
  if (audiotap_env && text_util::is_valid_utf8(audiotap_env)) {
    const std::filesystem::path p(audiotap_env);
    struct stat st {};
    if (p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) {
      log::info(kTarget, "[transcriber] system audio helper: {} (AUDIOTAP)", p.string());
      return p;
    }
    log::warn(kTarget, "[transcriber] AUDIOTAP ignored: not an absolute path to an executable file");
  }
  if (!exe_dir) return std::nullopt;
  const auto beside = *exe_dir / "audiotap";
  if (!std::filesystem::exists(beside)) {
    log::warn(kTarget, "[transcriber] release: audiotap not found next to exe ({})", beside.string());
    return std::nullopt;
  }
  log::info(kTarget, "[transcriber] system audio helper: {}", beside.string());
  return beside;
}

}  // namespace app_lib::transcriber::system_audio
