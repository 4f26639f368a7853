// Quick Ask as the user meets it: the overlay opened by its shortcut, a question typed in its box,
// and the answer streamed from the own endpoint (the fake backend) into the page; its picture is
// written under <build>/screenshots/quick-ask/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "analytics/llm/config.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/fixtures.h"
#include "support/pulse_support.h"
#include "support/real_app.h"
#include "support/shortcut_app.h"
#include "support/test_support.h"

// Xlib's macros last, after every C++ header.
#include "support/x_click_target.h"

using namespace app_lib;
using test_support::RealApp;
using test_support::ScopedEnv;

namespace {

std::string event(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json::to_text(json::Value(content)) + "}}]}\n\n";
}

// Opens Quick Ask with its shortcut and types a question the way a user does: each turn looks at
// the page and does the one next thing (type the question once the screen was read, then Enter).
// Showing the window focuses it, and that first focus resets the page. True once answered.
bool ask_typed(RealApp& real, const std::string& question) {
  if (!test_support::press_accelerator(real.app()->state->hotkeys->get().text)) return false;
  if (!RealApp::wait_until([&] { return real.loaded("overlay"); })) return false;
  const std::string state =
      "(() => { const i = document.querySelector('input.question');"
      " if (!i) return 'loading';"
      " if (document.querySelector('.overlay-answer button.copy')) return 'done';"
      " if (document.querySelector('.overlay-answer')) return 'waiting';"
      " if (i.value === '" +
      question +
      "') return 'typed';"
      " const reading = document.querySelector('[data-testid=capture-status]').textContent === 'Reading';"
      " return document.hasFocus() && document.activeElement === i && !reading ? 'ready' : 'loading'; })()";
  bool entered = false;  // Enter once per typed question: a second one would ask again
  return RealApp::wait_until([&] {
    const auto now = real.eval("overlay", state).value_or("");
    if (now == "ready") {
      entered = false;
      (void)std::system(("xdotool key ctrl+a BackSpace type --delay 20 '" + question + "'").c_str());
    }
    if (now == "typed" && !entered) entered = std::system("xdotool key Return") == 0;
    return now == "done";
  });
}

struct StreamedAnswer {
  test_support::FakeBackend backend;
  ScopedEnv key{analytics::llm::config::kEnvKey, std::string("k-e2e")};
  ScopedEnv url{analytics::llm::config::kEnvUrl, backend.url() + "/v1"};
  ScopedEnv model{analytics::llm::config::kEnvModel, std::string("m-e2e")};
  StreamedAnswer() {
    backend.set_fallback("/v1/chat/completions", test_support::Answer::streamed({event("Streamed "), event("answer "),
                                                                                 event("arrived."), "data: [DONE]\n\n"},
                                                                                false, "text/event-stream"));
  }
};

// The app with its shortcuts bound and the own endpoint streaming the answer.
class QuickAskTyped : public test_support::ShortcutAppTest {
 protected:
  RealApp& real() { return *real_; }
  StreamedAnswer llm_;
};

TEST_F(QuickAskTyped, TypedQuestionShowsTheStreamedAnswer) {
  RealApp& real = this->real();
  ASSERT_TRUE(ask_typed(real, "What is on screen?"));
  EXPECT_TRUE(real.snapshot("overlay", test_support::screenshot_dir("quick-ask") / "answer.png"));
  auto text = real.eval("overlay", "document.querySelector('.overlay-answer').textContent");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Streamed answer arrived."), std::string::npos) << *text;
  auto asked = llm_.backend.received("/v1/chat/completions");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked.back().body.find("What is on screen?"), std::string::npos);
  EXPECT_EQ(asked.back().header("Authorization"), "Bearer k-e2e");
}

// The user clicks another window, then back into Quick Ask twice within a second: the answer is
// still there, and no new pass reads the screen again.
TEST_F(QuickAskTyped, TwoClicksBackIntoItWithinOneSecondKeepTheAnswer) {
  RealApp& real = this->real();
  test_support::XClickTarget other(0, 0, 240, 240);
  ASSERT_TRUE(other.open());
  ASSERT_TRUE(RealApp::wait_until([&] { return other.viewable(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(ask_typed(real, "What is on screen?"));
  auto captures = [&] {
    auto calls = real.calls("overlay");
    return std::count(calls.begin(), calls.end(), "capture_for_overlay");
  };
  const auto before = captures();

  (void)test_support::shell_output("xdotool mousemove 120 120 click 1");
  ASSERT_TRUE(RealApp::wait_until([&] { return other.clicks() == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("overlay", "String(document.hasFocus())") == "false"; },
                                  std::chrono::seconds(10)))
      << "the other window never took the focus";
  std::string xid = test_support::shell_output("xdotool search --onlyvisible --name '^Quick Ask$' | head -1");
  ASSERT_FALSE(xid.empty());
  xid.pop_back();
  ASSERT_EQ(std::system(("xdotool mousemove --window " + xid + " 300 300 click --repeat 2 --delay 400 1").c_str()), 0);
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("overlay", "String(document.hasFocus())") == "true"; },
                                  std::chrono::seconds(10)))
      << "the clicks did not focus Quick Ask";

  // Nothing may change from here: a reset would clear the answer and read the screen again.
  const std::string answer =
      "(() => { const a = document.querySelector('.overlay-answer');"
      " return a ? a.textContent : ''; })()";
  EXPECT_FALSE(RealApp::wait_until(
      [&] {
        return captures() != before || real.eval("overlay", answer).value_or("").find("arrived.") == std::string::npos;
      },
      std::chrono::seconds(2)))
      << real.eval("overlay", answer).value_or("");
  EXPECT_EQ(captures(), before);
  const auto shown = real.eval("overlay", answer).value_or("");
  EXPECT_NE(shown.find("Streamed answer arrived."), std::string::npos) << shown;
  EXPECT_EQ(shown.find("failed"), std::string::npos) << shown;
  EXPECT_TRUE(real.snapshot("overlay", test_support::screenshot_dir("quick-ask") / "after-two-clicks.png"));
}

TEST(QuickAsk, TheVoiceShortcutListensAndSendsTheDictatedQuestion) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  if (!test_support::private_pulse()) GTEST_SKIP() << "needs the test session's PulseAudio";
  test_support::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  test_support::FakeBackend backend;
  ScopedEnv key(analytics::llm::config::kEnvKey, std::string("k-e2e"));
  ScopedEnv url(analytics::llm::config::kEnvUrl, backend.url() + "/v1");
  ScopedEnv model(analytics::llm::config::kEnvModel, std::string("m-e2e"));
  backend.set_fallback("/v1/chat/completions", test_support::Answer::streamed({event("Heard."), "data: [DONE]\n\n"},
                                                                              false, "text/event-stream"));
  // The whisper model in place (the generated tiny one) and the built tool beside it.
  const auto model_dir = tmp / "data" / ".whisper_cache" / "whisper-base-multilang-v1";
  std::filesystem::create_directories(model_dir);
  test_support::make_one_word_whisper_model(model_dir / "ggml-base.bin");
  const auto& speech = test_support::espeak_speech("what is on my screen");
  // The desktop and its microphone from here on; what came before needs neither.
  auto display = test_support::lock_display();
  db_test::FakeKeys keys;
  RealApp::Options options;
  options.shortcuts = true;
  RealApp real(tmp / "data", keys.source(), options);
  real.app()->state->worker_config->update(
      [](WorkerConfig& c) { c.speechtool_path = std::filesystem::path(ORVO_BINARY_DIR) / "bin" / "speechtool"; });

  ASSERT_TRUE(test_support::press_accelerator(real.app()->state->hotkeys->get().voice));
  ASSERT_TRUE(RealApp::wait_until([&] {
    return real.eval("overlay",
                     "(() => { const i = document.querySelector('input.question');"
                     " return i && i.placeholder === 'Listening…' ? 'yes' : 'no'; })()") == "yes";
  }));
  // The tool says READY once its recording stream is open; speech played before that is lost.
  ASSERT_TRUE(RealApp::wait_until([] { return test_support::recording("speechtool"); }, std::chrono::seconds(60)))
      << "speechtool never started listening";
  ASSERT_TRUE(test_support::play_into("mic_feed", speech.samples, speech.rate));
  // The final text fills the box and is sent as the question.
  ASSERT_TRUE(RealApp::wait_until([&] { return !backend.received("/v1/chat/completions").empty(); },
                                  std::chrono::seconds(120)));
  auto value = real.eval("overlay", "document.querySelector('input.question').value");
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->empty());
  EXPECT_NE(backend.received("/v1/chat/completions").back().body.find(*value), std::string::npos) << *value;
  auto calls = real.calls("overlay");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start_voice_input"), 1);
}

}  // namespace
