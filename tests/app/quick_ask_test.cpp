// Quick Ask as the user meets it: the overlay opened by its shortcut, a question typed in its box,
// and the answer streamed from the own endpoint (the fake backend) into the page.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "analytics/llm/config.h"
#include "app/window_actions.h"
#include "platform/global_shortcuts.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/real_app.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using test_support::ScopedEnv;

namespace {

std::string event(const std::string& content) {
  return "data: {\"choices\":[{\"delta\":{\"content\":" + json::to_text(json::Value(content)) + "}}]}\n\n";
}

TEST(QuickAsk, TypedQuestionShowsTheStreamedAnswer) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  ScopedEnv home("HOME", tmp.path().string());
  test_support::FakeBackend backend;
  ScopedEnv key(analytics::llm::config::kEnvKey, std::string("k-e2e"));
  ScopedEnv url(analytics::llm::config::kEnvUrl, backend.url() + "/v1");
  ScopedEnv model(analytics::llm::config::kEnvModel, std::string("m-e2e"));
  backend.set_fallback("/v1/chat/completions",
                       test_support::Answer::streamed({event("Streamed "), event("answer "), event("arrived."),
                                                       "data: [DONE]\n\n"},
                                                      false, "text/event-stream"));
  db_test::FakeKeys keys;
  RealApp real(tmp / "data", keys.source());

  handle_global_shortcut(real.app(), "text", platform::ShortcutState::Pressed);
  ASSERT_TRUE(RealApp::wait_until([&] {
    return real.loaded("overlay") && real.eval("overlay", "String(!!document.querySelector('input.question'))") == "true";
  }));
  // Typed the way the page reads it: an input event, then Enter on a later turn (the key handler
  // sees the rendered value). A focus change resets the page; then it is typed again.
  const std::string step =
      "(() => { const i = document.querySelector('input.question');"
      " if (document.querySelector('.overlay-answer button.copy')) return 'done';"
      " if (document.querySelector('.overlay-answer')) return 'waiting';"
      " if (i.value !== 'What is on screen?') { i.focus(); i.value = 'What is on screen?';"
      "   i.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; }"
      " i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return 'sent'; })()";
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("overlay", step) == "done"; }));
  auto text = real.eval("overlay", "document.querySelector('.overlay-answer').textContent");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Streamed answer arrived."), std::string::npos) << *text;
  auto asked = backend.received("/v1/chat/completions");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked.back().body.find("What is on screen?"), std::string::npos);
  EXPECT_EQ(asked.back().header("Authorization"), "Bearer k-e2e");
}

}  // namespace
