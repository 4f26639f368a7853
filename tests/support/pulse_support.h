#pragma once
// The private PulseAudio of the test session (scripts/test-session.sh): "TestMic" is the default
// input and hears what is played into the sink "mic_feed"; "speakers" is the default output.
#include <cstdlib>
#include <filesystem>
#include <string>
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

}  // namespace test_support
