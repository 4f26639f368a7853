// The transcriber pipeline on fakes: a scripted speech model and voice-activity source, the fake
// microphone, a system source fed by the test, a recogniser that finds one name. Each test drives
// the loop turn by turn.
#include "transcriber/pipeline.h"

#include <gtest/gtest.h>

#include <mutex>

#include "analytics/db/analytics_db.h"
#include "base/task_pool.h"
#include "platform/fake/fake_microphone.h"
#include "support/db_test_support.h"
#include "support/pulse_support.h"
#include "support/test_support.h"

namespace app_lib::transcriber::pipeline::pipeline_test {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// A chunk whose first sample is 0.5 is speech.
struct Scripted final : SpeechProbability {
  float probability(std::span<const float, kVadChunk> chunk) override { return chunk[0] == 0.5f ? 0.9f : 0.1f; }
};

// Answers "hello" (or "Ada spoke" for a two-chunk-longer utterance) and records each language.
struct FakeWhisper final : audio_notes::Transcriber {
  std::shared_ptr<std::vector<std::string>> languages;
  Res<std::optional<std::string>> transcribe(std::span<const float>, const std::string& language) override {
    languages->push_back(language);
    return std::optional<std::string>("Ada met Bob");
  }
};

// Finds "Ada" as a person.
struct FakeRecogniser final : ner::Recogniser {
  Result<std::vector<ner::RawSpan>, ner::RecogniseFailure> recognise(std::string_view text) const override {
    std::vector<ner::RawSpan> out;
    if (auto at = text.find("Ada"); at != std::string_view::npos) out.push_back({"Ada", "person", at, at + 3, 0.75f});
    return out;
  }
};

struct FakeSystem final : SystemSource {
  runtime::Receiver<Chunk> rx;
  std::shared_ptr<std::atomic<bool>> dead_flag;
  FakeSystem(runtime::Receiver<Chunk> r, std::shared_ptr<std::atomic<bool>> d)
      : rx(std::move(r)), dead_flag(std::move(d)) {}
  runtime::Receiver<Chunk>& chunks() override { return rx; }
  bool dead() const override { return dead_flag->load(); }
};

std::vector<float> chunks(std::size_t n, float v) { return std::vector<float>(n * kVadChunk, v); }
// Three voiced chunks, then thirteen silent ones: one utterance of 16 chunks.
std::vector<float> phrase() {
  auto out = chunks(3, 0.5f);
  auto tail = chunks(13, 0.0f);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    mic->set_inputs({"TestMic", "USB Mic"}, "TestMic");
    cfg.model_path = "/models/ggml-base.bin";
    cfg.language = "en";
    cfg.data_dir = dir.path();
    cfg.helper_path = "/usr/bin/audiotap";
    cfg.ner_model = std::make_shared<FakeRecogniser>();
    deps.emit = [this](std::string_view e, const std::string& payload) {
      std::lock_guard g(mu);
      events.emplace_back(std::string(e), payload);
    };
    deps.mic = mic;
    deps.load_whisper = [this](const std::filesystem::path&) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
      if (!whisper_error.empty()) return unexpected(Error(whisper_error));
      auto w = std::make_unique<FakeWhisper>();
      w->languages = languages;
      return std::unique_ptr<audio_notes::Transcriber>(std::move(w));
    };
    deps.new_vad = [this]() -> Res<UtteranceDetector> {
      if (!vad_error.empty()) return unexpected(Error(vad_error));
      return UtteranceDetector(std::make_unique<Scripted>());
    };
    deps.open_wiki = [this](const std::filesystem::path& d) -> Res<sqlite::Connection> {
      if (!with_wiki) return unexpected(Error("no key"));
      return analytics_db::open_db_with_key(d / "analytics.db", db_test::kKeyA);
    };
    deps.start_system = [this](const std::filesystem::path&) -> Res<std::unique_ptr<SystemSource>> {
      ++system_starts;
      if (!system_error.empty()) return unexpected(Error(system_error));
      auto [stx, rx] = runtime::make_channel<Chunk>(128);
      system_tx.emplace(std::move(stx));
      system_dead = std::make_shared<std::atomic<bool>>(false);
      return std::unique_ptr<SystemSource>(new FakeSystem(std::move(rx), system_dead));
    };
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.clock = &clock;
  }

  // Loads the pipeline and forgets the loading events.
  Pipeline& loaded() {
    auto [ctx, rx] = runtime::make_channel<PipelineCommand>(kCommandCapacity);
    tx.emplace(std::move(ctx));
    p = std::make_unique<Pipeline>(cfg, deps, std::move(rx));
    EXPECT_TRUE(p->load());
    take();
    return *p;
  }
  // Sends one command and lets the loop handle it.
  void command(PipelineCommand c) {
    ASSERT_TRUE(tx->send(std::move(c)));
    p->turn();
  }
  Events take() {
    std::lock_guard g(mu);
    return std::exchange(events, {});
  }
  // Waits (real time) for an event whose payload holds `part`, among those from the `from`th on.
  bool wait_event(const std::string& event, const std::string& part, std::size_t from = 0,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    return test_support::eventually(
        [&] {
          std::lock_guard g(mu);
          for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].first == event && events[i].second.find(part) != std::string::npos) return true;
          return false;
        },
        limit);
  }
  // The real microphone of the PulseAudio that PULSE_SERVER names, the Silero model and
  // `audiotap` (the speech model stays the fake): spawned on `rt` and started with both sources.
  Res<TranscriberPipeline> listen_to_both(runtime::Runtime& rt) {
    auto real = default_deps(deps.emit, std::shared_ptr<platform::Microphone>(platform::pulse_microphone()),
                             wiki_keys.source());
    deps.mic = real.mic;
    deps.start_system = real.start_system;
    deps.new_vad = [] { return new_vad(std::string(ORVO_DEPS_DIR) + "/models/silero_vad_legacy.onnx", kSampleRate); };
    deps.sleep = nullptr;
    deps.clock = nullptr;
    cfg.helper_path = std::string(ORVO_BINARY_DIR) + "/bin/audiotap";
    auto pl = spawn(rt, cfg, deps);
    if (!pl) return pl;
    if (!pl->send(SetSystemEnabled{true}, CancellationToken::none()) || !pl->send(Start{}, CancellationToken::none()) ||
        !wait_event("pipeline-status", "running"))
      return unexpected(Error("the pipeline did not start"));
    return pl;
  }
  std::size_t event_count() {
    std::lock_guard g(mu);
    return events.size();
  }
  // The events but the microphone's own levels (the callback reports each buffer's).
  Events take_without_levels() {
    Events out;
    for (auto& e : take())
      if (e.first != "audio-level") out.push_back(std::move(e));
    return out;
  }

  test_support::TempDir dir;
  db_test::FakeKeys wiki_keys;
  VirtualClock clock;
  std::shared_ptr<platform::fake::FakeMicrophone> mic = std::make_shared<platform::fake::FakeMicrophone>();
  PipelineConfig cfg;
  PipelineDeps deps;
  std::string whisper_error, vad_error, system_error;
  bool with_wiki = false;
  int system_starts = 0;
  std::optional<runtime::Sender<Chunk>> system_tx;
  std::shared_ptr<std::atomic<bool>> system_dead;
  std::shared_ptr<std::vector<std::string>> languages = std::make_shared<std::vector<std::string>>();
  std::optional<runtime::Sender<PipelineCommand>> tx;
  std::unique_ptr<Pipeline> p;
  std::mutex mu;
  Events events;
};

const std::string kPaused = R"({"status":"paused","message":null})";
const std::string kRunning = R"({"status":"running","message":null})";
const std::string kLevel0 = R"({"level":0.0})";

TEST_F(PipelineTest, LoadingReportsTwiceThenPausedWithTheSourceStates) {
  auto [t, rx] = runtime::make_channel<PipelineCommand>(kCommandCapacity);
  Pipeline pl(cfg, deps, std::move(rx));
  ASSERT_TRUE(pl.load());
  EXPECT_EQ(take(), (Events{{"pipeline-status", R"({"status":"loading","message":"loading whisper model"})"},
                            {"pipeline-status", R"({"status":"loading","message":"loading Silero VAD"})"},
                            {"pipeline-status", kPaused},
                            {"mic-state", R"({"enabled":true})"},
                            {"system-state", R"({"enabled":false})"}}));
  EXPECT_FALSE(pl.running());
  EXPECT_EQ(mic->open_streams(), 0u);  // nothing captured before a Start
}

TEST_F(PipelineTest, LoadingFailuresEndLoadingWithTheirError) {
  struct Case {
    std::string whisper, vad, expect;
  };
  for (const Case& c : {Case{"load whisper model: bad magic", "", "load whisper model: bad magic"},
                        Case{"", "vad model missing", "vad model missing"}}) {
    whisper_error = c.whisper;
    vad_error = c.vad;
    auto [t, rx] = runtime::make_channel<PipelineCommand>(kCommandCapacity);
    Pipeline pl(cfg, deps, std::move(rx));
    auto r = pl.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.expect);
    take();
  }
}

TEST_F(PipelineTest, StartPauseAndTheirRepeats) {
  loaded();
  command(Start{});
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"TestMic"})"}, {"pipeline-status", kRunning}}));
  EXPECT_TRUE(p->running());
  command(Start{});  // ignored while running
  EXPECT_TRUE(take().empty());
  command(Pause{});
  EXPECT_EQ(take(), (Events{{"audio-level", kLevel0}, {"pipeline-status", kPaused}}));
  EXPECT_EQ(mic->open_streams(), 0u);
  command(Pause{});  // ignored while paused
  EXPECT_TRUE(take().empty());
}

TEST_F(PipelineTest, StartWithoutAnySourceFallsBackToPaused) {
  loaded();
  command(SetMicEnabled{false});
  EXPECT_EQ(take(), (Events{{"audio-level", kLevel0}, {"mic-state", R"({"enabled":false})"}}));
  command(Start{});
  EXPECT_EQ(take(), (Events{{"audio-level", kLevel0}, {"pipeline-status", kPaused}}));
  EXPECT_FALSE(p->running());
  // A microphone that cannot open: the error, then paused again.
  command(SetMicEnabled{true});
  take();
  mic->fail_opens("Connection refused");
  command(Start{});
  EXPECT_EQ(take(), (Events{{"pipeline-status", R"({"status":"error","message":"mic: Connection refused"})"},
                            {"audio-level", kLevel0},
                            {"pipeline-status", kPaused}}));
}

TEST_F(PipelineTest, MicAndSystemSwitches) {
  loaded();
  command(SetMicEnabled{true});  // unchanged
  EXPECT_TRUE(take().empty());
  command(SetSystemEnabled{true});  // paused: only the state, the tool starts with the next Start
  EXPECT_EQ(take(), (Events{{"system-state", R"({"enabled":true})"}}));
  EXPECT_EQ(system_starts, 0);
  command(Start{});
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"TestMic"})"},
                            {"system-state", R"({"enabled":true})"},
                            {"pipeline-status", kRunning}}));
  EXPECT_EQ(system_starts, 1);
  command(SetMicEnabled{false});  // running: the stream closes
  EXPECT_EQ(take(), (Events{{"audio-level", kLevel0}, {"mic-state", R"({"enabled":false})"}}));
  EXPECT_FALSE(p->mic_open());
  command(SetMicEnabled{true});
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"TestMic"})"}, {"mic-state", R"({"enabled":true})"}}));
  command(SetSystemEnabled{false});
  EXPECT_EQ(take(), (Events{{"system-state", R"({"enabled":false})"}}));
  EXPECT_FALSE(p->system_open());
  // Pause keeps "wanted": the next Start brings the tool back.
  command(SetSystemEnabled{true});
  take();
  command(Pause{});
  EXPECT_EQ(take(), (Events{{"audio-level", kLevel0}, {"pipeline-status", kPaused}}));  // no system-state
  command(Start{});
  EXPECT_TRUE(p->system_open());
  EXPECT_EQ(system_starts, 3);
}

TEST_F(PipelineTest, SystemFailuresAndAHelperThatDies) {
  cfg.helper_path.reset();
  loaded();
  command(Start{});
  take();
  command(SetSystemEnabled{true});
  EXPECT_EQ(take(),
            (Events{{"pipeline-status", R"({"status":"error","message":"system audio: helper_path not configured"})"},
                    {"system-state", R"({"enabled":false})"}}));
  cfg.helper_path = "/usr/bin/audiotap";
  command(Pause{});
  loaded();
  command(Start{});
  command(SetSystemEnabled{true});
  take();
  // The helper dies: the stream goes, the microphone goes on, and the helper is started again.
  system_dead->store(true);
  p->turn();
  EXPECT_EQ(take(),
            (Events{{"system-state", R"({"enabled":false})"},
                    {"pipeline-status", R"({"status":"error","message":"system audio helper died; restarting"})"}}));
  EXPECT_FALSE(p->system_open());
  EXPECT_TRUE(p->running());
  mic->feed(phrase());
  p->turn();
  auto ev = take_without_levels();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].first, "transcript-final");
  clock.advance(kHelperRetryFirst);
  p->turn();
  EXPECT_TRUE(p->system_open());
  EXPECT_EQ(system_starts, 2);
  // Back: the window's error gives way to "running".
  EXPECT_EQ(take_without_levels(), (Events{{"system-state", R"({"enabled":true})"}, {"pipeline-status", kRunning}}));
  // One that keeps dying right after its start is given up after five deaths in a row.
  for (int death = 2; death <= kHelperQuickDeaths; ++death) {
    system_dead->store(true);
    p->turn();
    clock.advance(kHelperRetryMax);
    p->turn();
  }
  EXPECT_FALSE(p->system_open());
  EXPECT_EQ(system_starts, kHelperQuickDeaths);
  ev = take_without_levels();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2].second, R"({"enabled":false})");
  EXPECT_EQ(ev.back().second, R"({"status":"error","message":"system audio helper died"})");
  clock.advance(std::chrono::minutes(5));
  p->turn();
  EXPECT_EQ(system_starts, kHelperQuickDeaths);
  // Asked for again: a system source that fails at start with the microphone up: error, state
  // false, still running.
  system_error = "audiotap not found at: /x — install it beside orvo";
  command(SetSystemEnabled{true});
  ev = take();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].second,
            R"({"status":"error","message":"system audio: audiotap not found at: /x — install it beside orvo"})");
}

// The microphone stream goes silent for good (the sound server restarted): the window is told,
// and the microphone is opened again after pauses that grow, until it comes back.
TEST_F(PipelineTest, ALostMicrophoneIsReportedAndReopenedWithGrowingPauses) {
  using namespace std::chrono_literals;
  loaded();
  command(Start{});
  take();
  mic->lose_streams();
  mic->fail_opens("Connection refused");
  p->turn();
  EXPECT_EQ(take(),
            (Events{{"audio-level", kLevel0},
                    {"pipeline-status", R"({"status":"error","message":"mic: the input went away; reconnecting"})"}}));
  EXPECT_FALSE(p->mic_open());
  EXPECT_TRUE(p->running());
  const std::size_t asked = mic->asked().size();
  clock.advance(kMicRetryFirst - 1ms);
  p->turn();
  EXPECT_EQ(mic->asked().size(), asked);
  clock.advance(1ms);
  p->turn();
  EXPECT_EQ(mic->asked().size(), asked + 1);  // still refused
  clock.advance(kMicRetryFirst);
  p->turn();
  EXPECT_EQ(mic->asked().size(), asked + 1);  // the pause doubled
  clock.advance(kMicRetryFirst);
  p->turn();
  EXPECT_EQ(mic->asked().size(), asked + 2);
  EXPECT_TRUE(take().empty());  // one report, not one per try
  mic->fail_opens("");
  clock.advance(kMicRetryMax);
  p->turn();
  EXPECT_TRUE(p->mic_open());
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"TestMic"})"}, {"pipeline-status", kRunning}}));
  mic->feed(phrase());
  p->turn();
  auto ev = take_without_levels();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].first, "transcript-final");
  // A pause drops the reopening; the next Start opens it as always.
  mic->lose_streams();
  p->turn();
  command(Pause{});
  const std::size_t paused = mic->asked().size();
  clock.advance(1min);
  p->turn();
  EXPECT_EQ(mic->asked().size(), paused);
}

TEST_F(PipelineTest, UtterancesBecomeTranscriptsAndEntitiesPerSpeaker) {
  struct Case {
    bool wiki;
    std::string entities;
  };
  for (const Case& c : {Case{false, R"([{"text":"Ada","class":"person","p":0.75}])"},
                        Case{true, R"([{"text":"Ada","class":"person","p":0.75,"match":{"found":false}}])"}}) {
    with_wiki = c.wiki;
    loaded();
    command(SetSystemEnabled{true});
    command(Start{});
    take();
    mic->feed(phrase());
    ASSERT_TRUE(system_tx->try_send(phrase()));
    p->turn();
    EXPECT_EQ(take_without_levels(),
              (Events{{"transcript-final", R"({"speaker":"you","text":"Ada met Bob","t_start":0.0,"t_end":0.512})"},
                      {"ner-entities", R"({"speaker":"you","text":"Ada met Bob","entities":)" + c.entities + "}"},
                      {"transcript-final", R"({"speaker":"remote","text":"Ada met Bob","t_start":0.0,"t_end":0.512})"},
                      {"ner-entities", R"({"speaker":"remote","text":"Ada met Bob","entities":)" + c.entities + "}"}}))
        << c.wiki;
  }
}

TEST_F(PipelineTest, LanguageAndDeviceSettings) {
  loaded();
  command(SetLanguage{"de"});
  EXPECT_EQ(take(), (Events{{"pipeline-status", R"({"status":"language","message":"de"})"}}));
  // The same device does nothing; another one while closed is only stored.
  command(SetInputDevice{std::nullopt});
  command(SetInputDevice{"USB Mic"});
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(mic->asked().empty());
  command(Start{});
  EXPECT_EQ(take()[0], (std::pair<std::string, std::string>{"mic-device", R"({"name":"USB Mic"})"}));
  mic->feed(phrase());
  p->turn();
  EXPECT_EQ(*languages, std::vector<std::string>{"de"});
  take();
  // Switching while open reopens on the new device.
  command(SetInputDevice{std::nullopt});
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"TestMic"})"}}));
  EXPECT_EQ(mic->asked(), (std::vector<std::optional<std::string>>{"USB Mic", std::nullopt}));
}

TEST_F(PipelineTest, ADefaultInputChangeWaitsForAnOpenMicrophone) {
  loaded();
  mic->set_default("USB Mic");
  p->turn();  // nothing open: the notice stays queued
  EXPECT_TRUE(mic->asked().empty());
  command(Start{});
  EXPECT_EQ(mic->asked().size(), 1u);
  take();
  p->turn();  // the first turn with the stream open reopens it once
  EXPECT_EQ(mic->asked().size(), 2u);
  EXPECT_EQ(take(), (Events{{"mic-device", R"({"name":"USB Mic"})"}}));
  p->turn();
  EXPECT_EQ(mic->asked().size(), 2u);
}

TEST_F(PipelineTest, AudioWhilePausedOrMutedIsNotTranscribed) {
  loaded();
  mic->feed(phrase());  // no stream yet
  command(Start{});
  command(SetMicEnabled{false});
  mic->feed(phrase());
  p->turn();
  command(SetMicEnabled{true});
  take();
  p->turn();
  EXPECT_TRUE(languages->empty());
  EXPECT_TRUE(take().empty());
}

// Spawned on a runtime: loading is waited for, a failure is the result, and the runtime's shutdown
// ends the task.
TEST_F(PipelineTest, SpawnWaitsForLoadingAndEndsWithTheRuntime) {
  deps.sleep = nullptr;
  {
    runtime::Runtime rt;
    whisper_error = "load whisper model: no such file";
    auto bad = spawn(rt, cfg, deps);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "load whisper model: no such file");
    EXPECT_EQ(take().back(),
              (std::pair<std::string, std::string>{
                  "pipeline-status", R"({"status":"error","message":"load whisper model: no such file"})"}));
    whisper_error.clear();
    auto good = spawn(rt, cfg, deps);
    ASSERT_TRUE(good);
    ASSERT_TRUE(good->send(Start{}, CancellationToken::none()));
    for (int i = 0; i < 200 && mic->open_streams() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mic->open_streams(), 1u);
  }
  EXPECT_EQ(mic->open_streams(), 0u);  // the stream closed with the task
}

// On the test desktop's PulseAudio: the real microphone, Silero model and `audiotap`; speech
// into "mic_feed" is "you", into "speakers" "remote" (the speech model stays the fake).
TEST_F(PipelineTest, OnTheTestDesktopEachSourceGivesItsSpeakersTranscript) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no private PulseAudio";
  auto audio = test_support::lock_display();  // one test at a time plays into the shared sinks
  runtime::Runtime rt;
  auto pl = listen_to_both(rt);
  ASSERT_TRUE(pl) << pl.error().to_string();
  EXPECT_TRUE(wait_event("mic-device", "TestMic"));
  EXPECT_TRUE(wait_event("system-state", "true"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto speech = test_support::espeak_speech("hello there, this is the microphone");
  ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
  EXPECT_TRUE(wait_event("transcript-final", R"("speaker":"you")"));
  // The entities follow the transcript once the recogniser has read it.
  EXPECT_TRUE(wait_event("ner-entities", R"("speaker":"you")"));
  ASSERT_TRUE(test_support::play_into("speakers", speech.samples, speech.rate));
  EXPECT_TRUE(wait_event("transcript-final", R"("speaker":"remote")"));
  ASSERT_TRUE(pl->send(Pause{}, CancellationToken::none()));
  EXPECT_TRUE(wait_event("audio-level", R"({"level":0.0})"));
}

// The sound server killed and started again under a running transcriber (microphone and system
// audio): the window hears that both went away, both come back by themselves, "running" clears
// the error, and speech into either source is transcribed again.
TEST_F(PipelineTest, ASoundServerRestartUnderARunningTranscriberIsSurvived) {
  if (!test_support::private_pulse()) GTEST_SKIP() << "no PulseAudio";
  test_support::PrivatePulse server(test_support::session_like_pulse());
  ASSERT_TRUE(server.start());
  runtime::Runtime rt;
  auto pl = listen_to_both(rt);
  ASSERT_TRUE(pl) << pl.error().to_string();
  ASSERT_TRUE(wait_event("system-state", "true"));
  const auto speech = test_support::espeak_speech("hello there, this is the microphone");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
  ASSERT_TRUE(wait_event("transcript-final", R"("speaker":"you")"));

  const std::size_t before = event_count();
  server.kill();
  EXPECT_TRUE(wait_event("pipeline-status", std::string(kMicLost), before));
  EXPECT_TRUE(wait_event("pipeline-status", std::string(kHelperRestarting), before));
  const std::size_t down = event_count();
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(wait_event("mic-device", "TestMic", down, std::chrono::seconds(30)));
  EXPECT_TRUE(wait_event("system-state", "true", down, std::chrono::seconds(40)));
  EXPECT_TRUE(wait_event("pipeline-status", "running", down));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
  EXPECT_TRUE(wait_event("transcript-final", R"("speaker":"you")", down));
  ASSERT_TRUE(test_support::play_into("speakers", speech.samples, speech.rate));
  EXPECT_TRUE(wait_event("transcript-final", R"("speaker":"remote")", down));
}

}  // namespace
}  // namespace app_lib::transcriber::pipeline::pipeline_test
