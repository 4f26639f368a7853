// The privacy settings' commands against a temporary home: what the getters answer, what the
// setters write to settings.json and to the live worker configuration, and the failures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/privacy_commands.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "support/thread_wait.h"

namespace privacy_commands_test {

using namespace app_lib;
using K = AppIdentifier::Kind;

TEST(PrivacyCommands, LiveValuesAndSettingsFile) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  SharedWorkerConfig live;
  EXPECT_EQ(json::to_text(privacy_commands::get_privacy_mode(live)), "\"blacklist\"");
  EXPECT_EQ(json::to_text(privacy_commands::get_blocked_apps(live)), "[]");
  EXPECT_EQ(json::to_text(privacy_commands::get_allowed_apps(live)), "[]");

  std::vector<AppIdentifier> apps = {{K::WmClass, "Firefox"}, {K::WmClass, "firefox"}, {K::WmClass, "Firefox"}};
  auto r = privacy_commands::set_blocked_apps(live, apps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(
      json::to_text(privacy_commands::get_blocked_apps(live)),
      R"([{"type":"WmClass","value":"Firefox"},{"type":"WmClass","value":"firefox"},{"type":"WmClass","value":"Firefox"}])");
  ASSERT_TRUE(privacy_commands::set_privacy_mode(live, PrivacyMode::Whitelist));
  ASSERT_TRUE(privacy_commands::set_allowed_apps(live, {{K::DesktopFileId, "code.desktop"}}));
  auto saved = storage::load_settings();
  EXPECT_EQ(saved.blocked_apps, apps);
  EXPECT_EQ(saved.privacy_mode, PrivacyMode::Whitelist);
  EXPECT_EQ(saved.allowed_apps, (std::vector<AppIdentifier>{{K::DesktopFileId, "code.desktop"}}));
  ASSERT_TRUE(privacy_commands::set_blocked_apps(live, {}));
  EXPECT_TRUE(storage::load_settings().blocked_apps.empty());
  EXPECT_EQ(live.snapshot().privacy_mode, PrivacyMode::Whitelist);
}

TEST(PrivacyCommands, SettersDoNotLoseAConcurrentChange) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  SharedWorkerConfig live;
  using Setter = std::function<void()>;
  const std::vector<std::pair<const char*, Setter>> setters = {
      {"mode", [&] { ASSERT_TRUE(privacy_commands::set_privacy_mode(live, PrivacyMode::Whitelist)); }},
      {"blocked",
       [&] {
         ASSERT_TRUE(privacy_commands::set_blocked_apps(live, {{K::WmClass, "Bank"}}));
       }},
      {"allowed",
       [&] {
         ASSERT_TRUE(privacy_commands::set_allowed_apps(live, {{K::WmClass, "Editor"}}));
       }},
  };
  uint64_t interval = 10;
  for (auto& [name, set] : setters) {
    ++interval;
    // Another settings writer is between its load and its save when the setter runs.
    std::atomic<pid_t> setter_tid{0};
    std::atomic<bool> setter_done{false};
    std::thread setter;
    auto r = storage::update_settings([&](AppSettings& s) {
      setter = std::thread([&] {
        setter_tid = test_support::current_tid();
        set();
        setter_done = true;
      });
      while (!setter_tid) std::this_thread::yield();
      // The setter either waits for this cycle (as it must) or finishes (losing this change).
      for (int i = 0; i < 3000 && !setter_done; ++i)
        if (test_support::wait_until_blocked(setter_tid, std::chrono::milliseconds(10))) break;
      s.interval_secs = interval;
    });
    setter.join();
    ASSERT_TRUE(r);
    auto saved = storage::load_settings();
    EXPECT_EQ(saved.interval_secs, interval) << name;
    if (std::string(name) == "mode") {
      EXPECT_EQ(saved.privacy_mode, PrivacyMode::Whitelist) << name;
    }
    if (std::string(name) == "blocked") {
      EXPECT_EQ(saved.blocked_apps.size(), 1u) << name;
    }
    if (std::string(name) == "allowed") {
      EXPECT_EQ(saved.allowed_apps.size(), 1u) << name;
    }
  }
}

// The live value follows only a saved one: what the window reads back is what the next start uses.
TEST(PrivacyCommands, FailedSaveLeavesTheLiveValue) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::write_file(tmp / ".tallowen", "not a folder");
  SharedWorkerConfig live;
  auto r = privacy_commands::set_privacy_mode(live, PrivacyMode::Whitelist);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(json::to_text(privacy_commands::get_privacy_mode(live)), "\"blacklist\"");
}

}  // namespace privacy_commands_test
