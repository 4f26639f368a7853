#include "speechtool/dictation.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace speechtool {

namespace pl = app_lib::transcriber::pipeline;

namespace {

inline constexpr std::string_view kUnavailable = "ERROR:Speech recognizer unavailable";
// About 60 s of audio may wait while a pass runs; more is dropped (the run ends at 30 s anyway).
inline constexpr std::size_t kMaxQueued = 60 * kRate;

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r' || ch == '\n') {
      out += ' ';
    } else if (ch == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += ' ';
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

Dictation::Dictation(std::unique_ptr<SpeechProbability> vad, app_lib::audio_notes::Transcriber& recogniser,
                     std::string language, Lines lines, Clock::time_point ready_at)
    : vad_(std::move(vad)),
      recogniser_(recogniser),
      language_(std::move(language)),
      lines_(std::move(lines)),
      ready_at_(ready_at) {}

void Dictation::feed(std::span<const float> samples, Clock::time_point arrived) {
  if (exit_) return;
  input_.insert(input_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; at + pl::kVadChunk <= input_.size(); at += pl::kVadChunk)
    chunk(std::span<const float, pl::kVadChunk>(input_.data() + at, pl::kVadChunk), arrived);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(at));
}

void Dictation::chunk(std::span<const float, pl::kVadChunk> c, Clock::time_point arrived) {
  const bool voiced = vad_->probability(c) >= pl::kSpeechThreshold;
  if (!in_speech_) {
    if (!voiced) {
      pre_roll_.emplace_back(c.begin(), c.end());
      if (pre_roll_.size() > pl::kPreRollChunks) pre_roll_.pop_front();
      return;
    }
    in_speech_ = true;
    for (const auto& p : pre_roll_) utterance_.insert(utterance_.end(), p.begin(), p.end());
    pre_roll_.clear();
    last_pass_ = arrived;  // the first pass comes a second into the speech
  }
  if (utterance_.size() < kMaxUtterance) {
    const std::size_t room = kMaxUtterance - utterance_.size();
    utterance_.insert(utterance_.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(room, c.size())));
  }
  if (voiced) {
    last_voiced_ = arrived;
    voiced_since_pass_ = true;
  }
}

bool Dictation::pass(Clock::time_point now) {
  last_pass_ = now;
  voiced_since_pass_ = false;
  auto r = recogniser_.transcribe(utterance_, language_);
  if (!r) {
    // The recogniser's failure ends the run; text heard so far is still delivered.
    lines_.err("ERROR:" + one_line(r.error().message()));
    exit_ = last_text_.empty() ? 1 : finish();
    return false;
  }
  if (*r) {
    std::string text = one_line(**r);
    if (text != last_text_) {
      last_text_ = std::move(text);
      lines_.out("PARTIAL:" + last_text_);
    }
  }
  return true;
}

int Dictation::finish() {
  lines_.out("FINAL:" + last_text_);
  return 0;
}

std::optional<int> Dictation::step(Clock::time_point now) {
  if (exit_) return exit_;
  if (!in_speech_) {
    if (now - ready_at_ >= kNoSpeech) exit_ = 0;  // no speech detected: a silent end
    return exit_;
  }
  const bool full = utterance_.size() >= kMaxUtterance;
  if (full || now - last_voiced_ >= kSilence) {
    // The last pass must have heard every voiced chunk.
    if (voiced_since_pass_ && !pass(now)) return exit_;
    exit_ = finish();
    return exit_;
  }
  if (voiced_since_pass_ && now - last_pass_ >= kPassEvery) pass(now);
  return exit_;
}

namespace {

// Buffers from the sound server's thread to the dictation's, each with its arrival time.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::vector<float>, Clock::time_point>> items;
  std::size_t samples = 0;
};

}  // namespace

int run(const Deps& deps) {
  auto recogniser = deps.load_recogniser ? deps.load_recogniser()
                                         : app_lib::Res<std::unique_ptr<app_lib::audio_notes::Transcriber>>(
                                               app_lib::unexpected(app_lib::Error("no model given")));
  if (!recogniser) {
    deps.lines.err("speechtool: " + one_line(recogniser.error().message()));
    deps.lines.err(kUnavailable);
    return 1;
  }
  auto vad = deps.load_vad ? deps.load_vad()
                           : app_lib::Res<std::unique_ptr<SpeechProbability>>(
                                 app_lib::unexpected(app_lib::Error("no voice-activity model given")));
  if (!vad) {
    deps.lines.err("speechtool: " + one_line(vad.error().message()));
    deps.lines.err(kUnavailable);
    return 1;
  }
  auto queue = std::make_shared<Queue>();
  app_lib::platform::CaptureSpec spec;
  spec.rate = kRate;
  spec.open_timeout = deps.open_timeout;
  spec.on_data = [queue, now = deps.now](const float* s, std::size_t n) {
    {
      std::lock_guard g(queue->mu);
      if (queue->samples + n > kMaxQueued) return;
      queue->items.emplace_back(std::vector<float>(s, s + n), now());
      queue->samples += n;
    }
    queue->cv.notify_one();
  };
  auto stream = deps.mic->open(std::move(spec));
  if (!stream) {
    deps.lines.err("ERROR:Audio engine: " + one_line(stream.error().message()));
    return 1;
  }
  deps.lines.out("READY");
  Dictation d(std::move(*vad), **recogniser, deps.language, deps.lines, deps.now());
  for (;;) {
    std::deque<std::pair<std::vector<float>, Clock::time_point>> got;
    {
      std::unique_lock l(queue->mu);
      queue->cv.wait_for(l, std::chrono::milliseconds(50), [&] { return !queue->items.empty(); });
      got.swap(queue->items);
      queue->samples = 0;
    }
    for (const auto& [samples, at] : got) d.feed(samples, at);
    if (auto status = d.step(deps.now())) {
      stream->reset();  // capture stops before the process ends
      return *status;
    }
  }
}

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (const auto& a : args) o.help = o.help || a == "--help" || a == "-h";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    std::string* to = args[i] == "--model"      ? &o.model
                      : args[i] == "--vad"      ? &o.vad
                      : args[i] == "--language" ? &o.language
                                                : nullptr;
    if (to) *to = args[++i];
  }
  return o;
}

std::string_view usage() {
  return "Usage: speechtool [--model PATH] [--vad PATH] [--language CODE]\n"
         "One dictation from the default input. Writes READY once it listens, PARTIAL:<text> as the\n"
         "text so far changes and FINAL:<text> when the speaker stops (standard output); a failure is\n"
         "one ERROR:<reason> line on standard error.\n"
         "  --model PATH     the whisper model (ggml)\n"
         "  --vad PATH       the Silero voice-activity model (ONNX)\n"
         "  --language CODE  the spoken language (\"auto\" when not given)\n"
         "Exit status: 0 after FINAL or a silent end, 1 when it cannot listen or recognise.\n";
}

}  // namespace speechtool
