// The built `speechtool`: without a model it fails before READY; on the test desktop's PulseAudio
// with the generated tiny whisper model it hears speech played into "mic_feed" and ends on its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/streaming_child.h"
#include "support/audio_files.h"
#include "support/fixtures.h"
#include "support/pulse_support.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTool = std::string(ORVO_BINARY_DIR) + "/bin/speechtool";
const std::string kVad = std::string(ORVO_BINARY_DIR) + "/Resources/silero_vad_legacy.onnx";

struct Line {
  std::string text;
  Clock::time_point at;
};

struct Outcome {
  std::vector<Line> out;
  std::string err;
  int status = -1;
};

// Reads both streams to their end with the time each stdout line came, then reaps the tool.
// `on_ready` runs (on this thread) once READY came.
Outcome run_tool(const std::vector<std::string>& argv, const std::function<void()>& on_ready = {}) {
  Outcome o;
  auto child = app_lib::platform::start_streaming_child(argv);
  EXPECT_TRUE(child) << (child ? "" : child.error().to_string());
  if (!child) return o;
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  std::string pending;
  bool out_open = true, err_open = true, ready = false;
  const auto deadline = Clock::now() + 150s;
  while ((out_open || err_open) && Clock::now() < deadline) {
    pollfd fds[2] = {{out_open ? out.get() : -1, POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    char buf[4096];
    if (fds[0].revents) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0)
        out_open = false;
      else
        pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        o.out.push_back({pending.substr(0, nl), Clock::now()});
        pending.erase(0, nl + 1);
        if (o.out.back().text == "READY" && !ready && on_ready) {
          ready = true;
          on_ready();
        }
      }
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(err.get(), buf, sizeof buf);
      if (n <= 0)
        err_open = false;
      else
        o.err.append(buf, static_cast<std::size_t>(n));
    }
  }
  o.status = (*child)->wait();
  return o;
}

TEST(SpeechtoolExe, WithoutAModelTheRecogniserIsUnavailable) {
  test_support::TempDir dir;
  for (const auto& argv :
       {std::vector<std::string>{kTool}, {kTool, "--model", (dir / "absent.bin").string(), "--vad", kVad}}) {
    auto o = run_tool(argv);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(o.err.ends_with("ERROR:Speech recognizer unavailable\n")) << o.err;
  }
}

TEST(SpeechtoolExe, HelpPrintsTheUsageAndListensToNothing) {
  for (const char* flag : {"--help", "-h"}) {
    auto o = run_tool({kTool, flag});
    EXPECT_EQ(o.status, 0) << flag;
    EXPECT_TRUE(o.err.empty()) << o.err;
    ASSERT_FALSE(o.out.empty()) << flag;
    EXPECT_EQ(o.out[0].text, "Usage: speechtool [--model PATH] [--vad PATH] [--language CODE]");
    for (const auto& l : o.out) EXPECT_NE(l.text, "READY");
  }
}

class SpeechtoolOnTheTestDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::private_pulse()) GTEST_SKIP() << "needs the test session's PulseAudio";
    // The session's microphone is shared: the tests that play into it or listen to it take turns
    // under the test desktop's lock.
    display_ = test_support::lock_display();
  }
  std::optional<test_support::DisplayLock> display_;
  static const std::filesystem::path& model() {
    static test_support::TempDir* dir = new test_support::TempDir;
    static const auto m = test_support::make_one_word_whisper_model(*dir / "tiny.bin");
    return m;
  }
  std::vector<std::string> argv() const {
    return {kTool, "--model", model().string(), "--vad", kVad, "--language", "en"};
  }
};

TEST_F(SpeechtoolOnTheTestDesktop, APhraseGivesPartialsAndAFinalAfterTheSilence) {
  const auto& speech = test_support::espeak_speech("the quick brown fox jumps over the lazy dog");
  // espeak's file ends in silence: the speech ends that much before the player returns.
  std::size_t last = speech.samples.size();
  while (last > 0 && std::fabs(speech.samples[last - 1]) < 0.01f) --last;
  const auto tail = std::chrono::duration<double>(double(speech.samples.size() - last) / speech.rate);
  Clock::time_point speech_end;
  auto o = run_tool(argv(), [&] {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
    speech_end = Clock::now() - std::chrono::duration_cast<Clock::duration>(tail);
  });
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_GE(o.out.size(), 3u) << o.err;
  EXPECT_EQ(o.out.front().text, "READY");
  std::string last_partial;
  for (std::size_t i = 1; i + 1 < o.out.size(); ++i) {
    EXPECT_TRUE(o.out[i].text.starts_with("PARTIAL:")) << o.out[i].text;
    last_partial = o.out[i].text.substr(8);
  }
  const auto& fin = o.out.back();
  ASSERT_TRUE(fin.text.starts_with("FINAL:")) << fin.text;
  EXPECT_EQ(fin.text.substr(6), last_partial);
  // The end follows the silence rule; how soon after it depends on how long the last pass takes.
  const double after = std::chrono::duration<double>(fin.at - speech_end).count();
  // The player returns a little after the sound left the sink, so the end seen here is late by
  // the sink's latency. A final with words shows the end came from the silence after speech, not from the
  // limit for no speech at all; the upper bound only catches a tool that never ends, since the last
  // pass can take seconds on a loaded machine (7.3 s seen with four test sessions running).
  EXPECT_FALSE(fin.text.substr(6).empty());
  EXPECT_GE(after, 1.6);
  EXPECT_LE(after, 12.0);
  std::printf("FINAL %.2f s after the speech ended\n", after);
}

TEST_F(SpeechtoolOnTheTestDesktop, SilenceEndsAfterAboutEightSecondsWithNothingMore) {
  const auto start = Clock::now();
  auto o = run_tool(argv());
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.out.size(), 1u);
  EXPECT_EQ(o.out[0].text, "READY");
  const double after_ready = std::chrono::duration<double>(Clock::now() - o.out[0].at).count();
  EXPECT_GE(after_ready, 7.9);
  EXPECT_LE(took, 12.0);
}

}  // namespace
