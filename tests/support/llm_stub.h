#pragma once
// A language model for the tests: the fake endpoint as the user's own OpenAI-compatible endpoint
// (its key, address and model in the environment), a keychain of the test's own, and a clock that
// moves on by itself through the retries' pauses. A fixture holds one after its HOME and points the
// body's language-model context at it:
//
//   test_support::LlmStub llm;
//   ...  llm.wire(deps.llm);  llm.backend.script("/chat/completions", ...);
#include <optional>

#include "account/auth.h"
#include "analytics/llm/config.h"
#include "base/clock.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace test_support {

struct LlmStub {
  TestKeychain keychain;
  FakeBackend backend;
  std::optional<ScopedEnv> key_env{std::in_place, app_lib::analytics::llm::config::kEnvKey,
                                   "k-test"};  // reset(): no key
  ScopedEnv url_env{app_lib::analytics::llm::config::kEnvUrl, backend.url()};
  ScopedEnv model_env{app_lib::analytics::llm::config::kEnvModel, "m-test"};
  app_lib::VirtualClock clock{app_lib::VirtualClock::Options{.auto_advance = true}};

  // The context a body asks the model with: this keychain and this clock.
  void wire(app_lib::auth::Context& llm) {
    llm.secrets = &keychain.deps;
    llm.net.clock = &clock;
  }
};

}  // namespace test_support
