// What start-up takes from the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/app_state.h"
#include "base/logging.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

using namespace app_lib;

TEST(Startup, FirstLaunchDefaults) {
  log::Capture logs;
  auto c = resolve_startup(AppSettings{}, WorkerConfig{}, true);
  EXPECT_EQ(c.worker.interval_secs, 5u);
  EXPECT_EQ(c.worker.max_storage_bytes, 5368709120u);
  EXPECT_FALSE(c.worker.recording);
  EXPECT_FALSE(c.capture_started);
  EXPECT_EQ(c.hotkeys, (HotkeySet{"Ctrl+Alt+Space",
                                  "Ctrl+Alt+Shift+Space",
                                  "CmdOrCtrl+Alt+P",
                                  "Ctrl+Alt+E",
                                  "Ctrl+Alt+R",
                                  "CmdOrCtrl+Shift+N",
                                  "CmdOrCtrl+Shift+S",
                                  {}}));
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Startup, AutoRecordingNeedsASignedInUser) {
  AppSettings s;
  s.recording_start = RecordingStartSettings{RecordingStartMode::Auto, std::nullopt};
  {
    log::Capture logs;
    auto c = resolve_startup(s, WorkerConfig{}, false);
    EXPECT_FALSE(c.worker.recording);
    EXPECT_FALSE(logs.contains(log::Level::info, "Recording start mode"));
  }
  log::Capture logs;
  auto c = resolve_startup(s, WorkerConfig{}, true);
  EXPECT_TRUE(c.worker.recording);
  EXPECT_TRUE(c.capture_started);
  EXPECT_TRUE(build_app_state(c, {})->capture_started->load());
  EXPECT_TRUE(logs.contains(log::Level::info, "Recording start mode = Auto — capture started on launch", "app_lib"));
  s.recording_start->mode = RecordingStartMode::Remind;
  EXPECT_FALSE(resolve_startup(s, WorkerConfig{}, true).worker.recording);
}

TEST(Startup, SettingsCopiedAndClamped) {
  struct Case {
    std::optional<std::uint64_t> gb, interval;
    std::uint64_t bytes, secs;
    bool warns;
  };
  const Case cases[] = {
      {3, 10, 3221225472ull, 10, false},
      {20, std::nullopt, 21474836480ull, 5, false},
      {0, 0, 1ull << 30, 1, true},
      {501, 1, 500ull << 30, 1, true},
      {std::uint64_t(1) << 40, std::nullopt, 500ull << 30, 5, true},  // would wrap when shifted
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.max_storage_gb = c.gb;
    s.interval_secs = c.interval;
    log::Capture logs;
    auto r = resolve_startup(s, WorkerConfig{}, false);
    EXPECT_EQ(r.worker.max_storage_bytes, c.bytes);
    EXPECT_EQ(r.worker.interval_secs, c.secs);
    EXPECT_EQ(!logs.find(log::Level::warn, "").empty(), c.warns);
  }
}

TEST(Startup, ListsShortcutsAndSurface) {
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  AppSettings s;
  s.blocked_apps = {};
  s.allowed_apps = {{AppIdentifier::Kind::WmClass, "code"}, {AppIdentifier::Kind::WmClass, "term"}};
  s.hotkey_notice = "Alt+F2";
  surface::settings::SurfaceSettings surf;
  surf.enabled = true;
  s.surface = surf;
  WorkerConfig base;
  base.blocked_apps = {};
  auto c = resolve_startup(s, base, false);
  EXPECT_TRUE(c.worker.blocked_apps.empty());
  EXPECT_EQ(c.worker.allowed_apps.size(), 2u);
  EXPECT_EQ(c.hotkeys.notice, "Alt+F2");
  EXPECT_EQ(c.hotkeys.surface, "CmdOrCtrl+Shift+S");
  EXPECT_FALSE(c.surface.enabled);
  EXPECT_FALSE(build_app_state(c, {})->surface->get().settings.enabled);
  EXPECT_FALSE(std::filesystem::exists(storage::settings_path())) << "resolved values are not written back";
}

TEST(Startup, AStoredAddressOfARetiredBackendIsResetBeforeAnythingReadsIt) {
  test_support::TempDir home;
  test_support::ScopedEnv env("HOME", home.path().string());
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "https://orvo-api.fly.dev/v2"; }));
  (void)load_startup(WorkerConfig{});
  EXPECT_FALSE(storage::load_settings().backend_url.has_value());
  // Any other address stays.
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.backend_url = "https://api.example.org"; }));
  (void)load_startup(WorkerConfig{});
  EXPECT_EQ(storage::load_settings().backend_url, "https://api.example.org");
}

// A kill between a settings write and its rename leaves a temporary file beside the settings;
// the next start removes it, and leaves one a running writer may still rename.
TEST(Startup, TemporaryFilesOfAKilledWriteAreRemoved) {
  test_support::TempDir home;
  test_support::ScopedEnv env("HOME", home.path().string());
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.interval_secs = 10; }));
  const auto dir = storage::settings_path().parent_path();
  // A pid no process has (above the kernel's limit), and this process's own.
  const std::string dead = "settings.json.tmp.4194399-0",
                    live = "settings.json.tmp." + std::to_string(::getpid()) + "-7";
  for (const auto& name :
       {dead, live, std::string("user_profile.json.tmp.4194399-3"), std::string("notes.tmp.4194399-0")})
    test_support::write_file(dir / name, "{\"interval_secs\": 99");
  (void)load_startup(WorkerConfig{});
  EXPECT_FALSE(std::filesystem::exists(dir / dead));
  EXPECT_FALSE(std::filesystem::exists(dir / "user_profile.json.tmp.4194399-3"));
  EXPECT_TRUE(std::filesystem::exists(dir / live));
  EXPECT_TRUE(std::filesystem::exists(dir / "notes.tmp.4194399-0"));
  EXPECT_EQ(storage::load_settings().interval_secs, 10u);
}
