#include <gtest/gtest.h>

#include "installed_apps.h"
#include "privacy_filter.h"
#include "storage.h"
#include "support/test_support.h"
#include "worker_config.h"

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

TEST(PrivacyCommands, FailedSaveKeepsTheLiveValue) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::write_file(tmp / ".tallowen", "not a folder");
  SharedWorkerConfig live;
  auto r = privacy_filter::set_privacy_mode(live, PrivacyMode::Whitelist);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(json::to_text(privacy_filter::get_privacy_mode(live)), "\"whitelist\"");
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
