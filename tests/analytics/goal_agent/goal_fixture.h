#pragma once
// An own model endpoint on 127.0.0.1 (the fake backend), a fresh data folder with its databases
// under a fixed key, a secret record and a virtual clock for the retry pauses.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "analytics/db/analytics_db.h"
#include "analytics/llm/config.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"
#include "support/llm_stub.h"

namespace goal_test {

namespace cfg = app_lib::analytics::llm::config;
using test_support::Answer;
using test_support::replies::ToolCallSpec;

class GoalFixture : public ::testing::Test {
 protected:
  GoalFixture() { llm.wire(ctx); }
  cfg::LlmConfig own() const { return cfg::LlmConfig(cfg::Byok{llm.backend.url(), "m-test", "k-test"}); }
  app_lib::sqlite::Connection db() {
    auto c = app_lib::analytics_db::open_db(data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  // The bodies the endpoint received, parsed.
  std::vector<app_lib::json::Value> requests() const {
    std::vector<app_lib::json::Value> out;
    for (const auto& r : llm.backend.received("/chat/completions")) out.push_back(*app_lib::json::parse_value(r.body));
    return out;
  }
  static Answer calls(std::vector<ToolCallSpec> c) {
    return Answer::json(200, test_support::replies::chat_completion_tools(std::nullopt, c));
  }
  static Answer content(std::string text) { return Answer::json(200, test_support::replies::chat_completion(text)); }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  std::filesystem::path data_dir = home.path() / "data";
  db_test::FakeKeys keys;
  app_lib::sqlite::KeySource key_source = keys.source();
  test_support::LlmStub llm;
  app_lib::auth::Context ctx;
};

}  // namespace goal_test
