#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apps/installed_apps.h"
#include "capture/privacy_filter.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "support/thread_wait.h"
#include "capture/worker_config.h"

namespace privacy_and_config_test {

using namespace app_lib;
namespace fs = std::filesystem;
using K = AppIdentifier::Kind;

TEST(PrivacyCommands, LiveValuesAndSettingsFile) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  SharedWorkerConfig live;
  EXPECT_EQ(json::to_text(privacy_filter::get_privacy_mode(live)), "\"blacklist\"");
  EXPECT_EQ(json::to_text(privacy_filter::get_blocked_apps(live)), "[]");
  EXPECT_EQ(json::to_text(privacy_filter::get_allowed_apps(live)), "[]");

  std::vector<AppIdentifier> apps = {{K::WmClass, "Firefox"}, {K::WmClass, "firefox"}, {K::WmClass, "Firefox"}};
  auto r = privacy_filter::set_blocked_apps(live, apps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(json::to_text(privacy_filter::get_blocked_apps(live)),
            R"([{"type":"WmClass","value":"Firefox"},{"type":"WmClass","value":"firefox"},{"type":"WmClass","value":"Firefox"}])");
  ASSERT_TRUE(privacy_filter::set_privacy_mode(live, PrivacyMode::Whitelist));
  ASSERT_TRUE(privacy_filter::set_allowed_apps(live, {{K::DesktopFileId, "code.desktop"}}));
  auto saved = storage::load_settings();
  EXPECT_EQ(saved.blocked_apps, apps);
  EXPECT_EQ(saved.privacy_mode, PrivacyMode::Whitelist);
  EXPECT_EQ(saved.allowed_apps, (std::vector<AppIdentifier>{{K::DesktopFileId, "code.desktop"}}));
  ASSERT_TRUE(privacy_filter::set_blocked_apps(live, {}));
  EXPECT_TRUE(storage::load_settings().blocked_apps.empty());
  EXPECT_EQ(live.snapshot().privacy_mode, PrivacyMode::Whitelist);
}

TEST(PrivacyCommands, SettersDoNotLoseAConcurrentChange) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  SharedWorkerConfig live;
  using Setter = std::function<void()>;
  const std::vector<std::pair<const char*, Setter>> setters = {
      {"mode", [&] { ASSERT_TRUE(privacy_filter::set_privacy_mode(live, PrivacyMode::Whitelist)); }},
      {"blocked", [&] { ASSERT_TRUE(privacy_filter::set_blocked_apps(live, {{K::WmClass, "Bank"}})); }},
      {"allowed", [&] { ASSERT_TRUE(privacy_filter::set_allowed_apps(live, {{K::WmClass, "Editor"}})); }},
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
  auto r = privacy_filter::set_privacy_mode(live, PrivacyMode::Whitelist);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(json::to_text(privacy_filter::get_privacy_mode(live)), "\"blacklist\"");
}

TEST(WorkerConfig, DefaultsAndSettings) {
  auto c = WorkerConfig::for_executable("/opt/orvo/bin/orvo", "/home/u/.tallowen");
  EXPECT_EQ(c.ocrtool_path, "/opt/orvo/bin/ocrtool");
  EXPECT_EQ(c.speechtool_path, "/opt/orvo/bin/speechtool");
  EXPECT_EQ(c.recognition_model_path, "/opt/orvo/Resources/recognition.onnx");
  EXPECT_EQ(c.interval_secs, 5u);
  EXPECT_EQ(c.max_storage_bytes, 5368709120u);
  EXPECT_FALSE(c.recording);
  AppSettings s;
  s.interval_secs = 10;
  s.max_storage_gb = 20;
  s.privacy_mode = PrivacyMode::Whitelist;
  s.allowed_apps = {{K::WmClass, "code"}};
  c.apply_settings(s);
  EXPECT_EQ(c.interval_secs, 10u);
  EXPECT_EQ(c.max_storage_bytes, 21474836480u);
  EXPECT_EQ(c.privacy_mode, PrivacyMode::Whitelist);
  EXPECT_EQ(c.allowed_apps.size(), 1u);
  EXPECT_EQ(c.data_dir, "/home/u/.tallowen");
  EXPECT_NO_THROW(WorkerConfig::defaults());
}

TEST(InstalledApps, ListAliasesIconsAndJson) {
  test_support::TempDir tmp;
  auto apps = tmp / "share" / "applications";
  fs::create_directories(apps);
  test_support::write_file(apps / "code.desktop",
                           "[Desktop Entry]\nType=Application\nName=Visual Studio Code\nGenericName=Text Editor\n"
                           "StartupWMClass=Code\nIcon=vscode\n");
  test_support::write_file(apps / "org.gnome.Nautilus.desktop",
                           "[Desktop Entry]\nType=Application\nName=Files\nGenericName=files\nIcon=/nonexistent.png\n");
  auto icon = tmp / "share" / "icons" / "hicolor" / "64x64" / "apps" / "vscode.png";
  fs::create_directories(icon.parent_path());
  test_support::write_file(icon, std::string("\x89PNG\r\n\x1a\n", 8));

  auto list = installed_apps::platform::list_apps({apps}, {tmp / "share"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, (AppIdentifier{K::WmClass, "Code"}));
  EXPECT_EQ(list[0].display_name, "Visual Studio Code");
  EXPECT_EQ(list[0].aliases, (std::vector<std::string>{"Visual Studio Code", "Text Editor", "code"}));
  EXPECT_EQ(list[0].icon_data, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(list[1].id, (AppIdentifier{K::WmClass, "org.gnome.Nautilus"}));
  EXPECT_EQ(list[1].aliases, (std::vector<std::string>{"Files", "org.gnome.Nautilus"}));
  EXPECT_EQ(installed_apps::serialize_installed_app(list[1]),
            R"({"id":{"type":"WmClass","value":"org.gnome.Nautilus"},"display_name":"Files","icon_data":null,"aliases":["Files","org.gnome.Nautilus"]})");

  EXPECT_EQ(installed_apps::platform::find_icon_by_name("VISUAL studio code", {apps}, {tmp / "share"}), list[0].icon_data);
  EXPECT_EQ(installed_apps::platform::find_icon_by_name("code", {apps}, {tmp / "share"}), list[0].icon_data);
  EXPECT_FALSE(installed_apps::platform::find_icon_by_name("files", {apps}, {tmp / "share"}));
  EXPECT_FALSE(installed_apps::platform::find_icon_by_name("Text Editor", {apps}, {tmp / "share"}));
}

}  // namespace privacy_and_config_test
