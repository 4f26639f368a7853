#include "surface/apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "json/json.h"
#include "platform/fake/fake_window_shell.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace app_lib::surface::apply {
namespace {

platform::WindowDef surface_def() {
  platform::WindowDef d;
  d.label = "surface";
  d.page = "surface.html";
  d.width = 360;
  d.height = 760;
  return d;
}

namespace fs = std::filesystem;

// A transcriber that records what the surface asks of it; spawn and acquire fail on request.
struct FakeTranscriber {
  bool is_spawned = false;
  std::string fail_spawn, fail_acquire;
  std::vector<std::string> calls;
  TranscriberHooks hooks() {
    TranscriberHooks h;
    h.spawned = [this] { return is_spawned; };
    h.ensure_spawned = [this]() -> Result<void, std::string> {
      calls.push_back("spawn");
      if (!fail_spawn.empty()) return unexpected(fail_spawn);
      is_spawned = true;
      return {};
    };
    h.set_mic_enabled = [this](bool on) { calls.push_back(std::string("mic ") + (on ? "on" : "off")); };
    h.set_system_enabled = [this](bool on) { calls.push_back(std::string("system ") + (on ? "on" : "off")); };
    h.set_language = [this](const std::string& l) { calls.push_back("language " + l); };
    h.acquire = [this](const std::string& o) -> Result<void, std::string> {
      calls.push_back("acquire " + o);
      if (!fail_acquire.empty()) return unexpected(fail_acquire);
      return {};
    };
    h.release_by_label = [this](const std::string& o) { calls.push_back("release " + o); };
    return h;
  }
};

class SurfaceApply : public ::testing::Test {
 protected:
  SurfaceApply() : home_("HOME", home_dir_.path().string()) {
    windows_ = std::make_shared<platform::fake::FakeWindowShell>(std::vector<platform::WindowDef>{surface_def()});
    windows_->monitor = platform::Monitor{0, 0, 1920, 1080, 1.0};
    deps_.state = std::make_shared<Locked<SurfaceState>>();
    deps_.set_worker_surface = [this](bool on) { worker_flag_ = on; };
    deps_.windows = [this] { return std::static_pointer_cast<platform::WindowShell>(windows_); };
    deps_.refresh_tray = [this] { ++tray_refreshes_; };
    deps_.transcriber = transcriber_.hooks();
  }
  bool visible() { return windows_->state("surface").visible; }
  SurfaceSettings with_audio(std::string source) {
    SurfaceSettings s;
    s.audio_enabled = true;
    s.audio_source = std::move(source);
    return s;
  }
  std::vector<std::string> calls() { return std::exchange(transcriber_.calls, {}); }

  test_support::TempDir home_dir_;
  test_support::ScopedEnv home_;
  std::shared_ptr<platform::fake::FakeWindowShell> windows_;
  FakeTranscriber transcriber_;
  Deps deps_;
  bool worker_flag_ = false;
  int tray_refreshes_ = 0;
};

TEST_F(SurfaceApply, TurningOnAndOffDrivesWindowWorkerTrayEventAndFile) {
  deps_.state->with([](SurfaceState& s) { s.interactive_rects = {{1, 2, 3, 4}}; });
  auto on = toggle(deps_);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->enabled);
  auto w = windows_->state("surface");
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.ignore_cursor, true);
  EXPECT_TRUE(w.all_workspaces);
  EXPECT_EQ(w.width, 1920);
  EXPECT_EQ(w.height, 1080);
  EXPECT_TRUE(worker_flag_);
  EXPECT_EQ(tray_refreshes_, 1);
  ASSERT_EQ(windows_->events().size(), 1u);
  EXPECT_EQ(windows_->events()[0].first, "surface-state-changed");
  EXPECT_EQ(windows_->events()[0].second, settings::serialize_surface_settings(*on));
  EXPECT_TRUE(storage::load_settings().surface->enabled);

  // On with other settings: no window or tray work, still an event.
  SurfaceSettings other;
  other.max_per_minute = 7;
  other.enabled = false;  // a record's own flag is replaced by the kept one
  auto same = apply_state(deps_, other, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->enabled);
  EXPECT_EQ(same->max_per_minute, 7u);
  EXPECT_EQ(tray_refreshes_, 1);
  EXPECT_EQ(windows_->events().size(), 2u);

  auto off = toggle(deps_);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(visible());
  EXPECT_FALSE(worker_flag_);
  EXPECT_TRUE(deps_.state->get().interactive_rects.empty());
  EXPECT_EQ(tray_refreshes_, 2);
  EXPECT_FALSE(storage::load_settings().surface->enabled);
  EXPECT_TRUE(calls().empty());  // audio never on
}

TEST_F(SurfaceApply, SettingsPageRecordWithoutEnabledKeepsTheSurfaceOn) {
  ASSERT_TRUE(apply_state(deps_, std::nullopt, true));
  auto page = json::from_text<SurfaceSettings>(R"({"max_per_minute":5,"known_only":false})");
  ASSERT_TRUE(page);
  auto r = apply_state(deps_, *page, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->enabled);
  EXPECT_TRUE(visible());
  EXPECT_EQ(deps_.state->get().settings.max_per_minute, 5u);
  EXPECT_EQ(deps_.state->get().settings.audio_source, "remote");
}

TEST_F(SurfaceApply, AudioAttachesOnlyWhileTheSurfaceIsOnAndFollowsTheSource) {
  ASSERT_TRUE(apply_state(deps_, with_audio("you"), std::nullopt));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(deps_.state->get().settings.audio_enabled);

  ASSERT_TRUE(apply_state(deps_, std::nullopt, true));
  EXPECT_EQ(calls(), (std::vector<std::string>{"spawn", "mic on", "system off", "language en", "acquire surface"}));

  ASSERT_TRUE(apply_state(deps_, with_audio("remote"), std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"mic off", "system on"}));
  ASSERT_TRUE(apply_state(deps_, with_audio("remote"), std::nullopt));
  EXPECT_TRUE(calls().empty());
  ASSERT_TRUE(apply_state(deps_, with_audio("both"), std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"mic on", "system on"}));

  ASSERT_TRUE(apply_state(deps_, std::nullopt, false));
  EXPECT_EQ(calls(), (std::vector<std::string>{"release surface"}));
}

TEST_F(SurfaceApply, FailedSpawnOrAcquireIsRetriedByTheNextApply) {
  transcriber_.fail_spawn = "offline";
  ASSERT_TRUE(apply_state(deps_, with_audio("remote"), true));  // transcriber failures never fail the apply
  EXPECT_EQ(calls(), (std::vector<std::string>{"spawn"}));
  EXPECT_FALSE(deps_.state->get().audio_owner_held);

  transcriber_.fail_spawn.clear();
  transcriber_.fail_acquire = "busy";
  ASSERT_TRUE(apply_state(deps_, with_audio("remote"), std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"spawn", "mic off", "system on", "language en", "acquire surface"}));

  transcriber_.fail_acquire.clear();
  ASSERT_TRUE(apply_state(deps_, with_audio("remote"), std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"spawn", "mic off", "system on", "language en", "acquire surface"}));
  EXPECT_TRUE(deps_.state->get().audio_owner_held);

  // Turning audio off releases only what was held; a failed attach held nothing.
  ASSERT_TRUE(apply_state(deps_, SurfaceSettings{}, std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"release surface"}));
  ASSERT_TRUE(apply_state(deps_, SurfaceSettings{}, false));
  EXPECT_TRUE(calls().empty());
}

TEST_F(SurfaceApply, WithoutATranscriberAudioStaysDetached) {
  deps_.transcriber = {};
  ASSERT_TRUE(apply_state(deps_, with_audio("you"), true));
  EXPECT_FALSE(deps_.state->get().audio_owner_held);
  ASSERT_TRUE(apply_state(deps_, std::nullopt, false));
}

TEST_F(SurfaceApply, AFailedSaveChangesNothing) {
  ASSERT_TRUE(apply_state(deps_, std::nullopt, true));
  deps_.state->with([](SurfaceState& s) { s.interactive_rects = {{0, 0, 10, 10}}; });
  const auto events = windows_->events().size();
  fs::remove(storage::settings_path());
  fs::create_directories(storage::settings_path());  // unreadable as a file: every save fails

  auto r = apply_state(deps_, with_audio("you"), false);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(visible());
  EXPECT_TRUE(worker_flag_);
  EXPECT_EQ(windows_->events().size(), events);
  auto st = deps_.state->get();
  EXPECT_TRUE(st.settings.enabled);
  EXPECT_FALSE(st.settings.audio_enabled);
  EXPECT_EQ(st.interactive_rects.size(), 1u);
  EXPECT_TRUE(calls().empty());
  // The next toggle still turns it off.
  fs::remove(storage::settings_path());
  auto off = toggle(deps_);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_FALSE(visible());
}

TEST_F(SurfaceApply, ARestartStartsOffWithTheRestFromTheFile) {
  AppSettings s;
  SurfaceSettings saved = with_audio("you");
  saved.enabled = true;
  saved.max_per_minute = 9;
  s.surface = saved;
  auto cfg = resolve_startup(s, WorkerConfig{}, false);
  EXPECT_FALSE(cfg.surface.enabled);
  EXPECT_EQ(cfg.surface.max_per_minute, 9u);
  EXPECT_EQ(cfg.surface.audio_source, "you");
}

}  // namespace
}  // namespace app_lib::surface::apply
