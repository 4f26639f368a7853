// The sign-in gate of the running main window, as a new user meets it: with no account backend
// reachable, and with no browser to open, the gate says why within two seconds; offline, the
// address typed into the gate is the one the next sign-in tries.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/launcher.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using namespace std::chrono_literals;

namespace {

constexpr const char* kButton = "document.querySelector('[data-testid=\"sign-in-gate\"] button.primary')";
constexpr const char* kError =
    "(() => { const e = document.querySelector('[data-testid=\"sign-in-gate\"] .error'); return e ? e.textContent : ''; })()";

// Presses the gate's button; the error it shows, and how long it took to appear.
std::pair<std::string, std::chrono::milliseconds> press(RealApp& real, const std::string& expect) {
  const auto t0 = std::chrono::steady_clock::now();
  if (real.eval("main", std::string(kButton) + ".click(); 'pressed'") != "pressed") return {"<no button>", {}};
  std::string text;
  RealApp::wait_until(
      [&] {
        text = real.eval("main", kError).value_or("");
        return text.find(expect) != std::string::npos;
      },
      10s);
  return {text, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
}

}  // namespace

TEST(SignInGate, SaysWhyWithinTwoSeconds) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  // A desktop where xdg-open finds no browser (its exit status 3).
  std::filesystem::create_directories(tmp / "bin");
  std::ofstream(tmp / "bin" / "xdg-open") << "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n";
  std::filesystem::permissions(tmp / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  test_support::ScopedEnv on_path("PATH", (tmp / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

  std::string gone;
  {
    test_support::FakeBackend closed;
    gone = closed.url();
  }
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.backend_url = gone; }));

  db_test::FakeKeys keys;
  RealApp::Options shown;
  shown.show_main = true;
  shown.launcher = platform::make_xdg_launcher();
  RealApp real(tmp / "data", keys.source(), shown);
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", std::string("!!") + kButton) == "true"; }, 60s))
      << "the sign-in gate never showed";
  const auto shots = test_support::screenshot_dir("sign-in");

  // No backend: the address it tried and the setting that holds it.
  auto [no_backend, t1] = press(real, "Cannot reach the sign-in service at " + gone);
  EXPECT_NE(no_backend.find("Cannot reach the sign-in service at " + gone + ": "), std::string::npos) << no_backend;
  EXPECT_NE(no_backend.find("backend_url setting"), std::string::npos) << no_backend;
  EXPECT_LT(t1, 2000ms);
  real.snapshot("main", shots / "no-backend.png");

  // The gate offers the address it tried; a backend that answers is typed in its place and
  // saved, and the sign-in goes on to the browser, of which there is none.
  const std::string address_input("[data-testid=\"backend-address\"] input");
  ASSERT_TRUE(RealApp::wait_until([&] {
    return real.eval("main", "(() => { const i = document.querySelector('" + address_input +
                                 "');"
                                 " return i && !i.disabled ? i.value : ''; })()") == gone;
  })) << "the gate shows no address to change";
  EXPECT_NE(real.eval("main", "document.querySelector('[data-testid=\"backend-address\"]').textContent")
                .value_or("")
                .find("Recording On"),
            std::string::npos);
  test_support::FakeBackend backend;
  ASSERT_TRUE(test_support::main_page::pointer_click(real, address_input));
  ASSERT_EQ(std::system(("xdotool key ctrl+a BackSpace type --delay 5 '" + backend.url() + "'").c_str()), 0);
  ASSERT_TRUE(RealApp::wait_until(
      [&] { return real.eval("main", "document.querySelector('" + address_input + "').value") == backend.url(); },
      10s));
  ASSERT_TRUE(test_support::main_page::pointer_click(real, "[data-testid=\"backend-address\"] button"));
  std::string no_browser;
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        no_browser = real.eval("main", kError).value_or("");
        return no_browser.starts_with("Failed to open browser: ");
      },
      10s))
      << no_browser;
  EXPECT_EQ(storage::load_settings().backend_url, backend.url());
  EXPECT_EQ(no_browser, "Failed to open browser: no program to open web pages was found (xdg-open exit status 3)");
  real.snapshot("main", shots / "no-browser.png");

  // Pressed again, it says so within two seconds too.
  auto [again, t2] = press(real, "Failed to open browser: ");
  EXPECT_EQ(again, no_browser);
  EXPECT_LT(t2, 2000ms);
}
