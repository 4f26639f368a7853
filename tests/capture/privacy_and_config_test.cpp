#include <gtest/gtest.h>

#include <unistd.h>

#include "apps/installed_apps.h"
#include "capture/privacy_filter.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "capture/worker_config.h"

namespace privacy_and_config_test {

using namespace app_lib;
namespace fs = std::filesystem;
using K = AppIdentifier::Kind;

TEST(PrivacyFilter, ModesListsAndUnnamedApplications) {
  const std::vector<AppIdentifier> listed = {{K::WmClass, "Bank"}, {K::WmClass, "Editor"}};
  const std::optional<AppIdentifier> none;
  struct Case {
    PrivacyMode mode;
    std::optional<AppIdentifier> app;
    bool allowed;
  };
  const Case cases[] = {
      {PrivacyMode::Blacklist, AppIdentifier{K::WmClass, "Bank"}, false},
      {PrivacyMode::Blacklist, AppIdentifier{K::WmClass, "bank"}, true},         // case matters
      {PrivacyMode::Blacklist, AppIdentifier{K::ExecutableName, "Bank"}, true},  // so does the kind
      {PrivacyMode::Blacklist, none, true},
      {PrivacyMode::Whitelist, AppIdentifier{K::WmClass, "Editor"}, true},
      {PrivacyMode::Whitelist, AppIdentifier{K::WmClass, "Browser"}, false},
      {PrivacyMode::Whitelist, none, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(privacy_filter::privacy_allows(c.mode, listed, listed, c.app), c.allowed)
        << (c.app ? c.app->value : "(unnamed)") << " mode " << int(c.mode);
  EXPECT_FALSE(privacy_filter::privacy_allows(PrivacyMode::Whitelist, {}, {}, AppIdentifier{K::WmClass, "Editor"}));
}

TEST(PrivacyFilter, OwnWindowsAreRefusedWhateverTheLists) {
  const privacy_filter::OwnApp own{{"com.example.self", "Self"}, {"Self Memory"}};
  active_window::AppNames names;
  names.set_entries({});
  WorkerConfig cfg;  // block list empty: everything else passes
  auto window = [](std::optional<uint32_t> pid, std::string cls) {
    platform::WindowInfo w;
    w.pid = pid;
    w.app_name = std::move(cls);
    return w;
  };
  EXPECT_TRUE(privacy_filter::refuses_window(window(uint32_t(getpid()), "Anything"), cfg, names, own));
  EXPECT_TRUE(privacy_filter::refuses_window(window(1, "Self"), cfg, names, own));
  EXPECT_FALSE(privacy_filter::refuses_window(window(1, "self"), cfg, names, own));
  EXPECT_FALSE(privacy_filter::refuses_window(window(1, ""), cfg, names, own));
  cfg.privacy_mode = PrivacyMode::Whitelist;
  EXPECT_TRUE(privacy_filter::refuses_window(window(1, ""), cfg, names, own));

  active_window::FrontmostApp app;
  app.name = "Self Memory";
  EXPECT_TRUE(privacy_filter::is_own_app(app, own));
  app.name = "Other";
  app.app_id = AppIdentifier{K::WmClass, "com.example.self"};
  EXPECT_TRUE(privacy_filter::is_own_app(app, own));
  app.app_id = AppIdentifier{K::WmClass, "com.example.other"};
  EXPECT_FALSE(privacy_filter::is_own_app(app, own));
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
  EXPECT_EQ(
      installed_apps::serialize_installed_app(list[1]),
      R"({"id":{"type":"WmClass","value":"org.gnome.Nautilus"},"display_name":"Files","icon_data":null,"aliases":["Files","org.gnome.Nautilus"]})");

  EXPECT_EQ(installed_apps::platform::find_icon_by_name("VISUAL studio code", {apps}, {tmp / "share"}),
            list[0].icon_data);
  EXPECT_EQ(installed_apps::platform::find_icon_by_name("code", {apps}, {tmp / "share"}), list[0].icon_data);
  EXPECT_FALSE(installed_apps::platform::find_icon_by_name("files", {apps}, {tmp / "share"}));
  EXPECT_FALSE(installed_apps::platform::find_icon_by_name("Text Editor", {apps}, {tmp / "share"}));
}

}  // namespace privacy_and_config_test
