#pragma once
// One dictation: listens to the default input, re-transcribes the utterance while it goes on and
// writes the line protocol ("READY", "PARTIAL:…", "FINAL:…" on standard output, "ERROR:…" on
// standard error). The microphone, the voice activity and the recogniser are parts handed in, so
// tests script them; `Dictation` is the run after READY, fed and stepped on a clock the caller owns.
//
//   speechtool::Deps d{.mic = mic.get(), .load_recogniser = ..., .load_vad = ..., .language = "en", .lines = ...};
//   return speechtool::run(d);   // the exit status
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/microphone.h"
#include "transcriber/utterance.h"
#include "voice_notes/speech.h"

namespace speechtool {

using Clock = std::chrono::steady_clock;
using app_lib::transcriber::pipeline::SpeechProbability;

inline constexpr std::uint32_t kRate = 16000;
inline constexpr auto kSilence = std::chrono::milliseconds(1800);  // after speech: the end
inline constexpr auto kNoSpeech = std::chrono::seconds(8);         // after READY without speech
inline constexpr auto kPassEvery = std::chrono::seconds(1);
inline constexpr std::size_t kMaxUtterance = 30 * kRate;  // one whisper window

struct Lines {
  std::function<void(std::string_view)> out;  // one standard-output line, flushed
  std::function<void(std::string_view)> err;  // one standard-error line
};

// CR, LF, U+2028 and U+2029 become spaces: a protocol line holds one line.
std::string one_line(std::string_view text);

class Dictation {
 public:
  Dictation(std::unique_ptr<SpeechProbability> vad, app_lib::audio_notes::Transcriber& recogniser, std::string language,
            Lines lines, Clock::time_point ready_at);
  // Samples as they arrived from the input.
  void feed(std::span<const float> samples, Clock::time_point arrived);
  // Runs what is due at `now` (a pass, the end); the exit status once the run is over.
  std::optional<int> step(Clock::time_point now);

 private:
  void chunk(std::span<const float, app_lib::transcriber::pipeline::kVadChunk> c, Clock::time_point arrived);
  // One pass over the utterance so far; false when it failed (the run is then over).
  bool pass(Clock::time_point now);
  int finish();

  std::unique_ptr<SpeechProbability> vad_;
  app_lib::audio_notes::Transcriber& recogniser_;
  std::string language_;
  Lines lines_;
  Clock::time_point ready_at_;
  std::vector<float> input_;  // less than one chunk, waiting for the rest
  std::deque<std::vector<float>> pre_roll_;
  std::vector<float> utterance_;
  bool in_speech_ = false;
  bool voiced_since_pass_ = false;  // a voiced chunk came after the last pass began
  Clock::time_point last_voiced_{}, last_pass_{};
  std::string last_text_;
  std::optional<int> exit_;
};

struct Deps {
  app_lib::platform::Microphone* mic = nullptr;
  // Errors of either load mean no usable recogniser.
  std::function<app_lib::Res<std::unique_ptr<app_lib::audio_notes::Transcriber>>()> load_recogniser;
  std::function<app_lib::Res<std::unique_ptr<SpeechProbability>>()> load_vad;
  std::string language;
  Lines lines;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::chrono::milliseconds open_timeout{5000};
};

// Loads the parts, opens the default input, writes READY and runs the dictation to its end.
int run(const Deps& deps);

struct Options {
  std::string model, vad, language;
  bool help = false;  // `--help` or `-h`: the usage, and nothing else
};
// `--model PATH --vad PATH --language CODE`, each optional, and `--help`; anything else is ignored.
Options parse_options(const std::vector<std::string>& args);

// What `--help` prints (on standard output, exit status 0).
std::string_view usage();

}  // namespace speechtool
