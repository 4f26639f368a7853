#pragma once
// The private PulseAudio of the test session (scripts/test-session.sh): "TestMic" is the default
// input and hears what is played into the sink "mic_feed"; "speakers" is the default output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_files.h"
#include "support/test_support.h"

namespace test_support {

inline bool private_pulse() {
  needs_the_desktop();
  return std::getenv("ORVO_TEST_PULSE") != nullptr;
}

// Runs a PulseAudio command line tool; true when it exited with 0.
inline bool pulse_tool(const std::string& args) { return std::system((args + " >/dev/null 2>&1").c_str()) == 0; }

// Whether a program of this name records from the session's PulseAudio now (it has a recording
// stream open).
inline bool recording(const std::string& program) {
  return shell_output("pactl list source-outputs 2>/dev/null")
             .find("application.process.binary = \"" + program + "\"") != std::string::npos;
}

// Plays mono samples at `rate` into `sink` and returns once they were played.
inline bool play_into(const std::string& sink, const std::vector<float>& samples, int rate) {
  TempDir dir;
  const auto wav = dir / "play.wav";
  write_audio(wav, {"wav", "pcm_s16le"}, rate, 1, samples);
  return pulse_tool("paplay -d " + sink + " '" + wav.string() + "'");
}

// A PulseAudio of the test's own, which the test may kill and start again (the session's is
// shared): `config` holds the lines of its .pa file, the native protocol is added. PULSE_SERVER
// names it while the object lives, for this process and the programs it starts.
class PrivatePulse {
 public:
  explicit PrivatePulse(std::vector<std::string> config) : config_(std::move(config)) {
    std::ofstream pa(dir_ / "test.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1\n";
    for (const auto& line : config_) pa << line << "\n";
  }
  ~PrivatePulse() { kill(); }
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // True once it answers.
  bool start() {
    if (pid_ > 0) return true;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      // Without the session bus (the session's server holds PulseAudio's name there) or a display.
      bool drop = false;
      for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="})
        drop = drop || kv.rfind(name, 0) == 0;
      if (!drop) env.push_back(kv);
    }
    const std::string home = dir_.path().string();
    env.push_back("HOME=" + home);
    env.push_back("XDG_RUNTIME_DIR=" + home);
    env.push_back("PULSE_RUNTIME_PATH=" + home + "/pulse");
    env.push_back("PULSE_STATE_PATH=" + home + "/state");
    std::vector<char*> envp;
    for (auto& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::string conf = (dir_ / "test.pa").string();
    std::vector<std::string> args = {"pulseaudio", "-n", "-F", conf, "--daemonize=no", "--exit-idle-time=-1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      if (pulse_tool("pactl info")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Killed at once, as a crash would, and reaped.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  TempDir dir_;
  std::vector<std::string> config_;
  ScopedEnv server_{"PULSE_SERVER", "unix:" + (dir_.path() / "pulse" / "native").string()};
  pid_t pid_ = -1;
};

// A desktop with speakers and no microphone: the speakers' monitor is the only source.
inline std::vector<std::string> speakers_only_pulse() {
  return {"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
          "set-default-sink speakers"};
}

// The session's devices: speakers, the mic feed and "TestMic" (its default input).
inline std::vector<std::string> session_like_pulse() {
  return {"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
          "load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed",
          "load-module module-remap-source source_name=test_mic master=mic_feed.monitor "
          "source_properties=device.description=TestMic",
          "set-default-sink speakers", "set-default-source test_mic"};
}

}  // namespace test_support
