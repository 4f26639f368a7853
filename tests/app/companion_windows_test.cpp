// The companion windows opened the way the running application opens them (its global shortcut
// handlers), with the real pages, page bridge and dispatcher under the test session's X server.
// Each page must render and reach the core; a picture of each is written for review under
// <build>/screenshots/companions/.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "app/hotkey_commands.h"
#include "app/page_host.h"
#include "app/window_actions.h"
#include "platform/global_shortcuts.h"
#include "settings/settings_file.h"
#include "support/gtk_thread.h"
#include "support/db_test_support.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/seeded_data.h"
#include "support/shortcut_app.h"
#include "support/test_support.h"

namespace companion_windows_test {

using namespace app_lib;
using test_support::RealApp;

namespace {

// The page's mount holds a rendered tree (a few elements at least).
constexpr const char* kRendered =
    "(() => { const m = document.querySelector('body > div[id]');"
    " return m && m.querySelectorAll('*').length >= 3 ? 'rendered' : 'empty'; })()";

bool rendered(RealApp& real, const std::string& label) { return real.eval(label, kRendered) == "rendered"; }

// Waits for the window to be shown, its page to have called the core and rendered, then writes
// its picture; a picture of one or two colours is a blank window.
void expect_shown_and_painted(RealApp& real, const std::string& label, const std::string& file) {
  auto& windows = real.app()->shell.windows;
  ASSERT_TRUE(RealApp::wait_until([&] { return windows->is_visible(label).value_or(false); })) << label;
  ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded(label) && !real.calls(label).empty(); }))
      << label << " never called the core";
  ASSERT_TRUE(RealApp::wait_until([&] { return rendered(real, label); })) << label << " rendered nothing";
  auto shot = real.snapshot(label, test_support::screenshot_dir("companions") / file);
  ASSERT_TRUE(shot) << label << ": no picture";
  EXPECT_GE(shot->colours, 4) << label << " looks blank";
}

bool visible(RealApp& real, const std::string& label) {
  return real.app()->shell.windows->is_visible(label).value_or(false);
}

// The app with the test desktop's global shortcuts bound as at start-up.
class KeyboardShortcuts : public test_support::ShortcutAppTest {};

}  // namespace

// Every kind's shortcut, pressed on the keyboard of the test desktop, opens its window in the
// running app: the default keys are bound at start-up, none refused, none shared.
TEST_F(KeyboardShortcuts, EachCompanionWindowOpensFromItsShortcut) {
  RealApp& real = *real_;
  const HotkeySet bound = real.app()->state->hotkeys->get();
  ASSERT_TRUE(bound.unbound.empty()) << bound.unbound.begin()->first << ": " << bound.unbound.begin()->second;

  struct Case {
    const char* kind;
    std::string key;
    const char* label;
  };
  const Case cases[] = {{"text", bound.text, "overlay"},
                        {"voice", bound.voice, "overlay"},
                        {"pomodoro", bound.pomodoro, "pomodoro"},
                        {"entities", bound.entities, "entities"},
                        {"transcriber", bound.transcriber, "transcriber"},
                        {"notice", bound.notice, "notice"},
                        {"surface", bound.surface, "surface"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    ASSERT_FALSE(visible(real, c.label));
    ASSERT_TRUE(test_support::press_accelerator(c.key));
    ASSERT_TRUE(RealApp::wait_until([&] { return visible(real, c.label); }, std::chrono::seconds(20)));
    // Hidden again when a later kind opens the same window; the action may still be bringing it
    // to the front, which shows it once more: hide until it stays hidden.
    if (std::none_of(&c + 1, std::end(cases), [&](const Case& n) { return std::string(n.label) == c.label; })) continue;
    ASSERT_TRUE(RealApp::wait_until(
        [&] {
          real.app()->shell.windows->hide(c.label);
          return !RealApp::wait_until([&] { return visible(real, c.label); }, std::chrono::seconds(1));
        },
        std::chrono::seconds(20)));
  }
}

// A change the desktop refuses (another client holds the key) must not cost the working shortcut.
TEST_F(KeyboardShortcuts, ARefusedChangeLeavesTheOldKeyOpeningTheNoticeWindow) {
  RealApp& real = *real_;
  auto other = platform::make_x11_global_shortcuts(test_support::gtk_thread().ui);
  ASSERT_TRUE(other->register_shortcut("Ctrl+Alt+F9", [](platform::ShortcutState) {}));

  auto r = hotkey_commands::set_hotkey(hotkey_deps(real.app()), "notice", "Ctrl+Alt+F9");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid key combination: ")) << r.error().message();
  EXPECT_EQ(real.app()->state->hotkeys->get().notice, kDefaultHotkeyNotice);
  EXPECT_FALSE(storage::load_settings().hotkey_notice) << "the file keeps the old text";

  ASSERT_TRUE(test_support::press_accelerator(kDefaultHotkeyNotice));
  EXPECT_TRUE(RealApp::wait_until([&] { return visible(real, "notice"); }, std::chrono::seconds(20)))
      << "the old notice shortcut does nothing";
}

TEST(CompanionWindows, EachOpensFromItsShortcutRendersAndReachesTheCore) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  RealApp real(tmp / "data", keys.source());

  struct Case {
    const char* shortcut;  // the shortcut kind the app's handler receives
    const char* label;
  };
  const Case cases[] = {{"text", "overlay"},      {"entities", "entities"},
                        {"pomodoro", "pomodoro"}, {"transcriber", "transcriber"},
                        {"notice", "notice"},     {"surface", "surface"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A hidden window's page is not loaded: whatever it calls comes after the shortcut.
    ASSERT_TRUE(real.calls(c.label).empty());
    handle_global_shortcut(real.app(), c.shortcut, platform::ShortcutState::Pressed);
    if (std::string(c.label) == "surface") {
      // An empty surface is transparent; a known entity from the core gives it its pin.
      ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("surface") && !real.calls("surface").empty(); }));
      ASSERT_TRUE(RealApp::wait_until([&] {
        real.pages().emit(
            "surface", "pin_entity",
            R"({"text":"Harbor Lane","class":"project","match":{"found":true,"canonical_name":"Harbor Lane"}})");
        return real.eval("surface", "String(document.querySelectorAll('.pin').length)") >=
               std::optional<std::string>("1");
      }));
    }
    expect_shown_and_painted(real, c.label, std::string(c.label) + ".png");
    EXPECT_EQ(real.calls("main").size(), 0u) << "the main window stays unloaded";
  }
}

TEST(CompanionWindows, ThemeChosenInThePageHoldsAfterReload) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  db_test::FakeKeys keys;
  RealApp real(tmp / "data", keys.source());
  handle_global_shortcut(real.app(), "pomodoro", platform::ShortcutState::Pressed);

  std::optional<test_support::Snapshot> light, dark;
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(RealApp::wait_until([&] { return real.loaded("pomodoro") && rendered(real, "pomodoro"); }));
    // The stored choice is applied by the page's inline theme script on the next load, so the
    // page's policy must let that script run.
    ASSERT_TRUE(real.eval("pomodoro", std::string("window.__oldPage = true; localStorage.setItem('tl-theme', '") +
                                          theme + "'); location.reload(); 'ok'"));
    ASSERT_TRUE(RealApp::wait_until([&] {
      return real.loaded("pomodoro") && real.eval("pomodoro", "String(!!window.__oldPage)") == "false" &&
             rendered(real, "pomodoro") &&
             real.eval("pomodoro", "document.documentElement.getAttribute('data-theme')") == theme;
    }));
    auto shot = real.snapshot("pomodoro",
                              test_support::screenshot_dir("companions") / (std::string("pomodoro-") + theme + ".png"));
    ASSERT_TRUE(shot);
    EXPECT_GE(shot->colours, 4);
    (std::string(theme) == "light" ? light : dark) = shot;
  }
  EXPECT_LT(dark->mean_luma + 40, light->mean_luma) << "the dark theme is not darker";
}

// The colour scheme chosen in the main window's Settings reaches the companion windows already
// open, Quick Ask among them, without reopening them.
TEST(CompanionWindows, OpenOnesFollowTheThemeChosenInTheMainWindow) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::settle_first_run();
  db_test::FakeKeys keys;
  const RealApp::Options shown = RealApp::Options::signed_in_main_window();
  RealApp real(tmp / "data", keys.source(), shown);

  const std::pair<const char*, const char*> companions[] = {{"notice", "notice"},
                                                            {"pomodoro", "pomodoro"},
                                                            {"entities", "entities"},
                                                            {"transcriber", "transcriber"},
                                                            {"text", "overlay"}};
  for (const auto& [kind, label] : companions) {
    handle_global_shortcut(real.app(), kind, platform::ShortcutState::Pressed);
    ASSERT_TRUE(RealApp::wait_until([&] {
      return visible(real, label) && real.loaded(label) && rendered(real, label);
    })) << label;
  }
  ASSERT_TRUE(RealApp::wait_until([&] {
    const auto ids = test_support::main_page::view_ids(real);
    return std::find(ids.begin(), ids.end(), "settings") != ids.end();
  })) << "no Settings in the main window's sidebar";
  ASSERT_TRUE(test_support::main_page::open_view(real, "settings"));

  std::map<std::string, double> light_luma;
  for (const std::string theme : {"light", "dark", "light"}) {
    SCOPED_TRACE(theme);
    const std::string button = "document.querySelector('[data-testid=\"theme-" + theme + "\"]')";
    ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", "String(!!" + button + ")") == "true"; }));
    ASSERT_EQ(real.eval("main", "(() => { " + button + ".click(); return 'clicked'; })()"), "clicked");
    for (const auto& [kind, label] : companions) {
      EXPECT_TRUE(RealApp::wait_until(
          [&] { return real.eval(label, "document.documentElement.getAttribute('data-theme')") == theme; },
          std::chrono::seconds(10)))
          << label << " stays "
          << real.eval(label, "document.documentElement.getAttribute('data-theme')").value_or("?");
      auto shot = real.snapshot(label, test_support::screenshot_dir("companions") /
                                           (std::string(label) + "-follows-" + theme + ".png"));
      ASSERT_TRUE(shot) << label;
      if (theme == "light")
        light_luma[label] = shot->mean_luma;
      else
        EXPECT_LT(shot->mean_luma + 40, light_luma[label]) << label << " is not darker in the dark theme";
    }
  }
}

}  // namespace companion_windows_test
