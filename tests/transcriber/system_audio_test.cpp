// System audio through the helper: the frame reader over a pipe, the helper's text lines, the
// stream's life with a stand-in helper, the helper's path, and the real `audiotap` on the test
// desktop's PulseAudio.
#include "transcriber/system_audio.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "support/pulse_support.h"
#include "support/test_support.h"

namespace app_lib::transcriber::system_audio {
namespace {

using namespace std::chrono_literals;

std::string frame(std::uint32_t src, std::uint32_t count, std::size_t payload_samples, float v = 0.25f) {
  std::string out(8 + payload_samples * 4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char(src >> (8 * i)), out[4 + i] = char(count >> (8 * i));
  for (std::size_t i = 0; i < payload_samples; ++i) std::memcpy(out.data() + 8 + 4 * i, &v, 4);
  return out;
}

struct Run {
  std::vector<Chunk> chunks;
  std::vector<std::string> lines;
  bool dead = false;
};

// Feeds `bytes` through a pipe to the reader and collects what it hands on.
Run read_all(const std::string& bytes) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  std::thread writer([fd = p[1], &bytes] {
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  auto [tx, rx] = runtime::make_channel<Chunk>(kChannelChunks);
  auto stop = std::make_shared<std::atomic<bool>>(false), dead = std::make_shared<std::atomic<bool>>(false);
  Run r;
  read_frames(file_io::UniqueFd(p[0]), tx, stop, dead, [&](const std::string& l) { r.lines.push_back(l); });
  writer.join();
  while (auto c = rx.try_recv()) r.chunks.push_back(std::move(*c));
  r.dead = dead->load();
  return r;
}

TEST(SystemAudioFrames, Table) {
  // src_id 2 is read whole and dropped; the next frame is used.
  auto r = read_all(frame(2, 3, 3) + frame(1, 2, 2));
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0], (Chunk{0.25f, 0.25f}));
  EXPECT_TRUE(r.dead);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines[0].starts_with("[system_audio] helper died: stdout closed: ")) << r.lines[0];

  r = read_all(frame(7, 0, 0));
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "[system_audio] helper died: invalid frame_count=0 (src_id=7), protocol broken"}));
  r = read_all(frame(1, 1'000'001, 0));
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "[system_audio] helper died: invalid frame_count=1000001 (src_id=1), protocol broken"}));
  r = read_all(frame(1, 1'000'000, 1'000'000));
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_EQ(r.chunks[0].size(), 1'000'000u);
  r = read_all(frame(1, 4, 2));  // the payload ends early
  EXPECT_TRUE(r.chunks.empty());
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_TRUE(r.lines[0].starts_with("[system_audio] helper died: read payload failed: "));
}

TEST(SystemAudioFrames, HelperLines) {
  EXPECT_EQ(split_helper_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_helper_lines("ok\xff\n").empty());
  EXPECT_TRUE(split_helper_lines("").empty());
}

class SystemAudioStreamTest : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto p = dir / name;
    test_support::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::vector<std::string> lines() {
    std::lock_guard g(mu);
    return seen;
  }
  LineSink sink = [this](const std::string& l) {
    std::lock_guard g(mu);
    seen.push_back(l);
  };
  test_support::TempDir dir;
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(SystemAudioStreamTest, AHelperThatExitsIsDeadAndAReleaseIsSilent) {
  auto gone = SystemAudioStream::start(script("quits", "echo 'no device' >&2; exit 3"), sink);
  ASSERT_TRUE(gone) << gone.error().to_string();
  ASSERT_TRUE(test_support::eventually([&] { return (*gone)->dead(); }));
  ASSERT_TRUE(test_support::eventually([&] { return lines().size() == 2; }));
  auto l = lines();
  std::sort(l.begin(), l.end());
  EXPECT_EQ(l[0], "[helper] no device");
  EXPECT_TRUE(l[1].starts_with("[system_audio] helper died: stdout closed: "));

  seen.clear();
  auto sleeper = SystemAudioStream::start(script("sleeps", "exec sleep 30"), sink);
  ASSERT_TRUE(sleeper);
  const int pid = (*sleeper)->pid();
  sleeper->reset();  // killed and reaped
  EXPECT_NE(::kill(pid, 0), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(lines().empty());

  auto missing = SystemAudioStream::start(dir / "absent", sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "audiotap not found at: " + (dir / "absent").string() + " — install it beside orvo");
  auto not_exec = dir / "plain";
  test_support::write_file(not_exec, "x");
  auto refused = SystemAudioStream::start(not_exec, sink);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("failed to start audiotap: ")) << refused.error().to_string();
}

TEST_F(SystemAudioStreamTest, HelperPathTakesOnlyAnAbsoluteExecutableFromTheEnvironment) {
  log::Capture logs{log::Level::info};
  const auto exe = script("audiotap", "exit 0");
  auto plain = dir / "plain";
  test_support::write_file(plain, "x");
  const auto other = dir / "other";
  std::filesystem::create_directories(other);
  EXPECT_EQ(resolve_helper_path(exe.c_str(), std::nullopt), exe);
  EXPECT_EQ(resolve_helper_path("audiotap", dir.path()), exe);     // relative: ignored, the one beside us
  EXPECT_EQ(resolve_helper_path(plain.c_str(), dir.path()), exe);  // not executable: ignored
  EXPECT_EQ(resolve_helper_path((dir / "nope").c_str(), other), std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[transcriber] release: audiotap not found next to exe (" +
                                                  (other / "audiotap").string() + ")"));
  EXPECT_EQ(resolve_helper_path(nullptr, std::nullopt), std::nullopt);
}

TEST_F(SystemAudioStreamTest, AudiotapHearsWhatTheSpeakersPlay) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no private PulseAudio";
  auto audio = test_support::lock_display();  // one test at a time plays into the shared sinks
  auto s = SystemAudioStream::start(std::string(ORVO_BINARY_DIR) + "/bin/audiotap", sink);
  ASSERT_TRUE(s) << s.error().to_string();
  std::this_thread::sleep_for(300ms);
  auto speech = test_support::espeak_speech("remote meeting");
  ASSERT_TRUE(test_support::play_into("speakers", speech.samples, speech.rate));
  float peak = 0;
  std::size_t samples = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && (peak < 0.2f || samples < 16000)) {
    auto c = (*s)->chunks().recv(CancellationToken::none(), 100ms);
    if (!c) continue;
    samples += c->size();
    for (float v : *c) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.2f);
  EXPECT_GE(samples, 16000u);
  EXPECT_FALSE((*s)->dead());
  const int pid = (*s)->pid();
  ::kill(pid, SIGKILL);  // the helper dies under us
  ASSERT_TRUE(test_support::eventually([&] { return (*s)->dead(); }));
}

}  // namespace
}  // namespace app_lib::transcriber::system_audio
