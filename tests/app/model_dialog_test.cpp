// The embedding model's one-time set-up dialog as a signed-in user first meets it: the real main
// page, bridge and dispatcher under the test session's X server, a local model host serving the
// archive, and the real engine's load check.
#include <gtest/gtest.h>

#include "models/model_setup.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/embedding_archive.h"
#include "support/fake_backend.h"
#include "support/model_host.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDialog = "!!document.querySelector('[data-testid=\"model-dialog\"]')";
constexpr const char* kPercent =
    "document.querySelector('[data-testid=\"model-dialog\"] [role=\"progressbar\"]')?.getAttribute('aria-valuenow') "
    "?? ''";


}  // namespace

TEST(ModelDialog, DownloadsTheModelWithProgressAndClosesWhenItIsInPlace) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::settle_first_run();
  test_support::FakeBackend backend;
  const std::string tgz = test_support::embedding_model_tgz();
  const std::string path = "/m/" + std::string(model_setup::kArchive);
  test_support::configure_model_host(backend.url() + "/m", std::string(model_setup::kArchive),
                                     test_support::sha256_hex(tgz));
  // The transfer stops half-way until the dialog has shown it under way.
  auto answer = test_support::Answer::streamed_in(tgz, 2048, true);
  const auto resume = answer.hold_at((tgz.size() / 2048) / 2, [] {});
  backend.set_fallback(path, std::move(answer));

  auto display = test_support::lock_display();  // making the archive above needs no display
  db_test::FakeKeys keys;
  const auto data = tmp / "data";
  RealApp real(data, keys.source(), RealApp::Options::signed_in_main_window());

  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kDialog) == "true"; }, 60s))
      << "no set-up dialog: " << real.eval("main", "document.body.innerText").value_or("<none>");
  std::string percent;
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        percent = real.eval("main", kPercent).value_or("");
        return !percent.empty() && percent != "0";
      },
      60s))
      << "the dialog showed no progress";
  real.snapshot("main", test_support::screenshot_dir("model-dialog") / "downloading.png");
  resume->store(true);

  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kDialog) == "false"; }, 120s))
      << "the dialog stayed: " << real.eval("main", "document.body.innerText").value_or("<none>");
  EXPECT_TRUE(model_setup::is_model_cached(model_setup::model_dir(data)));
  EXPECT_EQ(backend.count(path), 1u);
  real.snapshot("main", test_support::screenshot_dir("model-dialog") / "done.png");
}

// This build's normal state: no model host. The panel says what the model is for and where its
// files go, leaves the page usable, and once skipped it is not offered again at the next start.
TEST(ModelDialog, WithoutAModelHostItTellsWhereTheFilesGoAndSkipIsRemembered) {
  if (!test_support::have_display()) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::settle_first_run();
  auto display = test_support::lock_display();
  db_test::FakeKeys keys;
  const auto data = tmp / "data";
  {
    RealApp real(data, keys.source(), RealApp::Options::signed_in_main_window());
    ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kDialog) == "true"; }, 60s))
        << "no set-up panel: " << real.eval("main", "document.body.innerText").value_or("<none>");
    const std::string text =
        real.eval("main", "document.querySelector('[data-testid=\"model-dialog\"]').innerText").value_or("");
    EXPECT_NE(text.find("analyse each hour and day"), std::string::npos) << text;
    EXPECT_NE(text.find(model_setup::model_dir(data).string()), std::string::npos) << text;
    EXPECT_EQ(text.find("model_host"), std::string::npos) << "developer words up front: " << text;
    // Nothing covers the page: the sidebar still takes a click.
    EXPECT_EQ(real.eval("main", "String(!!document.querySelector('.modal-backdrop'))"), "false");
    real.snapshot("main", test_support::screenshot_dir("model-dialog") / "not-set-up.png");
    ASSERT_EQ(real.eval("main",
                        "[...document.querySelectorAll('[data-testid=\"model-dialog\"] button')]"
                        ".find(b => b.textContent === 'Skip').click(), 'ok'"),
              "ok");
    ASSERT_TRUE(RealApp::wait_until([&] { return storage::load_settings().model_setup_skipped == true; }));
    EXPECT_TRUE(RealApp::wait_until([&] { return real.eval("main", kDialog) == "false"; }));
  }
  // The dashboard's own line about the missing model comes after the shell's look at the models.
  RealApp again(data, keys.source(), RealApp::Options::signed_in_main_window());
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        return again.eval("main", "String(!!document.querySelector('[data-testid=\"model-missing-embedding\"]'))") ==
               "true";
      },
      60s))
      << again.eval("main", "document.body.innerText").value_or("<none>");
  EXPECT_EQ(again.eval("main", kDialog), "false");
}
