// The main window on a data folder seeded with two weeks of use, with the real pages, page bridge
// and dispatcher under the test session's X server: every view the sidebar offers is visited the
// way a user does (its button), must render, and a picture and the text of each is written for
// review under <build>/screenshots/main/.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "account/auth.h"
#include "app/window_actions.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using namespace std::chrono_literals;
using namespace test_support::main_page;

namespace {

// The page's mount holds a rendered tree.
constexpr const char* kRendered =
    "(() => { const m = document.getElementById('app');"
    " return m && m.querySelectorAll('*').length >= 3 ? 'rendered' : 'empty'; })()";

void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; }

}  // namespace

TEST(MainWindowViews, EveryViewRendersOnASeededDataFolder) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  const auto seeded = test_support::seed_data_folder(tmp / "data", keys.source(), std::chrono::system_clock::now());
  ASSERT_GT(seeded.records, 0);
  // A user past the first-run set-up and the tour, with the embedding model in place, so the views
  // are what the window shows and not the model's set-up dialog over them.
  test_support::settle_first_run();
  const auto model = model_setup::model_dir(tmp / "data");
  std::filesystem::create_directories(model);
  for (const auto& [name, data] : test_support::embedding_model_files())
    std::ofstream(model / name, std::ios::binary) << data;
  ASSERT_TRUE(model_setup::is_model_cached(model));

  auto display = test_support::lock_display();  // the seeding above needs no display
  const RealApp::Options shown = RealApp::Options::signed_in_main_window();
  RealApp real(tmp / "data", keys.source(), shown);
  ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("main") && !real.calls("main").empty(); }))
      << "the main page never called the core";
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kRendered) == "rendered"; }));
  const auto dir = test_support::screenshot_dir("main");
  write_text(dir / "start.txt", settled_text(real));
  auto start = real.snapshot("main", dir / "start.png");
  ASSERT_TRUE(start);
  EXPECT_GE(start->colours, 4) << "the main window looks blank";
  EXPECT_EQ(real.eval("main", "String(!!document.querySelector('[data-testid=\"model-dialog\"]'))"), "false")
      << "the model's set-up dialog covers the views";

  // The views the sidebar offers now, in its order; each visited through its button.
  const auto ids = view_ids(real);
  EXPECT_GE(ids.size(), 9u) << "the sidebar offers fewer views than the main window has";
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(open_view(real, id));
    const std::string text = settled_text(real);
    write_text(dir / (id + ".txt"), text);
    auto shot = real.snapshot("main", dir / (id + ".png"));
    ASSERT_TRUE(shot);
    EXPECT_GE(shot->colours, 4) << id << " looks blank";
    EXPECT_FALSE(text.empty()) << id << " shows no text";
  }
  write_text(dir / "views.txt", [&] {
    std::string all;
    for (const auto& id : ids) all += id + "\n";
    return all;
  }());
}

// The own-endpoint form in the Settings view, against the core: the form is given the stored key's
// mask, never the key; saving the form with a new model must leave the key as it was (not its
// mask), and "Test connection" must test the stored key.
TEST(MainWindowViews, SavingTheOwnEndpointFormKeepsTheStoredKey) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  test_support::settle_first_run();
  const std::string secret = "sk-live-0123456789abcdef";
  test_support::FakeBackend endpoint;
  endpoint.set_fallback("/v1/models", test_support::Answer::json(200, R"({"data":[{"id":"model-a"}]})"));
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) {
    s.llm = LlmSettings{endpoint.url() + "/v1", "model-a", true};
  }));

  const RealApp::Options shown = RealApp::Options::signed_in_main_window();
  RealApp real(tmp / "data", keys.source(), shown);
  ASSERT_TRUE(auth::set_llm_api_key(secret, auth::Context::over(real.secrets())));
  ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("main") && !real.calls("main").empty(); }));
  ASSERT_TRUE(RealApp::wait_until([&] {
    const auto ids = view_ids(real);
    return std::find(ids.begin(), ids.end(), "settings") != ids.end();
  })) << "no Settings in the sidebar";
  ASSERT_TRUE(open_view(real, "settings"));
  const std::string field = "document.querySelector('input[name=\"apiKey\"]')";
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", "String(!!" + field + ")") == "true"; }));
  EXPECT_EQ(real.eval("main", field + ".value"), "") << "the form holds a value in the key field";
  EXPECT_EQ(real.eval("main", field + ".placeholder").value_or("").find("0123456789"), std::string::npos);

  ASSERT_EQ(real.eval("main",
                      "(() => { document.querySelector('.llm-endpoint .row button:not(.primary)').click();"
                      " return 'tested'; })()"),
            "tested");
  ASSERT_TRUE(endpoint.wait_for("/v1/models", 1));
  EXPECT_EQ(endpoint.received("/v1/models")[0].header("Authorization"), "Bearer " + secret);

  // Change the model the way a user does, and save.
  ASSERT_EQ(
      real.eval("main",
                "(() => { const m = document.querySelector('input[name=\"model\"]');"
                " m.value = 'model-b'; m.dispatchEvent(new Event('input', {bubbles: true})); return 'typed'; })()"),
      "typed");
  // The page renders the change before the click, as between two key presses.
  ASSERT_TRUE(RealApp::wait_until([&] {
    return real.eval("main", "String(!!document.querySelector('.llm-endpoint .row button.primary'))") == "true";
  }));
  ASSERT_EQ(real.eval("main",
                      "(() => { document.querySelector('.llm-endpoint button.primary').click(); return 'saved'; })()"),
            "saved");
  ASSERT_TRUE(RealApp::wait_until([&] {
    auto llm = storage::load_settings().llm;
    return llm && llm->model == "model-b";
  }));
  EXPECT_EQ(auth::get_llm_api_key(auth::Context::over(real.secrets())), secret) << "the key was replaced by its mask";
  EXPECT_TRUE(storage::load_settings().llm->byok_enabled.value_or(false));
}
