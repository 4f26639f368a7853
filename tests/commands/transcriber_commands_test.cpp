// The live transcriber's commands through the real dispatcher, over a pipeline spawned on the
// fixture's runtime with a fake speech model and the fake microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/dispatch_fixture.h"
#include "platform/fake/fake_microphone.h"
#include "transcriber/owners.h"
#include "transcriber/pipeline.h"

namespace app_lib {
namespace {

namespace tp = transcriber::pipeline;
using dispatch_test::quoted;

struct Silent final : tp::SpeechProbability {
  float probability(std::span<const float, tp::kVadChunk>) override { return 0.0f; }
};
struct NoText final : audio_notes::Transcriber {
  Res<std::optional<std::string>> transcribe(std::span<const float>, const std::string&) override {
    return std::optional<std::string>();
  }
};

class TranscriberCommands : public dispatch_test::DispatchFixture {
 protected:
  TranscriberCommands() {
    mic->set_inputs({"TestMic"}, "TestMic");
    state.microphone = mic;
    state.transcriber = &slot;
    state.make_transcriber = [this]() -> Res<tp::TranscriberPipeline> {
      ++made;
      tp::PipelineDeps d;
      d.emit = [this](std::string_view e, const std::string& p) { app.emit("", std::string(e), p); };
      d.mic = mic;
      d.load_whisper = [this](const std::filesystem::path&) -> Res<std::unique_ptr<audio_notes::Transcriber>> {
        if (fail_load) return unexpected(Error("load whisper model: invalid model file"));
        return std::unique_ptr<audio_notes::Transcriber>(new NoText);
      };
      d.new_vad = []() -> Res<tp::UtteranceDetector> { return tp::UtteranceDetector(std::make_unique<Silent>()); };
      tp::PipelineConfig cfg;
      cfg.language = "en";
      return tp::spawn(rt, cfg, d);
    };
  }
  ~TranscriberCommands() override { rt.shutdown(); }  // the pipeline ends before the fixture's fakes

  // The pipeline-status events so far.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    std::lock_guard l(emitted_mu);
    for (auto& [e, p] : emitted)
      if (e == "pipeline-status") out.push_back(p);
    return out;
  }
  bool wait_for_streams(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      if (mic->open_streams() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<platform::fake::FakeMicrophone> mic = std::make_shared<platform::fake::FakeMicrophone>();
  transcriber::owners::TranscriberSlot slot;
  std::atomic<int> made{0};
  std::atomic<bool> fail_load{false};
};

TEST_F(TranscriberCommands, BeforeThePipelineExists) {
  const auto not_spawned = quoted("transcriber pipeline not spawned yet");
  EXPECT_EQ(call("transcriber_set_mic_enabled", R"({"enabled":false})").json, not_spawned);
  EXPECT_EQ(call("transcriber_set_system_enabled", R"({"enabled":true})").json, not_spawned);
  EXPECT_EQ(call("transcriber_release", R"({"owner":"tovra"})").json, "false");
  // Settings are only saved (the language checked first).
  EXPECT_EQ(call("transcriber_set_language", R"({"language":"de"})").json, "null");
  EXPECT_EQ(call("transcriber_get_language").json, quoted("de"));
  EXPECT_EQ(call("transcriber_set_language", R"({"language":"../x"})").json, quoted("Unknown language: ../x"));
  EXPECT_EQ(call("transcriber_set_input_device", R"({"name":"USB Mic"})").json, "null");
  EXPECT_EQ(call("transcriber_get_input_device").json, quoted("USB Mic"));
  EXPECT_EQ(made.load(), 0);
  EXPECT_EQ(call("close_transcriber_overlay").json, "null");
  EXPECT_EQ(trace.back(), "hide transcriber");
}

TEST_F(TranscriberCommands, AFailedLoadIsTheReplyAndTheNextAcquireLoadsAgain) {
  fail_load = true;
  EXPECT_EQ(call("transcriber_acquire", R"({"owner":"tovra"})").json, quoted("load whisper model: invalid model file"));
  EXPECT_EQ(statuses().back(), R"({"status":"error","message":"load whisper model: invalid model file"})");
  // Nothing passes for a running pipeline.
  EXPECT_EQ(call("transcriber_set_mic_enabled", R"({"enabled":true})").json,
            quoted("transcriber pipeline not spawned yet"));
  EXPECT_TRUE(slot.owners().empty());
  fail_load = false;
  EXPECT_EQ(call("transcriber_ensure_spawned").json, "null");
  EXPECT_EQ(call("transcriber_acquire", R"({"owner":"tovra"})").json, "true");
  EXPECT_EQ(call("transcriber_acquire", R"({"owner":"notice"})").json, "true");
  EXPECT_EQ(made.load(), 2);
  ASSERT_TRUE(wait_for_streams(1));
  EXPECT_EQ(call("transcriber_release", R"({"owner":"notice"})").json, "true");
  EXPECT_EQ(call("transcriber_release", R"({"owner":"tovra"})").json, "false");
  ASSERT_TRUE(wait_for_streams(0));
  // Told to the live pipeline: the microphone off, then a Start brings up nothing.
  EXPECT_EQ(call("transcriber_set_mic_enabled", R"({"enabled":false})").json, "null");
  EXPECT_EQ(call("transcriber_acquire", R"({"owner":"tovra"})").json, "true");
  const std::string paused = R"({"status":"paused","message":null})";
  auto count = [&](const std::string& st) {
    auto s = statuses();
    return std::count(s.begin(), s.end(), st);
  };
  // Paused after loading, after the last release, after the Start without a source.
  for (int i = 0; i < 300 && count(paused) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count(paused), 3);
  EXPECT_EQ(count(R"({"status":"running","message":null})"), 1);
  EXPECT_EQ(mic->open_streams(), 0u);
}

// A pipeline stuck in a long transcription: its 16-command channel is full. The commands the UI
// thread runs return at once, and reach the pipeline in order once it reads again; a shutdown with
// commands still queued does not wait for it.
TEST_F(TranscriberCommands, AStalledPipelineHoldsUpNoCommandAndLosesNone) {
  using namespace std::chrono_literals;
  auto [tx, rx] = runtime::make_channel<tp::PipelineCommand>(tp::kCommandCapacity);
  state.make_transcriber = [tx = tx, this]() -> Res<tp::TranscriberPipeline> {
    return tp::TranscriberPipeline(tx, rt);
  };
  ASSERT_EQ(call("transcriber_acquire", R"({"owner":"tovra"})").json, "true");
  auto start = rx.recv(CancellationToken::none(), 30s);
  ASSERT_TRUE(start && std::holds_alternative<tp::Start>(*start));
  auto fill = [&tx = tx] {
    std::size_t n = 0;
    while (tx.try_send(tp::SetLanguage{"de"})) ++n;
    return n;
  };
  ASSERT_EQ(fill(), tp::kCommandCapacity);

  auto replies = std::async(std::launch::async, [&] {
    return std::vector<std::string>{call("transcriber_release", R"({"owner":"tovra"})").json,
                                    call("transcriber_set_mic_enabled", R"({"enabled":false})").json,
                                    call("transcriber_set_system_enabled", R"({"enabled":true})").json};
  });
  if (replies.wait_for(30s) != std::future_status::ready) {
    while (rx.try_recv()) {
    }
    FAIL() << "a command waited for the pipeline";
  }
  EXPECT_EQ(replies.get(), (std::vector<std::string>{"false", "null", "null"}));
  EXPECT_EQ(slot.queued(), 3u);

  std::vector<tp::PipelineCommand> got;
  for (std::size_t i = 0; i < tp::kCommandCapacity + 3; ++i)
    if (auto c = rx.recv(CancellationToken::none(), 30s)) got.push_back(std::move(*c));
  ASSERT_EQ(got.size(), tp::kCommandCapacity + 3);
  for (std::size_t i = 0; i < tp::kCommandCapacity; ++i) EXPECT_TRUE(std::holds_alternative<tp::SetLanguage>(got[i]));
  EXPECT_TRUE(std::holds_alternative<tp::Pause>(got[16]));
  ASSERT_TRUE(std::holds_alternative<tp::SetMicEnabled>(got[17]));
  EXPECT_FALSE(std::get<tp::SetMicEnabled>(got[17]).on);
  ASSERT_TRUE(std::holds_alternative<tp::SetSystemEnabled>(got[18]));
  EXPECT_TRUE(std::get<tp::SetSystemEnabled>(got[18]).on);

  // Full again with three more queued: the shutdown ends the relay, what was queued is dropped.
  for (int i = 0; i < 200 && slot.queued() > 0; ++i) std::this_thread::sleep_for(10ms);
  fill();
  for (const char* on : {"true", "false", "true"})
    EXPECT_EQ(call("transcriber_set_mic_enabled", std::string(R"({"enabled":)") + on + "}").json, "null");
  auto down = std::async(std::launch::async, [this] { rt.shutdown(); });
  if (down.wait_for(30s) != std::future_status::ready) {
    while (rx.try_recv()) {
    }
    FAIL() << "the shutdown waited for the pipeline";
  }
  EXPECT_EQ(slot.queued(), 0u);
}

}  // namespace
}  // namespace app_lib
