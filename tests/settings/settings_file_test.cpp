// The settings file and the user profile: golden form, loading rules, load-change-save cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "json/atomic_io.h"
#include "json/json.h"
#include "base/logging.h"
#include "base/text_util.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

namespace {

const char* kDefaultSettings = R"({
  "data_dir": null,
  "interval_secs": null,
  "pomodoro": null,
  "hotkey_text": null,
  "hotkey_voice": null,
  "hotkey_pomodoro": null,
  "hotkey_entities": null,
  "hotkey_transcriber": null,
  "hotkey_notice": null,
  "hotkey_surface": null,
  "transcriber_language": null,
  "transcriber_input_device": null,
  "voice_notes_language": null,
  "voice_inbox_enabled": null,
  "voice_inbox_path": null,
  "voice_inbox_interval_secs": null,
  "tovra_activated": false,
  "llm": null,
  "max_storage_gb": null,
  "backend_url": null,
  "google_client_id": null,
  "privacy_mode": "blacklist",
  "blocked_apps": [],
  "allowed_apps": [],
  "auto_goal_check": false,
  "nudge": null,
  "capture_mode": "active_window",
  "mcp_port": null,
  "mcp_writes_enabled": null,
  "mcp_enabled": null,
  "onboarding": null,
  "recording_start": null,
  "first_run_setup_done": null,
  "mcp_ever_enabled": null,
  "had_successful_login": null,
  "first_results_notified": null,
  "activation_reported": null,
  "hourly_jitter_secs": null,
  "surface": null,
  "notice": null,
  "model_host": null
})";

// A data folder of its own under a temporary HOME.
struct Home {
  TempDir tmp;
  ScopedEnv env{"HOME", tmp.path().string()};
  fs::path dir() const { return tmp.path() / ".tallowen"; }
  fs::path settings() const { return dir() / "settings.json"; }
  void put_settings(const std::string& text) const {
    fs::create_directories(dir());
    write_file(settings(), text);
  }
  std::vector<std::string> quarantined() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir()))
      if (e.path().filename().string().find(".corrupted-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
};

// Reads fail with "permission denied" for the settings file only.
Res<std::optional<std::string>> deny_settings(const fs::path& p) {
  if (p.filename() == "settings.json" || p.filename() == "user_profile.json")
    return unexpected(Error("Permission denied (os error 13)"));
  if (!fs::exists(p)) return std::optional<std::string>{};
  return std::optional<std::string>(read_file(p));
}

}  // namespace

TEST(SettingsFile, DefaultRecordIsWrittenByteExact) {
  Home home;
  EXPECT_EQ(storage::load_settings(), AppSettings{});
  EXPECT_FALSE(fs::exists(home.dir()));  // loading creates nothing
  ASSERT_TRUE(storage::save_settings(AppSettings{}));
  EXPECT_EQ(read_file(home.settings()), kDefaultSettings);
  EXPECT_EQ(storage::load_settings(), AppSettings{});
}

TEST(SettingsFile, FullRecordRoundTripsWithNestedRecordsOneLevelDeeper) {
  Home home;
  AppSettings s;
  s.interval_secs = 10;
  s.hotkey_notice = "";
  s.pomodoro = PomodoroSettings{};
  s.llm = LlmSettings{"http://x", std::nullopt, true};
  s.blocked_apps = {AppIdentifier::wm_class("firefox")};
  s.privacy_mode = PrivacyMode::Whitelist;
  s.capture_mode = CaptureMode::FullScreen;
  s.mcp_port = 65535;
  s.nudge = nudge_engine::NudgeSettings{};
  s.onboarding = OnboardingState{true, false, {{"capture", true}}};
  s.recording_start = RecordingStartSettings{RecordingStartMode::Remind, 5};
  s.hourly_jitter_secs = 300;
  s.surface = surface::settings::SurfaceSettings{};
  s.notice = NoticeSettings{true, {"person"}, false, 5};
  ASSERT_TRUE(storage::save_settings(s));
  EXPECT_EQ(storage::load_settings(), s);
  const std::string text = read_file(home.settings());
  EXPECT_NE(
      text.find(
          "  \"blocked_apps\": [\n    {\n      \"type\": \"WmClass\",\n      \"value\": \"firefox\"\n    }\n  ],"),
      std::string::npos);
  EXPECT_NE(
      text.find("  \"llm\": {\n    \"api_url\": \"http://x\",\n    \"model\": null,\n    \"byok_enabled\": true\n  },"),
      std::string::npos);
  EXPECT_NE(text.find("\"confidence_threshold\": 0.3,"), std::string::npos);
}

TEST(SettingsFile, InvalidUtf8FromOutsideNeverReachesTheFile) {
  Home home;
  AppSettings s;
  s.blocked_apps = {AppIdentifier::wm_class("fire\xC3(fox")};  // a window class as the X server gave it
  s.hotkey_text = std::string("\xFF");
  ASSERT_TRUE(storage::save_settings(s));
  EXPECT_TRUE(text_util::is_valid_utf8(read_file(home.settings())));
  // Read back as written, not quarantined and replaced by defaults.
  AppSettings back = storage::load_settings();
  EXPECT_TRUE(home.quarantined().empty());
  EXPECT_EQ(back.blocked_apps, std::vector<AppIdentifier>{AppIdentifier::wm_class("fire\xEF\xBF\xBD(fox")});
  EXPECT_EQ(back.hotkey_text, "\xEF\xBF\xBD");
}

TEST(SettingsFile, LoadingRules) {
  // A settings array must give every member the record has.
  const std::string kAllSettings = "struct AppSettings with " + std::to_string(json::Codec<AppSettings>::N) +
                                   " elements";
  struct Case {
    std::string file;
    bool quarantined;
    std::string logged;  // part of the error line when quarantined
  };
  const Case cases[] = {
      {R"({"interval_secs": 10, "unknown": {"a": [1]}})", false, ""},
      {R"({"hotkey_notice": ""})", false, ""},
      {"[null,null,null,null,null,null,null,null,null,null]", false, ""},
      {R"({"capture_mode": {"full_screen": null}})", false, ""},
      {R"({"recording_start": {}})", false, ""},
      {R"({"mcp_port": 1, "mcp_port": 2})", true, "duplicate field `mcp_port`"},
      {"[null, null]", true, "invalid length 9, expected " + kAllSettings},
      {"[]", true, "invalid length 0, expected " + kAllSettings},
      {R"({"capture_mode": "FULL_SCREEN"})", true, "unknown variant `FULL_SCREEN`"},
      {R"({"llm": ["u"]})", true, "invalid length 1, expected struct LlmSettings with 3 elements"},
      {R"({"interval_secs": "10"})", true, "invalid type: string \"10\", expected u64"},
      {R"({"auto_goal_check": null})", true, "invalid type: null, expected a boolean"},
      {R"({"mcp_port": 65536})", true, "invalid value: integer `65536`, expected u16"},
      {R"({"pomodoro": {"focus_minutes": 25}})", true, "missing field `short_break_minutes`"},
      {R"({"surface": {"confidence_threshold": 1e39}})", true, ""},
      {"5", true, "invalid type: integer `5`, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    Home home;
    home.put_settings(c.file);
    log::Capture logs;
    AppSettings s = storage::load_settings();
    EXPECT_EQ(home.quarantined().size(), c.quarantined ? 1u : 0u) << c.file;
    if (c.quarantined) {
      EXPECT_EQ(s, AppSettings{}) << c.file;
      auto lines = logs.find(log::Level::error, "did not read whole", "app_lib::storage");
      ASSERT_EQ(lines.size(), 1u) << c.file;
      EXPECT_NE(lines[0].message.find(c.logged), std::string::npos) << lines[0].message;
    }
  }

  Home home;
  home.put_settings(R"({"interval_secs": 10, "hotkey_notice": "", "extra": 1, "capture_mode": {"full_screen": null}})");
  AppSettings s = storage::load_settings();
  EXPECT_EQ(s.interval_secs, 10u);
  EXPECT_EQ(s.hotkey_notice, "");  // an empty shortcut stays empty
  EXPECT_EQ(s.capture_mode, CaptureMode::FullScreen);
  ASSERT_TRUE(storage::save_settings(s));
  const std::string text = read_file(home.settings());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 42);  // 41 members between the braces
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"capture_mode\": \"full_screen\""), std::string::npos);
}

// A 10 MB path in the file (hand-edited, or written by something else) is not carried through
// the app: the member reads as unset, the line says so without the text, the rest stays.
TEST(SettingsFile, OversizedTextsReadAsUnsetAndTheNextSaveDropsThem) {
  Home home;
  const std::string huge(10u << 20, 'p');
  home.put_settings(R"({"interval_secs": 7, "data_dir": "/)" + huge + R"(", "hotkey_notice": ")" +
                    std::string(storage::kMaxSettingsTextBytes + 1, 'k') + R"(", "backend_url": "https://a.example"})");
  log::Capture logs;
  AppSettings s = storage::load_settings();
  EXPECT_FALSE(s.data_dir);
  EXPECT_FALSE(s.hotkey_notice);
  EXPECT_EQ(s.interval_secs, 7u);
  EXPECT_EQ(s.backend_url, "https://a.example");
  auto lines = logs.find(log::Level::warn, "settings member data_dir ignored", "app_lib::storage");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].message.size(), 200u);
  ASSERT_TRUE(storage::update_settings([](AppSettings& st) { st.interval_secs = 8; }));
  EXPECT_LT(fs::file_size(home.settings()), 4096u);
  // At the limit is still a path.
  const std::string longest = "/" + std::string(storage::kMaxSettingsPathBytes - 1, 'd');
  ASSERT_TRUE(storage::update_settings([&](AppSettings& st) { st.data_dir = longest; }));
  EXPECT_EQ(storage::load_settings().data_dir, longest);
}

TEST(SettingsFile, CorruptFileIsQuarantinedAndNextSaveWritesAFreshFile) {
  Home home;
  home.put_settings("{\"interval_secs\": ");
  EXPECT_EQ(storage::load_settings(), AppSettings{});
  ASSERT_EQ(home.quarantined().size(), 1u);
  EXPECT_EQ(read_file(home.quarantined()[0]), "{\"interval_secs\": ");
  auto saved = storage::update_settings([](AppSettings& s) { s.interval_secs = 3; });
  ASSERT_TRUE(saved);
  EXPECT_EQ(storage::load_settings().interval_secs, 3u);
}

TEST(SettingsFile, ADamagedFileKeepsEveryMemberThatReads) {
  // A whole file as the application writes it, with the user's privacy lists and a few choices.
  AppSettings mine;
  mine.interval_secs = 10;
  mine.hotkey_text = "Ctrl+Alt+K";
  mine.privacy_mode = PrivacyMode::Blacklist;
  mine.blocked_apps = {AppIdentifier::wm_class("KeePassXC"), AppIdentifier::wm_class("Signal")};
  mine.first_run_setup_done = true;
  mine.mcp_port = 9000;
  const std::string good = json::to_text_pretty(mine);
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> reset;
    bool privacy;
  } cases[] = {
      {"a number as text", edit("\"interval_secs\": 10", "\"interval_secs\": \"5\""), {"interval_secs"}, false},
      {"out of range", edit("\"mcp_port\": 9000", "\"mcp_port\": 70000"), {"mcp_port"}, false},
      {"invalid UTF-8", edit("Ctrl+Alt+K", "Ctrl+\xFF+K"), {"hotkey_text"}, false},
      {"a bad enum",
       edit("\"capture_mode\": \"active_window\"", "\"capture_mode\": \"window\""),
       {"capture_mode"},
       false},
      {"the privacy mode",
       edit("\"privacy_mode\": \"blacklist\"", "\"privacy_mode\": \"blocklist\""),
       {"privacy_mode"},
       true},
      {"one bad entry of the block list", edit("\"Signal\"", "7"), {"blocked_apps"}, true},
      {"cut off after the lists", good.substr(0, good.find("\"auto_goal_check\"")), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.put_settings(c.file);
    const AppSettings s = storage::load_settings();
    // The privacy lists and everything else that reads are kept.
    EXPECT_EQ(s.blocked_apps.front(), AppIdentifier::wm_class("KeePassXC"));
    if (std::string(c.name) != "one bad entry of the block list") {
      EXPECT_EQ(s.blocked_apps, mine.blocked_apps);
    }
    const bool cut = std::string(c.name) == "cut off after the lists";
    EXPECT_EQ(s.first_run_setup_done, cut ? std::nullopt : std::optional<bool>(true));  // lost with the cut
    EXPECT_EQ(s.privacy_mode, PrivacyMode::Blacklist);
    // The file as it was is kept beside it, byte for byte; the file now reads whole.
    ASSERT_EQ(home.quarantined().size(), 1u);
    EXPECT_EQ(read_file(home.quarantined()[0]), c.file);
    EXPECT_TRUE(json::from_text<AppSettings>(read_file(home.settings())));
    EXPECT_EQ(storage::load_settings(), s);
    // The user is told once which members were reset.
    auto notice = storage::load_settings_repair();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->saved_as, home.quarantined()[0]);
    EXPECT_EQ(notice->privacy, c.privacy);
    EXPECT_EQ(storage::capture_held_by_settings_repair(), c.privacy);
    if (cut) {
      EXPECT_NE(std::find(notice->reset.begin(), notice->reset.end(), "mcp_port"), notice->reset.end());
      EXPECT_EQ(std::find(notice->reset.begin(), notice->reset.end(), "blocked_apps"), notice->reset.end());
      EXPECT_EQ(s.interval_secs, 10u);
    } else {
      EXPECT_EQ(notice->reset, c.reset);
    }
    ASSERT_TRUE(storage::dismiss_settings_repair());
    EXPECT_FALSE(storage::load_settings_repair());
    EXPECT_FALSE(storage::capture_held_by_settings_repair());
  }

  // Not an object at all: nothing reads, every member is reset and capture waits.
  Home home;
  home.put_settings("\"settings\"");
  EXPECT_EQ(storage::load_settings(), AppSettings{});
  auto notice = storage::load_settings_repair();
  ASSERT_TRUE(notice);
  const auto every = json::member_names<AppSettings>();
  EXPECT_EQ(notice->reset, std::vector<std::string>(every.begin(), every.end()));
  EXPECT_TRUE(notice->privacy);
}

TEST(SettingsFile, ConcurrentChangesOfDifferentMembersAreAllKept) {
  Home home;
  constexpr int kRounds = 20;
  using Bump = void (*)(AppSettings&);
  const Bump bumps[8] = {
      [](AppSettings& s) { s.interval_secs = s.interval_secs.value_or(0) + 1; },
      [](AppSettings& s) { s.max_storage_gb = s.max_storage_gb.value_or(0) + 1; },
      [](AppSettings& s) { s.voice_inbox_interval_secs = s.voice_inbox_interval_secs.value_or(0) + 1; },
      [](AppSettings& s) { s.mcp_port = static_cast<std::uint16_t>(s.mcp_port.value_or(0) + 1); },
      [](AppSettings& s) { s.hourly_jitter_secs = s.hourly_jitter_secs.value_or(0) + 1; },
      [](AppSettings& s) { s.blocked_apps.push_back(AppIdentifier::wm_class("b")); },
      [](AppSettings& s) { s.allowed_apps.push_back(AppIdentifier::wm_class("a")); },
      [](AppSettings& s) {
        auto r = s.recording_start.value_or(RecordingStartSettings{});
        r.remind_after_min = r.remind_after_min.value_or(0) + 1;
        s.recording_start = r;
      },
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (Bump bump : bumps)
    threads.emplace_back([&, bump] {
      for (int i = 0; i < kRounds; ++i)
        if (!storage::update_settings(bump)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  AppSettings s = storage::load_settings();
  EXPECT_EQ(s.interval_secs, kRounds);
  EXPECT_EQ(s.max_storage_gb, kRounds);
  EXPECT_EQ(s.voice_inbox_interval_secs, kRounds);
  EXPECT_EQ(s.mcp_port, kRounds);
  EXPECT_EQ(s.hourly_jitter_secs, kRounds);
  EXPECT_EQ(s.blocked_apps.size(), kRounds);
  EXPECT_EQ(s.allowed_apps.size(), kRounds);
  EXPECT_EQ(s.recording_start->remind_after_min, kRounds);
  EXPECT_TRUE(home.quarantined().empty());
}

TEST(SettingsFile, UnreadableFileIsNeverOverwritten) {
  Home home;
  const std::string original = R"({"interval_secs": 42, "backend_url": "https://mine"})";
  home.put_settings(original);
  {
    log::Capture logs;
    EXPECT_EQ(storage::load_settings(&deny_settings), AppSettings{});  // loading never fails
    EXPECT_TRUE(logs.contains(log::Level::error, "[atomic_io] cannot read", "app_lib::atomic_io"));
    auto changed = storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }, &deny_settings);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().message().find("cannot read"), std::string::npos);
    EXPECT_FALSE(storage::save_settings(AppSettings{}, &deny_settings));
  }
  EXPECT_EQ(read_file(home.settings()), original);
  EXPECT_TRUE(home.quarantined().empty());
  EXPECT_EQ(storage::load_settings().interval_secs, 42u);

  // A folder in place of the file: no read, no overwrite either.
  fs::remove(home.settings());
  fs::create_directories(home.settings() / "x");
  EXPECT_FALSE(storage::update_settings([](AppSettings& s) { s.auto_goal_check = true; }));
  EXPECT_TRUE(fs::is_directory(home.settings() / "x"));
}

TEST(SettingsFile, ChangeThatFailsOrHoldsNonFiniteThresholdSavesNothing) {
  Home home;
  ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.interval_secs = 9; }));
  const std::string before = read_file(home.settings());
  auto refused = storage::update_settings([](AppSettings&) -> Res<void> { return unexpected(Error("no")); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no");
  for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    auto r = storage::update_settings([bad](AppSettings& s) {
      s.surface = surface::settings::SurfaceSettings{};
      s.surface->confidence_threshold = bad;
    });
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(read_file(home.settings()), before);
}

TEST(UserProfileFile, ReadersAndFile) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"name": null, "unknown": 1})", "ok"},
      {R"({"setup_dismissed": null})", "invalid type: null, expected a boolean"},
      {R"({"work_hours_start": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"work_hours_end": 1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"role": "a", "role": "b"})", "duplicate field `role`"},
      {"[1, 2]", "invalid length 3, expected struct UserProfile with 12 elements"},
      {"[]", "invalid length 0, expected struct UserProfile with 12 elements"},
      {"[1, 2, true, null, null, null, null, null, null, null, null, null]", "ok"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text<UserProfile>(c.input);
    EXPECT_EQ(t ? std::string("ok") : t.error().message(), c.want) << c.input;
    if (c.input.find("\"role\": \"a\", \"role\"") != std::string::npos) continue;  // a parsed value keeps the last
    auto v = json::from_value<UserProfile>(*json::parse_value(c.input));
    EXPECT_EQ(v ? std::string("ok") : v.error().message(), c.want) << c.input;
  }

  Home home;
  EXPECT_EQ(storage::load_user_profile(), UserProfile{});
  UserProfile p;
  p.created_at = 1700000000;
  p.main_tasks = {{"Reviews"}};
  p.work_hours_start = 9;
  ASSERT_TRUE(storage::save_user_profile(p));
  EXPECT_EQ(storage::load_user_profile(), p);
  EXPECT_EQ(read_file(home.dir() / "user_profile.json"),
            "{\n  \"created_at\": 1700000000,\n  \"updated_at\": null,\n  \"setup_dismissed\": false,\n"
            "  \"name\": null,\n  \"role\": null,\n  \"company_type\": null,\n  \"main_tasks\": [\n    \"Reviews\"\n"
            "  ],\n  \"work_context\": null,\n  \"work_hours_start\": 9,\n  \"work_hours_end\": null,\n"
            "  \"focus_goal\": null,\n  \"about\": null\n}");
  EXPECT_EQ(json::to_text(UserProfile{}),
            R"({"created_at":null,"updated_at":null,"setup_dismissed":false,"name":null,"role":null,)"
            R"("company_type":null,"main_tasks":null,"work_context":null,"work_hours_start":null,)"
            R"("work_hours_end":null,"focus_goal":null,"about":null})");

  auto updated = storage::update_user_profile([](UserProfile& u) { u.updated_at = 5; });
  ASSERT_TRUE(updated);
  EXPECT_EQ(storage::load_user_profile().created_at, 1700000000);
  EXPECT_EQ(storage::load_user_profile().updated_at, 5);
}

TEST(DataFolder, EnsureCreatesPrivateFolder) {
  Home home;
  EXPECT_EQ(storage::data_dir(), home.dir());
  ASSERT_TRUE(storage::create_data_dir(storage::data_dir()));
  EXPECT_EQ(fs::status(home.dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}
