#include "platform/microphone.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include "platform/fake/fake_microphone.h"
#include "support/pulse_support.h"
#include "support/test_support.h"

using namespace app_lib::platform;
using namespace std::chrono_literals;

namespace {

// A backend and the means to drive its server from outside.
struct MicRig {
  virtual ~MicRig() = default;
  virtual Microphone& mic() = 0;
  // Makes the input "TestMic" hear a tone (about a second of it).
  virtual void play_tone() = 0;
  // Moves the default input away from "TestMic" and back.
  virtual void set_default_away() = 0;
  virtual void set_default_back() = 0;
};

std::vector<float> tone(int rate, double seconds) {
  std::vector<float> s(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / rate));
  return s;
}

struct PulseRig final : MicRig {
  // The test desktop's sinks and default source are shared: one test at a time plays or moves them.
  std::optional<test_support::DisplayLock> audio = test_support::lock_display();
  std::unique_ptr<Microphone> m = pulse_microphone();
  Microphone& mic() override { return *m; }
  void play_tone() override { EXPECT_TRUE(test_support::play_into("mic_feed", tone(16000, 1.0), 16000)); }
  void set_default_away() override {
    EXPECT_TRUE(test_support::pulse_tool("pactl set-default-source mic_feed.monitor"));
  }
  void set_default_back() override { EXPECT_TRUE(test_support::pulse_tool("pactl set-default-source test_mic")); }
};

struct FakeRig final : MicRig {
  fake::FakeMicrophone m;
  FakeRig() { m.set_inputs({"TestMic", "Other"}, "TestMic"); }
  Microphone& mic() override { return m; }
  void play_tone() override {
    auto t = tone(16000, 1.0);
    for (size_t i = 0; i + 800 <= t.size(); i += 800) m.feed({t.begin() + i, t.begin() + i + 800});
  }
  void set_default_away() override { m.set_default("Other"); }
  void set_default_back() override { m.set_default("TestMic"); }
};

std::unique_ptr<MicRig> make_rig(const std::string& which) {
  if (which == "pulse") return std::make_unique<PulseRig>();
  return std::make_unique<FakeRig>();
}

class MicrophoneContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "pulse" && !test_support::private_pulse()) GTEST_SKIP() << "no private PulseAudio";
    rig = make_rig(GetParam());
  }
  // The server lists its inputs a moment after the connection is made.
  std::vector<std::string> devices() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    auto d = rig->mic().input_devices();
    while (d.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
      d = rig->mic().input_devices();
    }
    return d;
  }
  std::unique_ptr<MicRig> rig;
};

TEST_P(MicrophoneContract, ListsInputsButNoMonitors) {
  auto d = devices();
  EXPECT_NE(std::find(d.begin(), d.end(), "TestMic"), d.end());
  for (const auto& n : d) EXPECT_EQ(n.find("Monitor of"), std::string::npos) << n;
  EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
}

TEST_P(MicrophoneContract, DeliversFloatMonoAtTheAskedRateFromTheNamedOrDefaultInput) {
  std::mutex mu;
  size_t got = 0;
  float peak = 0;
  CaptureSpec spec;
  spec.device = "No Such Device";  // falls back to the default
  spec.rate = 16000;
  spec.on_data = [&](const float* s, size_t n) {
    std::lock_guard g(mu);
    got += n;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(s[i]));
  };
  auto stream = rig->mic().open(spec);
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ((*stream)->device_name(), "TestMic");
  rig->play_tone();
  // Wall-clock wait: the server delivers nothing until something plays into the sink.
  const auto until = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard g(mu);
      if (got >= 8000 && peak > 0.3f) break;
    }
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard g(mu);
  EXPECT_GE(got, 8000u);
  EXPECT_GT(peak, 0.3f);
  EXPECT_LT(peak, 0.7f);
}

TEST_P(MicrophoneContract, ReportsADefaultInputChange) {
  ASSERT_FALSE(devices().empty());
  std::atomic<int> changes{0};
  auto watch = rig->mic().watch_default_input([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error().message();
  rig->set_default_away();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (changes == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  rig->set_default_back();
  EXPECT_GE(changes.load(), 1);
  // After the watch goes, nothing more arrives.
  watch->reset();
  std::this_thread::sleep_for(200ms);
  const int seen = changes;
  rig->set_default_away();
  std::this_thread::sleep_for(300ms);
  rig->set_default_back();
  EXPECT_EQ(changes.load(), seen);
}

INSTANTIATE_TEST_SUITE_P(Backends, MicrophoneContract, ::testing::Values("pulse", "fake"),
                         [](const auto& p) { return p.param; });

TEST(PulseMicrophone, WithoutAServerOpenFailsAndListsNothing) {
  test_support::ScopedEnv server{"PULSE_SERVER", "unix:/nonexistent/orvo-no-server"};
  auto mic = pulse_microphone();
  CaptureSpec spec;
  spec.open_timeout = 2s;
  auto s = mic->open(spec);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().message().empty());
  EXPECT_NE(s.error().message(), "timed out");
  EXPECT_TRUE(mic->input_devices().empty());
}

// A desktop with speakers and no microphone: the only source is the speakers' monitor, and it is
// the server's default. It is never opened as the microphone.
TEST(PulseMicrophone, ASinkMonitorIsNeverTheMicrophone) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no PulseAudio";
  test_support::PrivatePulse server(test_support::speakers_only_pulse());
  ASSERT_TRUE(server.start());
  ASSERT_NE(test_support::shell_output("pactl get-default-source").find("speakers.monitor"), std::string::npos);
  auto mic = pulse_microphone();
  CaptureSpec spec;
  spec.open_timeout = 5s;
  auto s = mic->open(spec);
  ASSERT_FALSE(s) << (*s)->device_name();
  EXPECT_EQ(s.error().message(), "no input device available");
  spec.device = "Monitor of Speakers";  // not even by its name
  s = mic->open(spec);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no input device available");
  EXPECT_TRUE(mic->input_devices().empty());
}

// The server killed and started again: the open stream says it is lost, the connection is made
// again by itself (the input list comes back without an open), a watch made while the server was
// away is accepted, and a new stream hears the input.
TEST(PulseMicrophone, AServerThatRestartsIsFoundAgain) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no PulseAudio";
  test_support::PrivatePulse server(test_support::session_like_pulse());
  ASSERT_TRUE(server.start());
  auto mic = pulse_microphone();
  auto stream = mic->open(CaptureSpec{});
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_FALSE((*stream)->lost());
  server.kill();
  EXPECT_TRUE(test_support::eventually([&] { return (*stream)->lost(); }, 10s));
  EXPECT_TRUE(test_support::eventually([&] { return mic->input_devices().empty(); }, 10s));
  std::atomic<int> changes{0};
  auto watch = mic->watch_default_input([&] { ++changes; });
  ASSERT_TRUE(watch) << watch.error().message();
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(test_support::eventually([&] { return !mic->input_devices().empty(); }, 20s));
  std::mutex mu;
  float peak = 0;
  CaptureSpec spec;
  spec.on_data = [&](const float* d, size_t n) {
    std::lock_guard g(mu);
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(d[i]));
  };
  auto again = mic->open(spec);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->device_name(), "TestMic");
  EXPECT_TRUE(test_support::play_into("mic_feed", tone(16000, 0.5), 16000));
  EXPECT_TRUE(test_support::eventually(
      [&] {
        std::lock_guard g(mu);
        return peak > 0.3f;
      },
      5s));
  EXPECT_TRUE(test_support::pulse_tool("pactl set-default-source mic_feed.monitor"));
  EXPECT_TRUE(test_support::eventually([&] { return changes > 0; }, 5s));
}

// A server that takes the connection and never answers costs the open its time-out, no more.
TEST(PulseMicrophone, AServerThatNeverAnswersTimesOut) {
  test_support::TempDir dir;
  const std::string path = (dir / "native").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  {
    test_support::ScopedEnv server{"PULSE_SERVER", "unix:" + path};
    auto mic = pulse_microphone();
    CaptureSpec spec;
    spec.open_timeout = 1s;
    const auto t0 = std::chrono::steady_clock::now();
    auto s = mic->open(spec);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  ::close(fd);
}

}  // namespace
