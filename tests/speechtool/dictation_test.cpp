// The dictation's protocol and timers with scripted voice activity and a fake recogniser, on a
// virtual clock; and the start-up failures of the tool's run over a fake microphone.
#include "speechtool/dictation.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/fake/fake_microphone.h"

namespace {

using namespace std::chrono_literals;
using app_lib::Error;
using app_lib::Res;
using app_lib::unexpected;
using speechtool::Clock;

// Voiced when the chunk's first sample is positive (the tests feed 1.0 for speech, 0.0 for silence).
class ScriptedVad final : public speechtool::SpeechProbability {
 public:
  float probability(std::span<const float, 512> c) override { return c[0] > 0 ? 0.9f : 0.1f; }
};

// Answers the scripted results in turn, then repeats the last one.
class FakeRecogniser final : public app_lib::audio_notes::Transcriber {
 public:
  std::deque<Res<std::optional<std::string>>> results;
  std::vector<std::size_t> heard;  // samples given to each pass
  Res<std::optional<std::string>> transcribe(std::span<const float> s, const std::string& language) override {
    EXPECT_EQ(language, "en");
    heard.push_back(s.size());
    auto r = results.front();
    if (results.size() > 1) results.pop_front();
    return r;
  }
};

// Drives one dictation as the tool's loop does: each 512-sample chunk arrives 32 ms after the last
// and the dictation is stepped after it; waiting steps every 50 ms without samples.
struct Session {
  explicit Session(FakeRecogniser& rec)
      : d(std::make_unique<ScriptedVad>(), rec, "en",
          {[this](std::string_view l) { out.emplace_back(l); }, [this](std::string_view l) { err.emplace_back(l); }},
          t0) {}
  void chunks(std::chrono::milliseconds span, float value) {
    const std::vector<float> c(512, value);
    for (auto until = t + span; t < until && !status; t += 32ms) {
      d.feed(c, t);
      status = d.step(t);
    }
  }
  void speak(std::chrono::milliseconds span) { chunks(span, 1.0f); }
  void wait(std::chrono::milliseconds span) {
    for (auto until = t + span; t < until && !status; t += 50ms) status = d.step(t);
  }
  double at_seconds() const { return std::chrono::duration<double>(t - t0).count(); }

  const Clock::time_point t0{};
  Clock::time_point t = t0;
  std::vector<std::string> out, err;
  std::optional<int> status;
  speechtool::Dictation d;
};

TEST(Dictation, ResultsTimersAndErrors) {
  using R = Res<std::optional<std::string>>;
  struct Case {
    const char* name;
    std::vector<R> results;
    std::chrono::milliseconds speech;
    std::vector<std::string> out, err;
    int status;
  } cases[] = {
      {"the same text twice writes one PARTIAL",
       {R("hello"), R("hello")},
       2500ms,
       {"PARTIAL:hello", "FINAL:hello"},
       {},
       0},
      {"a changed text writes a PARTIAL each time, FINAL repeats the last",
       {R("one"), R("one two"), R("one two three")},
       2500ms,
       {"PARTIAL:one", "PARTIAL:one two", "PARTIAL:one two three", "FINAL:one two three"},
       {},
       0},
      {"line breaks stay on one line",
       {R("a\nb\r\nc\u2028d\u2029e")},
       1500ms,
       {"PARTIAL:a b  c d e", "FINAL:a b  c d e"},
       {},
       0},
      {"an error after some text still ends with FINAL",
       {R("hello"), R(unexpected(Error("decoder broke")))},
       2500ms,
       {"PARTIAL:hello", "FINAL:hello"},
       {"ERROR:decoder broke"},
       0},
      {"an error before any text ends with 1",
       {R(unexpected(Error("decoder broke")))},
       2500ms,
       {},
       {"ERROR:decoder broke"},
       1},
      {"speech without text ends with an empty FINAL", {R(std::nullopt)}, 1500ms, {"FINAL:"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRecogniser rec;
    rec.results.assign(c.results.begin(), c.results.end());
    Session r(rec);
    r.wait(500ms);
    r.speak(c.speech);
    const double speech_end = r.at_seconds();
    r.wait(5s);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(*r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {                             // ended by the silence rule
      EXPECT_GE(r.at_seconds() - speech_end, 1.75);  // the last voiced chunk arrived 32 ms before the end
      EXPECT_LE(r.at_seconds() - speech_end, 1.85);
    }
    // Passes come at most once a second.
    EXPECT_LE(rec.heard.size(), static_cast<std::size_t>(c.speech / 1s) + 1);
  }
}

TEST(Dictation, AnUtteranceOfThirtySecondsEndsTheRunWithALastPass) {
  FakeRecogniser rec;
  rec.results = {Res<std::optional<std::string>>("word")};
  Session r(rec);
  r.speak(40s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, 0);
  EXPECT_LT(r.at_seconds(), 30.5);
  EXPECT_EQ(r.out, (std::vector<std::string>{"PARTIAL:word", "FINAL:word"}));
  ASSERT_FALSE(rec.heard.empty());
  EXPECT_EQ(rec.heard.back(), speechtool::kMaxUtterance);
}

TEST(Dictation, NoSpeechEndsSilentlyAfterEightSecondsOfWallClock) {
  FakeRecogniser rec;
  rec.results = {Res<std::optional<std::string>>("never")};
  Session r(rec);
  r.chunks(3s, 0.0f);  // a quiet input, then one that delivers nothing
  r.wait(4900ms);
  EXPECT_FALSE(r.status);
  r.wait(200ms);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(*r.status, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
  EXPECT_TRUE(rec.heard.empty());
}

TEST(Dictation, ThePassHearsTheLeadInBeforeTheFirstVoicedChunk) {
  FakeRecogniser rec;
  rec.results = {Res<std::optional<std::string>>("x")};
  Session r(rec);
  r.chunks(1s, 0.0f);
  r.speak(320ms);  // 10 chunks
  r.wait(3s);
  ASSERT_EQ(rec.heard.size(), 1u);
  EXPECT_EQ(rec.heard[0], (10 + 6) * 512u);
}

TEST(DictationRun, StartUpFailuresWriteOneErrorLineAndExitWithOne) {
  struct Case {
    const char* name;
    bool recogniser, vad;
    std::string mic_failure;
    std::string last_err;
  } cases[] = {
      {"no model", false, true, "", "ERROR:Speech recognizer unavailable"},
      {"no voice-activity model", true, false, "", "ERROR:Speech recognizer unavailable"},
      {"no input", true, true, "no input device available", "ERROR:Audio engine: no input device available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_lib::platform::fake::FakeMicrophone mic;
    mic.set_inputs({"TestMic"}, "TestMic");
    if (!c.mic_failure.empty()) mic.fail_opens(c.mic_failure);
    std::vector<std::string> out, err;
    speechtool::Deps d;
    d.mic = &mic;
    d.language = "en";
    d.lines = {[&](std::string_view l) { out.emplace_back(l); }, [&](std::string_view l) { err.emplace_back(l); }};
    d.load_recogniser = [&]() -> Res<std::unique_ptr<app_lib::audio_notes::Transcriber>> {
      if (!c.recogniser) return unexpected(Error("load whisper model: cannot load m.bin"));
      return std::unique_ptr<app_lib::audio_notes::Transcriber>(std::make_unique<FakeRecogniser>());
    };
    d.load_vad = [&]() -> Res<std::unique_ptr<speechtool::SpeechProbability>> {
      if (!c.vad) return unexpected(Error("no such file"));
      return std::unique_ptr<speechtool::SpeechProbability>(std::make_unique<ScriptedVad>());
    };
    EXPECT_EQ(speechtool::run(d), 1);
    EXPECT_TRUE(out.empty());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), c.last_err);
  }
}

TEST(DictationRun, ReadyThenTheFedSpeechThenFinal) {
  app_lib::platform::fake::FakeMicrophone mic;
  mic.set_inputs({"TestMic"}, "TestMic");
  std::mutex mu;
  std::vector<std::string> out;
  speechtool::Deps d;
  d.mic = &mic;
  d.language = "en";
  d.lines = {[&](std::string_view l) {
               std::lock_guard g(mu);
               out.emplace_back(l);
             },
             [](std::string_view) {}};
  d.load_recogniser = [] {
    auto r = std::make_unique<FakeRecogniser>();
    r->results = {Res<std::optional<std::string>>("spoken")};
    return Res<std::unique_ptr<app_lib::audio_notes::Transcriber>>(std::move(r));
  };
  d.load_vad = [] { return Res<std::unique_ptr<speechtool::SpeechProbability>>(std::make_unique<ScriptedVad>()); };
  int status = -1;
  std::thread tool([&] { status = speechtool::run(d); });
  while (mic.open_streams() == 0) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 10; ++i) mic.feed(std::vector<float>(800, 1.0f));  // half a second of speech
  tool.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, (std::vector<std::string>{"READY", "PARTIAL:spoken", "FINAL:spoken"}));
  EXPECT_EQ(mic.open_streams(), 0u);
}

TEST(DictationOptions, TheThreeFlagsAndNothingElse) {
  auto o = speechtool::parse_options({"--model", "/m.bin", "--x", "--vad", "/v.onnx", "--language", "de", "--model"});
  EXPECT_EQ(o.model, "/m.bin");
  EXPECT_EQ(o.vad, "/v.onnx");
  EXPECT_EQ(o.language, "de");
  EXPECT_EQ(speechtool::parse_options({}).model, "");
  EXPECT_FALSE(o.help);
  EXPECT_TRUE(speechtool::parse_options({"--language", "de", "--help"}).help);
}

}  // namespace
