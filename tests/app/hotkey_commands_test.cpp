#include "app/hotkey_commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/fake_shortcuts.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace app_lib::hotkey_commands {
namespace {

namespace fs = std::filesystem;
using platform::ShortcutState;

class HotkeyCommands : public ::testing::Test {
 protected:
  HotkeyCommands() : home_("HOME", home_dir_.path().string()) { start(); }

  // What start-up does: the record from the settings, every kind bound.
  void start() {
    record_ = std::make_unique<Locked<HotkeySet>>(resolve_hotkeys(storage::load_settings()));
    deps_ = Deps{record_.get(), &shortcuts_, [this](const std::string& kind) {
                   return [this, kind](ShortcutState s) {
                     std::lock_guard l(mu_);
                     presses_.push_back(kind + (s == ShortcutState::Pressed ? " down" : " up"));
                   };
                 }};
    bind_all(deps_, [this](const std::string& kind, const std::string&, const std::string& why) {
      reported_.push_back(kind + ": " + why);
    });
  }
  std::vector<std::string> pressed(const std::string& key) {
    presses_.clear();
    shortcuts_.press(key);
    return presses_;
  }
  std::string hotkeys_json() { return json::to_text(get_hotkeys(*record_)); }
  std::string error_of(const Res<void>& r) { return r ? "ok" : r.error().message(); }

  test_support::TempDir home_dir_;
  test_support::ScopedEnv home_;
  platform::fake::FakeShortcuts shortcuts_;
  std::unique_ptr<Locked<HotkeySet>> record_;
  Deps deps_;
  std::mutex mu_;
  std::vector<std::string> presses_;
  std::vector<std::string> reported_;
};

TEST_F(HotkeyCommands, ReadsTheRecordWithDefaultsForUnsetKeysOnly) {
  EXPECT_EQ(hotkeys_json(), R"({"entities":"Ctrl+Alt+E","notice":"CmdOrCtrl+Shift+N","pomodoro":"CmdOrCtrl+Alt+P",)"
                            R"("surface":"CmdOrCtrl+Shift+S","text":"Ctrl+Alt+Space","transcriber":"Ctrl+Alt+R",)"
                            R"("voice":"Ctrl+Alt+Shift+Space"})");
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.hotkey_notice = ""; }));
  record_ = std::make_unique<Locked<HotkeySet>>(resolve_hotkeys(storage::load_settings()));
  EXPECT_NE(hotkeys_json().find(R"("notice":"")"), std::string::npos);
}

TEST_F(HotkeyCommands, RebindingNoticeMovesTheShortcutAndSavesAllSeven) {
  ASSERT_TRUE(set_hotkey(deps_, "notice", "Ctrl+Alt+N"));
  EXPECT_FALSE(shortcuts_.is_registered("CmdOrCtrl+Shift+N"));
  shortcuts_.press("Ctrl+Alt+N");
  shortcuts_.press("Ctrl+Alt+N", ShortcutState::Released);
  EXPECT_EQ(presses_, (std::vector<std::string>{"notice down", "notice up"}));
  EXPECT_NE(hotkeys_json().find(R"("notice":"Ctrl+Alt+N")"), std::string::npos);

  AppSettings s = storage::load_settings();
  EXPECT_EQ(s.hotkey_notice, "Ctrl+Alt+N");
  EXPECT_EQ(s.hotkey_text, "Ctrl+Alt+Space");
  EXPECT_EQ(s.hotkey_voice, "Ctrl+Alt+Shift+Space");
  EXPECT_EQ(s.hotkey_pomodoro, "CmdOrCtrl+Alt+P");
  EXPECT_EQ(s.hotkey_entities, "Ctrl+Alt+E");
  EXPECT_EQ(s.hotkey_transcriber, "Ctrl+Alt+R");
  EXPECT_EQ(s.hotkey_surface, "CmdOrCtrl+Shift+S");
  // The next start reads what was saved.
  record_ = std::make_unique<Locked<HotkeySet>>(resolve_hotkeys(storage::load_settings()));
  EXPECT_EQ(record_->get().notice, "Ctrl+Alt+N");
}

// A refused change leaves the working shortcut working: it was let go to make room for the new
// one, so it is bound again; the record and the file keep it.
TEST_F(HotkeyCommands, ARefusedShortcutLeavesTheOldOneWorking) {
  struct Case {
    const char* kind;
    const char* shortcut;
    const char* old;
  };
  shortcuts_.taken.insert("Ctrl+Alt+T");
  const Case cases[] = {
      {"notice", "Ctrl+Alt+T", "CmdOrCtrl+Shift+N"},         // taken by another application
      {"notice", "CmdOrCtrl+Shift+S", "CmdOrCtrl+Shift+N"},  // surface's own
      {"surface", "Ctrl+Shift", "CmdOrCtrl+Shift+S"},        // modifiers only
      {"surface", "", "CmdOrCtrl+Shift+S"},
      {"voice", "not a shortcut!!", "Ctrl+Alt+Shift+Space"},
      {"entities", "Ctrl+Alt+Space", "Ctrl+Alt+E"},  // the text kind's
  };
  for (const auto& c : cases) {
    const std::string before = hotkeys_json();
    auto r = set_hotkey(deps_, c.kind, c.shortcut);
    ASSERT_FALSE(r) << c.kind << " " << c.shortcut;
    EXPECT_TRUE(r.error().message().starts_with("Invalid key combination: ")) << r.error().message();
    EXPECT_GT(r.error().message().size(), std::string("Invalid key combination: ").size());
    EXPECT_EQ(hotkeys_json(), before);
    EXPECT_EQ(pressed(c.old), std::vector<std::string>{std::string(c.kind) + " down"}) << c.kind;
  }
  EXPECT_FALSE(storage::load_settings().hotkey_notice.has_value());
  EXPECT_TRUE(record_->get().unbound.empty());
  EXPECT_EQ(error_of(set_hotkey(deps_, "surface", std::string(300, 'A'))), "Invalid key combination: too long");
}

TEST_F(HotkeyCommands, EveryKindIsBoundAndUnknownKindsActAsText) {
  const HotkeySet h = record_->get();
  const std::pair<const char*, std::string> bound[] = {{"text", h.text},
                                                       {"voice", h.voice},
                                                       {"pomodoro", h.pomodoro},
                                                       {"entities", h.entities},
                                                       {"transcriber", h.transcriber},
                                                       {"notice", h.notice},
                                                       {"surface", h.surface}};
  for (const auto& [kind, key] : bound) EXPECT_EQ(pressed(key), std::vector<std::string>{std::string(kind) + " down"});
  EXPECT_TRUE(reported_.empty());

  ASSERT_TRUE(set_hotkey(deps_, "voice", "Ctrl+Alt+V"));
  EXPECT_EQ(pressed("Ctrl+Alt+V"), std::vector<std::string>{"voice down"});
  EXPECT_FALSE(shortcuts_.is_registered("Ctrl+Alt+Shift+Space"));
  EXPECT_EQ(storage::load_settings().hotkey_voice, "Ctrl+Alt+V");

  ASSERT_TRUE(set_hotkey(deps_, "Text", "Ctrl+Alt+K"));
  EXPECT_NE(hotkeys_json().find(R"("text":"Ctrl+Alt+K")"), std::string::npos);
  EXPECT_EQ(storage::load_settings().hotkey_text, "Ctrl+Alt+K");
  EXPECT_EQ(pressed("Ctrl+Alt+K"), std::vector<std::string>{"Text down"});
  // Setting the text kind itself releases what the unknown kind bound.
  ASSERT_TRUE(set_hotkey(deps_, "text", "Ctrl+Alt+J"));
  EXPECT_FALSE(shortcuts_.is_registered("Ctrl+Alt+K"));
  EXPECT_EQ(pressed("Ctrl+Alt+J"), std::vector<std::string>{"text down"});
}

// Two kinds with one key in the file: the second cannot bind at start-up and is noted; changing it
// later never releases the first kind's binding.
TEST_F(HotkeyCommands, AKindThatCouldNotBindNeverReleasesTheKeyOfAnother) {
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.hotkey_voice = "CmdOrCtrl+Shift+N"; }));
  record_->with([&](HotkeySet& h) {
    for (const std::string* key : {&h.text, &h.voice, &h.pomodoro, &h.entities, &h.transcriber, &h.notice, &h.surface})
      (void)shortcuts_.unregister(*key);
  });
  reported_.clear();
  start();
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_TRUE(reported_[0].starts_with("voice: ")) << reported_[0];
  EXPECT_EQ(json::to_text(get_unbound_hotkeys(*record_)).find("\"voice\":"), 1u);
  EXPECT_EQ(pressed("CmdOrCtrl+Shift+N"), std::vector<std::string>{"notice down"});

  ASSERT_TRUE(set_hotkey(deps_, "voice", "Ctrl+Alt+V"));
  EXPECT_EQ(pressed("CmdOrCtrl+Shift+N"), std::vector<std::string>{"notice down"});
  EXPECT_EQ(json::to_text(get_unbound_hotkeys(*record_)), "{}");
}

TEST_F(HotkeyCommands, AFailedSaveKeepsTheNewShortcutLive) {
  fs::remove(storage::settings_path());
  fs::create_directories(storage::settings_path());  // unreadable as a file: every save fails
  auto r = set_hotkey(deps_, "surface", "Ctrl+Alt+S");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_TRUE(shortcuts_.is_registered("Ctrl+Alt+S"));
  EXPECT_EQ(record_->get().surface, "Ctrl+Alt+S");
}

TEST_F(HotkeyCommands, ConcurrentChangesKeepEachOther) {
  const char* kinds[] = {"voice", "pomodoro", "entities", "transcriber"};
  std::vector<std::thread> threads;
  for (const char* kind : kinds)
    threads.emplace_back([&, kind] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(set_hotkey(deps_, kind, std::string("Ctrl+Alt+") + kind[0]));
    });
  for (auto& t : threads) t.join();
  AppSettings s = storage::load_settings();
  EXPECT_EQ(s.hotkey_voice, "Ctrl+Alt+v");
  EXPECT_EQ(s.hotkey_pomodoro, "Ctrl+Alt+p");
  EXPECT_EQ(s.hotkey_entities, "Ctrl+Alt+e");
  EXPECT_EQ(s.hotkey_transcriber, "Ctrl+Alt+t");
}

}  // namespace
}  // namespace app_lib::hotkey_commands
