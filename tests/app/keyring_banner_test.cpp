// The main window over a keyring that cannot give the key yet, through the real Secret Service: a
// locked collection of the test's own (a returning user), and a keyring with no default collection
// whose own prompt asks for a new keyring's password (a new user).
#include <gtest/gtest.h>

#include <atomic>

#include "account/db_key_source.h"
#include "account/keychain.h"
#include "app/startup_secrets.h"
#include "mcp/server_state.h"
#include "records/records_db.h"
#include "settings/settings_file.h"
#include "support/main_page.h"
#include "support/real_app.h"
#include "support/private_session_bus.h"
#include "support/secret_service_support.h"
#include "support/seeded_data.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::RealApp;
using namespace std::chrono_literals;

namespace {

// The real store, counting its reads and noting whether one ran on the UI thread.
class Watched final : public platform::SecretStore {
 public:
  explicit Watched(std::unique_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>, platform::SecretStoreError> read(std::string_view s, std::string_view a) override {
    ++reads;
    if (auto ui = ui_.load(); ui && ui->on_ui_thread()) on_ui = true;
    return inner_->read(s, a);
  }
  Result<void, platform::SecretStoreError> write(std::string_view s, std::string_view a, std::string_view d) override {
    if (auto ui = ui_.load(); ui && ui->on_ui_thread()) on_ui = true;
    return inner_->write(s, a, d);
  }
  Result<bool, platform::SecretStoreError> remove(std::string_view s, std::string_view a) override {
    return inner_->remove(s, a);
  }
  std::string_view kind() const override { return inner_->kind(); }
  void watch(platform::UiLoop* ui) { ui_ = ui; }

  std::atomic<int> reads{0};
  std::atomic<bool> on_ui{false};

 private:
  std::unique_ptr<platform::SecretStore> inner_;
  std::atomic<platform::UiLoop*> ui_{nullptr};
};

constexpr const char* kBanner =
    "(() => { const e = document.querySelector('[data-testid=\"keyring-problem\"]'); return e ? e.textContent : ''; })()";
constexpr const char* kGate = "!!document.querySelector('[data-testid=\"sign-in-gate\"]')";
constexpr const char* kTryAgain = "[data-banner=\"keyring\"] button";

}  // namespace

TEST(KeyringBanner, LockedKeyringIsExplainedOnceAndRecoversWithoutRestart) {
  if (!test_support::private_secret_service()) GTEST_SKIP() << "no private Secret Service";
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TestCollection coll;
  if (coll.path().empty()) GTEST_SKIP() << "cannot make a collection without a prompt: " << coll.why();
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  const auto data = tmp / "data";
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) {
    s.first_run_setup_done = true;
    s.backend_url = "http://127.0.0.1:9";  // no account service: the user read fails at once
  }));

  // An earlier run: signed in, records kept under the key in the collection.
  auto deps_over = [&](std::shared_ptr<platform::SecretStore> store) {
    return keychain::Deps{.store = std::move(store),
                          .wrap = platform::make_wrap_key_store(),
                          .data_dir = data,
                          .ask_once = true};
  };
  {
    auto earlier = deps_over(platform::make_secret_service_store({coll.path()}));
    ASSERT_TRUE(keychain::update_secrets(earlier, [](keychain::Secrets& s) {
      s.access_token = "a";
      s.refresh_token = "r";
      return true;
    }));
    ASSERT_TRUE(records_db::open_db(data, db_key::keychain_source(earlier)));
  }
  ASSERT_TRUE(coll.lock()) << coll.why();

  // This start: the keyring locked.
  auto store = std::make_shared<Watched>(platform::make_secret_service_store({coll.path()}));
  auto deps = deps_over(store);
  RealApp::Options shown;
  shown.show_main = true;
  shown.secrets = deps;
  RealApp real(data, db_key::keychain_source(deps), shown);
  const auto t0 = std::chrono::steady_clock::now();  // the windows exist; their pages load
  store->watch(real.app()->shell.ui.get());
  std::string text;
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        text = real.eval("main", kBanner).value_or("");
        return !text.empty();
      },
      30s))
      << "no keyring text in the window: " << real.eval("main", "document.body.innerText").value_or("<none>")
      << "\ncalls: " << [&] {
           std::string all;
           for (const auto& c : real.calls("main")) all += c + " ";
           return all;
         }();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4000ms);  // the page's first answer, even under load
  EXPECT_NE(text.find("locked or cannot be read right now"), std::string::npos) << text;
  EXPECT_NE(text.find("Nothing was lost"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be recovered"), std::string::npos) << text;
  EXPECT_EQ(real.eval("main", kGate), "false") << "a locked keyring is not a sign-out";
  EXPECT_EQ(real.eval("main", "document.querySelectorAll('[data-banner=\"keyring\"]').length"), "1");
  EXPECT_EQ(store->reads.load(), 1) << "the keyring is asked once";
  EXPECT_FALSE(store->on_ui.load()) << "never on the UI thread";
  real.snapshot("main", test_support::screenshot_dir("keyring") / "locked.png");

  // Trying again (the pointer on the button) while still locked says the same; after unlocking,
  // the window goes on.
  constexpr const char* kButtonFree = "document.querySelector('[data-banner=\"keyring\"] button')?.disabled === false";
  ASSERT_TRUE(test_support::main_page::pointer_click(real, kTryAgain));
  ASSERT_TRUE(
      RealApp::wait_until([&] { return store->reads.load() == 2 && real.eval("main", kButtonFree) == "true"; }, 10s));
  text = real.eval("main", kBanner).value_or("");
  EXPECT_NE(text.find("locked or cannot be read right now"), std::string::npos) << text;
  ASSERT_TRUE(coll.unlock()) << coll.why();
  ASSERT_TRUE(test_support::main_page::pointer_click(real, kTryAgain));
  ASSERT_TRUE(
      RealApp::wait_until([&] { return real.eval("main", "!!document.querySelector('.sidebar')") == "true"; }, 30s))
      << "the window did not go on after the keyring opened";
  EXPECT_EQ(real.eval("main", kGate), "false");
  EXPECT_EQ(real.eval("main", "document.querySelectorAll('[data-testid=\"keyring-problem\"]').length"), "0");
  auto conn = records_db::open_db(data, db_key::keychain_source(deps));
  EXPECT_TRUE(conn) << conn.error().to_string();
  EXPECT_FALSE(store->on_ui.load());
  real.snapshot("main", test_support::screenshot_dir("keyring") / "recovered.png");
}

// A new user's keyring (gnome-keyring with no keyring yet, started by the bus) asks for a new
// keyring's password at the first write of the start-up, the MCP token: the window is up and says
// so while the prompt is; Cancel gives one banner and no further prompt, whatever writes; Try again
// asks once more, and a password set there leads to the sign-in gate without a restart.
TEST(KeyringBanner, ANewKeyringsPromptNeverHoldsTheWindow) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  if (!std::filesystem::exists("/usr/libexec/gcr-prompter") ||
      !std::filesystem::exists("/usr/bin/gnome-keyring-daemon"))
    GTEST_SKIP() << "needs gnome-keyring and gcr-prompter";
  test_support::TempDir tmp;
  test_support::PrivateSessionBus bus(tmp / "bus", true);
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  test_support::ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.address());
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  test_support::settle_first_run();
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "http://127.0.0.1:9"; }));
  const auto data = tmp / "data";

  auto store = std::make_shared<Watched>(platform::make_secret_service_store());
  auto deps =
      keychain::Deps{.store = store, .wrap = platform::make_wrap_key_store(), .data_dir = data, .ask_once = true};
  const auto keys = db_key::keychain_source(deps);
  RealApp::Options shown;
  shown.show_main = true;
  shown.secrets = deps;
  RealApp real(data, keys, shown);
  store->watch(real.app()->shell.ui.get());
  real.app()->state->mcp = mcp_server::make_server_state({.secrets = &deps});
  StartupSecretsDeps sd;
  sd.secrets = &deps;
  sd.keys = keys;
  sd.emit = [&real](const std::string& event, const std::string& payload) {
    real.app()->shell.windows->emit(event, payload);
  };
  watch_keyring(real.app(), sd);
  const auto t0 = std::chrono::steady_clock::now();
  std::thread startup([&] { run_startup_secrets(real.app(), sd); });

  std::string prompt;
  ASSERT_TRUE(RealApp::wait_until([&] { return !(prompt = test_support::keyring_prompt_window()).empty(); }, 30s))
      << "the keyring showed no prompt";
  std::string text;
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        text = real.eval("main", kBanner).value_or("");
        return text.find("answer that window") != std::string::npos;
      },
      30s))
      << "while the prompt is up the window says: " << real.eval("main", "document.body.innerText").value_or("<none>");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5000ms) << "the window's answer, prompt up";
  EXPECT_FALSE(test_support::keyring_prompt_window().empty()) << "the prompt is still up";
  startup.join();  // the start-up went on without the keyring's answer
  real.snapshot("main", test_support::screenshot_dir("keyring") / "prompt-up.png");

  // Cancel: one banner; later writes ask nothing.
  ASSERT_TRUE(test_support::answer_keyring_prompt(prompt, ""));
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        text = real.eval("main", kBanner).value_or("");
        return text.find("was cancelled") != std::string::npos;
      },
      30s))
      << text;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(keys.get_or_create());
    EXPECT_FALSE(keychain::update_secrets(deps, [](keychain::Secrets& s) {
      s.mcp_token = "t";
      return true;
    }));
  }
  EXPECT_FALSE(RealApp::wait_until([&] { return !test_support::keyring_prompt_window().empty(); }, 3s))
      << "a second prompt after the cancel";
  EXPECT_EQ(real.eval("main", "document.querySelectorAll('[data-banner=\"keyring\"]').length"), "1");
  EXPECT_EQ(real.eval("main", kGate), "false");
  real.snapshot("main", test_support::screenshot_dir("keyring") / "prompt-cancelled.png");

  // Try again: the prompt once more; a password set leads on to the sign-in gate.
  ASSERT_TRUE(test_support::main_page::pointer_click(real, kTryAgain));
  ASSERT_TRUE(RealApp::wait_until([&] { return !(prompt = test_support::keyring_prompt_window()).empty(); }, 30s));
  ASSERT_TRUE(test_support::answer_keyring_prompt(prompt, "orvo-test-pw"));
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kGate) == "true"; }, 30s))
      << real.eval("main", "document.body.innerText").value_or("<none>");
  EXPECT_EQ(real.eval("main", "document.querySelectorAll('[data-testid=\"keyring-problem\"]').length"), "0");
  EXPECT_FALSE(keychain::keyring_write_trouble(deps));
  auto conn = records_db::open_db(data, keys);
  EXPECT_TRUE(conn) << conn.error().to_string();
  EXPECT_FALSE(store->on_ui.load()) << "never on the UI thread";
  real.snapshot("main", test_support::screenshot_dir("keyring") / "prompt-answered.png");
}
