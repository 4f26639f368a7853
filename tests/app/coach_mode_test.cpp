// Coach Mode the way a user runs it: the Analytics view of the real main window on a seeded data
// folder, its "Run Coach Mode" button clicked, the model answered by the fake endpoint; the report
// must appear in the card and be stored with the day.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "analytics/db/analytics_db.h"
#include "analytics/db/narrative.h"
#include "analytics/llm/config.h"
#include "analytics/phase25/coaching.h"
#include "json/json.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using namespace test_support::main_page;

TEST(CoachMode, TheButtonRunsTheAgentAndShowsItsReport) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  const auto seeded = test_support::seed_data_folder(tmp / "data", keys.source(), std::chrono::system_clock::now());
  test_support::settle_first_run();

  test_support::FakeBackend endpoint;
  std::mutex mu;
  std::vector<std::string> systems;
  endpoint.set_responder("/chat/completions", [&](const test_support::Received& r) {
    const auto body = *json::parse_value(r.body);
    const std::string system = body.find("messages")->get_array()[0].find("content")->get_string();
    std::string reply = "## Day recap\nYou switched 42 times between 9:00 and 11:00.";
    if (system == analytics::phase25::kReasoningPrompt)
      reply = R"({"reasoning":"r","assessment_structure":[],"newly_covered":["overall_productivity"]})";
    else if (system == analytics::phase25::kActionPrompt)
      reply = systems.empty() || systems.size() < 2
                  ? R"({"tool_name":"get_day_summary","args":{},"ready_for_final":false})"
                  : R"({"tool_name":null,"args":{},"ready_for_final":true})";
    {
      std::lock_guard l(mu);
      systems.push_back(system);
    }
    return test_support::Answer::json(200, test_support::replies::chat_completion(reply));
  });
  test_support::ScopedEnv key_env{analytics::llm::config::kEnvKey, "k-test"};
  test_support::ScopedEnv url_env{analytics::llm::config::kEnvUrl, endpoint.url()};
  test_support::ScopedEnv model_env{analytics::llm::config::kEnvModel, "m-test"};

  auto display = test_support::lock_display();  // the seeding above needs no display
  const RealApp::Options shown = RealApp::Options::signed_in_main_window();
  RealApp real(tmp / "data", keys.source(), shown);
  ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("main") && !real.calls("main").empty(); }));
  ASSERT_TRUE(RealApp::wait_until([&] {
    const auto ids = view_ids(real);
    return std::find(ids.begin(), ids.end(), "pro_analytics") != ids.end();
  })) << "no Analytics in the sidebar";
  ASSERT_TRUE(open_view(real, "pro_analytics"));
  const std::string button = "document.querySelector('[data-testid=\"coach\"] button')";
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", "String(!!" + button + ")") == "true"; }))
      << "no Coach Mode card";
  ASSERT_EQ(real.eval("main", "(() => { const b = " + button + "; b.click(); return 'clicked'; })()"), "clicked");
  const std::string card = "document.querySelector('[data-testid=\"coach\"]').innerText";
  ASSERT_TRUE(RealApp::wait_until([&] {
    return real.eval("main", card).value_or("").find("You switched 42 times") != std::string::npos;
  })) << real.eval("main", card).value_or("");
  const auto calls = real.calls("main");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "run_coaching_agent"), calls.end());
  {
    std::lock_guard l(mu);
    EXPECT_GE(systems.size(), 5u);  // two iterations of reasoning and action, then the report
  }
  auto conn = analytics_db::open_db(tmp / "data", keys.source());
  ASSERT_TRUE(conn);
  EXPECT_EQ(analytics_db::load_coaching_output(*conn, seeded.today).value(),
            "## Day recap\nYou switched 42 times between 9:00 and 11:00.");
  (void)real.eval("main",
                  "(() => { document.querySelector('[data-testid=\"coach\"]').scrollIntoView(); return 'ok'; })()");
  const auto dir = test_support::screenshot_dir("main");
  (void)real.snapshot("main", dir / "coach_mode.png");
}
