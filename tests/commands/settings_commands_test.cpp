// Settings and capture control bodies against a temporary home: what the getters answer, what
// the setters write to settings.json and to the live worker configuration, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "account/auth.h"
#include "json/json.h"
#include "commands/settings_commands.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/secret_service_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::settings_commands;
namespace fs = std::filesystem;

namespace {

class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() : home_("HOME", home_dir_.path().string()) {
    WorkerConfig c;
    c.data_dir = home_dir_ / "data";
    c.ocrdemo_path = "/opt/orvo/ocrdemo";
    cfg_.update([&](WorkerConfig& w) { w = c; });
  }
  AppSettings stored() { return storage::load_settings(); }
  std::string reply(const Res<std::string>& r) { return r ? *r : "error: " + r.error().message(); }
  // A settings file that exists but cannot be read is never overwritten: every save fails.
  void break_settings_file() {
    fs::remove(storage::settings_path());
    fs::create_directories(storage::settings_path());
  }

  test_support::TempDir home_dir_;
  test_support::ScopedEnv home_;
  SharedWorkerConfig cfg_;
  db_test::FakeKeys fake_keys_;
  sqlite::KeySource keys_ = fake_keys_.source();
};

TEST_F(SettingsCommands, GettersAnswerDefaultsOnAnEmptySettingsFile) {
  EXPECT_EQ(get_pomodoro_settings(),
            R"({"focus_minutes":25,"short_break_minutes":5,"long_break_minutes":15,"rounds_before_long_break":4,)"
            R"("sound_enabled":true,"notifications_enabled":true,"dnd_focus_enabled":false,"sync_with_ocr":false})");
  EXPECT_EQ(get_notice_settings(),
            R"({"known_only":false,"types_filter":[],"look_auto_refresh":false,"look_refresh_secs":5})");
  EXPECT_EQ(get_onboarding_state(), R"({"tour_completed":false,"dismissed":false,"checklist":{}})");
  EXPECT_EQ(get_recording_start_settings(), R"({"mode":"manual","remind_after_min":null})");
  EXPECT_EQ(get_auto_goal_check(), "false");
  EXPECT_EQ(get_capture_mode(cfg_), "\"active_window\"");
  EXPECT_EQ(get_status(cfg_, nullptr),
            R"({"capture_mode":"active_window","data_dir":")" + (home_dir_ / "data").string() +
                R"(","failing":null,"interval_secs":5,"max_storage_gb":5,"ocr_binary":"/opt/orvo/ocrdemo",)"
                R"("paused":null,"running":false})");
}

TEST_F(SettingsCommands, ReminderMinutesAreStoredWithinOneToSixty) {
  struct Case {
    std::optional<uint64_t> given, stored;
  };
  for (const Case& c : {Case{0, 1}, Case{90, 60}, Case{30, 30}, Case{std::nullopt, std::nullopt}}) {
    ASSERT_TRUE(set_recording_start_settings({RecordingStartMode::Remind, c.given}));
    EXPECT_EQ(stored().recording_start, (RecordingStartSettings{RecordingStartMode::Remind, c.stored}));
  }
}

TEST_F(SettingsCommands, SettersPersistAndTellTheirWindow) {
  std::vector<std::string> sent;
  const Emit emit = [&](const std::string& label, const std::string& event, const std::string& payload) {
    sent.push_back(label + " " + event + " " + payload);
  };
  cfg_.update([](WorkerConfig& c) { c.interval_secs = 7; });
  PomodoroSettings p;
  p.focus_minutes = 50;
  EXPECT_EQ(reply(save_pomodoro_settings(cfg_, p, emit)), "null");
  NoticeSettings n;
  n.types_filter = {"person"};
  EXPECT_EQ(reply(set_notice_settings(n, emit)), "null");
  ASSERT_TRUE(set_auto_goal_check(true));
  ASSERT_TRUE(set_onboarding_state({true, false, {{"b", true}}}));
  ASSERT_TRUE(set_onboarding_state({true, false, {{"a", true}}}));

  const AppSettings s = stored();
  EXPECT_EQ(s.pomodoro, p);
  EXPECT_EQ(s.data_dir, (home_dir_ / "data").string());
  EXPECT_EQ(s.interval_secs, 7u);
  EXPECT_EQ(s.notice, n);
  EXPECT_TRUE(s.auto_goal_check);
  EXPECT_EQ(get_auto_goal_check(), "true");
  EXPECT_EQ(s.onboarding->checklist, (std::map<std::string, bool>{{"a", true}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "pomodoro pomo-settings-updated " + json::to_text(p));
  EXPECT_EQ(sent[1], "notice notice-settings-updated " + json::to_text(n));
}

TEST_F(SettingsCommands, AFailedSaveSendsNothingAndLeavesTheEngineAlone) {
  break_settings_file();
  int events = 0, applied = 0;
  const Emit emit = [&](const std::string&, const std::string&, const std::string&) { ++events; };
  EXPECT_FALSE(save_pomodoro_settings(cfg_, {}, emit));
  EXPECT_FALSE(set_notice_settings({}, emit));
  EXPECT_FALSE(set_nudge_settings({}, [&](const nudge_engine::NudgeSettings&) { ++applied; }));
  EXPECT_EQ(events + applied, 0);
}

TEST_F(SettingsCommands, ConcurrentSettersKeepEachOthersChanges) {
  std::thread a([&] {
    for (uint64_t i = 1; i <= 40; ++i) ASSERT_TRUE(set_interval(cfg_, i));
  });
  std::thread b([&] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(set_onboarding_state({i % 2 == 0, true, {}}));
  });
  a.join();
  b.join();
  const AppSettings s = stored();
  EXPECT_EQ(s.interval_secs, 40u);
  ASSERT_TRUE(s.onboarding);
  EXPECT_TRUE(s.onboarding->dismissed);
}

TEST_F(SettingsCommands, CaptureControlChangesTheLiveConfigurationAndTheFile) {
  std::atomic<bool> seen{false};
  int trays = 0;
  start_capture(cfg_, seen, [&] { ++trays; });
  EXPECT_TRUE(seen.load());
  EXPECT_NE(get_status(cfg_, nullptr).find(R"("running":true)"), std::string::npos);
  stop_capture(cfg_, [&] { ++trays; });
  EXPECT_NE(get_status(cfg_, nullptr).find(R"("running":false)"), std::string::npos);
  EXPECT_TRUE(seen.load());
  EXPECT_EQ(trays, 2);

  EXPECT_EQ(reply(set_interval(cfg_, 0)), "error: Interval must be at least 1 second");
  EXPECT_EQ(cfg_.snapshot().interval_secs, 5u);
  ASSERT_TRUE(set_interval(cfg_, 10));
  EXPECT_EQ(stored().interval_secs, 10u);

  for (uint64_t gb : {0, 501})
    EXPECT_EQ(reply(set_storage_limit(cfg_, gb)), "error: Limit must be between 1 and 500 GB");
  for (uint64_t gb : {1, 500, 20}) {
    ASSERT_TRUE(set_storage_limit(cfg_, gb));
    EXPECT_NE(get_status(cfg_, nullptr).find(R"("max_storage_gb":)" + std::to_string(gb) + ","), std::string::npos);
  }
  const AppSettings s = stored();
  EXPECT_EQ(s.max_storage_gb, 20u);
  EXPECT_EQ(s.interval_secs, 10u);
  EXPECT_EQ(s.data_dir, (home_dir_ / "data").string());

  ASSERT_TRUE(set_capture_mode(cfg_, CaptureMode::FullScreen));
  EXPECT_EQ(get_capture_mode(cfg_), "\"full_screen\"");
  EXPECT_EQ(stored().capture_mode, CaptureMode::FullScreen);
}

TEST_F(SettingsCommands, DataFolderChanges) {
  const fs::path old_dir = cfg_.snapshot().data_dir;
  for (const char* bad : {"", "relative/dir"})
    EXPECT_EQ(reply(set_data_dir(cfg_, bad, keys_)), "error: Path must be absolute");

  const std::string nested = (home_dir_ / "a/b/c").string() + "/";
  EXPECT_EQ(reply(set_data_dir(cfg_, nested, keys_)), "null");
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(stored().data_dir, nested);  // as sent, trailing slash included
  EXPECT_EQ(cfg_.snapshot().data_dir, fs::path(nested));

  test_support::write_file(home_dir_ / "plain", "x");
  EXPECT_EQ(reply(set_data_dir(cfg_, (home_dir_ / "plain").string(), keys_)).rfind("error: ", 0), 0u);
  EXPECT_EQ(cfg_.snapshot().data_dir, fs::path(nested));

  // A folder of the user's own files is refused with the reason, and nothing in it is touched; so
  // are system folders and folders of another user. An earlier data folder is taken back.
  const fs::path pictures = home_dir_ / "Pictures";
  fs::create_directories(pictures / "screenshots" / "holiday");
  test_support::write_file(pictures / "screenshots" / "holiday" / "beach.webp", "sun");
  const fs::path theirs = home_dir_ / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  struct Refusal {
    fs::path dir;
    const char* reason;
  } refusals[] = {{pictures, "already holds other files"},
                  {"/", "error: "},
                  {"/proc", "error: "},
                  {theirs, "belongs to another user"}};
  for (const auto& r : refusals) {
    const std::string got = reply(set_data_dir(cfg_, r.dir.string(), keys_));
    EXPECT_NE(got.find(r.reason), std::string::npos) << r.dir << ": " << got;
    EXPECT_EQ(cfg_.snapshot().data_dir, fs::path(nested));
    EXPECT_EQ(stored().data_dir, nested);
  }
  EXPECT_EQ(test_support::read_file(pictures / "screenshots" / "holiday" / "beach.webp"), "sun");
  const fs::path earlier = home_dir_ / "earlier";
  fs::create_directories(earlier / "screenshots");
  test_support::write_file(earlier / "records.db", "");
  EXPECT_EQ(reply(set_data_dir(cfg_, earlier.string(), keys_)), "null");
  EXPECT_EQ(reply(set_data_dir(cfg_, nested, keys_)), "null");

  // A folder that could not be saved is not switched to either.
  break_settings_file();
  EXPECT_FALSE(set_data_dir(cfg_, (home_dir_ / "other").string(), keys_));
  EXPECT_EQ(cfg_.snapshot().data_dir, fs::path(nested));
  (void)old_dir;
}

// Setters that copy the live folder into the file run all the time (the interval, the pomodoro
// settings): one running between a folder change's save and its switch wrote the old folder back,
// and the next start used it. The file and the live folder must agree after every change.
TEST_F(SettingsCommands, ADataFolderChangeIsNeverUndoneByASetterAlongside) {
  // In memory: the rounds are about locks, not about flushing the file to a disk.
  std::optional<test_support::TempDir> shm;
  {
    test_support::ScopedEnv tmp("TMPDIR", "/dev/shm");
    if (std::filesystem::is_directory("/dev/shm")) shm.emplace();
  }
  test_support::ScopedEnv home("HOME", (shm ? shm->path() : home_dir_.path()).string());
  const fs::path base = shm ? shm->path() : home_dir_.path();
  const std::string a = (base / "a").string(), b = (base / "b").string();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (uint64_t n = 0; !done; ++n) (void)set_interval(cfg_, 1 + n % 7);
  });
  int lost = 0;
  for (int round = 0; round < 1000; ++round) {
    const std::string& want = round % 2 ? a : b;
    ASSERT_EQ(reply(set_data_dir(cfg_, want, keys_)), "null");
    lost += stored().data_dir != want;
  }
  done = true;
  setter.join();
  EXPECT_EQ(lost, 0) << "rounds whose folder the file lost";
  EXPECT_EQ(stored().data_dir, cfg_.snapshot().data_dir.string());
}

TEST_F(SettingsCommands, UserProfileStamps) {
  UserProfile p;
  p.created_at = 42;
  ASSERT_TRUE(save_user_profile(p, system_clock()));
  const UserProfile got = storage::load_user_profile();
  EXPECT_EQ(got.created_at, 42);
  ASSERT_TRUE(got.updated_at);
  EXPECT_GT(*got.updated_at, 42);
  ASSERT_TRUE(save_user_profile(UserProfile{}, system_clock()));
  EXPECT_EQ(storage::load_user_profile().created_at, storage::load_user_profile().updated_at);
}

class LlmSettingsCommands : public SettingsCommands {
 protected:
  std::optional<std::string> key() {
    auto s = keychain::try_load_secrets(keys_.deps);
    return s ? s->llm_api_key : std::nullopt;
  }
  test_support::TestKeychain keys_;
};

TEST_F(LlmSettingsCommands, TheKeyIsNeverAnsweredInClear) {
  EXPECT_EQ(get_llm_settings(keys_.deps),
            R"({"api_url":"","model":"","api_key":"","api_key_set":false,"byok_enabled":false})");
  const std::string secret = "sk-live-0123456789abcdef";
  ASSERT_TRUE(update_byok_settings(keys_.deps, "https://llm.example/v1", "m1", secret));
  const std::string got = get_llm_settings(keys_.deps);
  EXPECT_EQ(got.find("0123456789"), std::string::npos) << got;
  EXPECT_EQ(got, R"({"api_url":"https://llm.example/v1","model":"m1","api_key":")" + mask_secret(secret) +
                     R"(","api_key_set":true,"byok_enabled":true})");
  EXPECT_EQ(mask_secret("short"), "••••••••");
  EXPECT_EQ(mask_secret(secret), "••••••••cdef");
}

TEST_F(LlmSettingsCommands, UpdatesLeaveWhatIsNotGiven) {
  ASSERT_TRUE(update_byok_settings(keys_.deps, "https://a", "m1", "key-1"));
  ASSERT_TRUE(update_byok_settings(keys_.deps, std::nullopt, "m2", std::nullopt));
  EXPECT_EQ(stored().llm, (LlmSettings{"https://a", "m2", true}));
  EXPECT_EQ(key(), "key-1");
  ASSERT_TRUE(update_byok_settings(keys_.deps, std::nullopt, std::nullopt, ""));
  EXPECT_EQ(stored().llm, (LlmSettings{"https://a", "m2", false}));
  EXPECT_EQ(key(), std::nullopt);
}

// The real Secret Service of the test session, with its collection locked: the key cannot be
// written, and the page must hear it rather than "Saved" with the own endpoint silently off.
TEST_F(SettingsCommands, AKeyALockedKeyringRefusesFailsTheSaveAndChangesNothing) {
  if (!test_support::private_secret_service()) GTEST_SKIP() << "no private Secret Service";
  test_support::TestCollection coll;
  if (coll.path().empty()) GTEST_SKIP() << "cannot make a collection without a prompt: " << coll.why();
  keychain::Deps deps;
  deps.store = platform::make_secret_service_store({coll.path()});
  deps.wrap = platform::make_wrap_key_store();
  deps.data_dir = home_dir_ / "data";
  ASSERT_TRUE(update_byok_settings(deps, "https://llm.example/v1", "m1", "sk-first-0123456789"));

  ASSERT_TRUE(coll.lock()) << coll.why();
  const AppSettings before = stored();
  auto r = update_byok_settings(deps, "https://llm.example/v1", "m2", "sk-second-0123456789");
  ASSERT_FALSE(r) << "reported as saved";
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(stored(), before);

  ASSERT_TRUE(coll.unlock()) << coll.why();
  EXPECT_EQ(auth::get_llm_api_key(auth::Context::over(deps)), "sk-first-0123456789");
  EXPECT_EQ(stored().llm, (LlmSettings{"https://llm.example/v1", "m1", true}));
}

TEST_F(LlmSettingsCommands, DisablingClearsTheEndpointAndThenTheKey) {
  ASSERT_TRUE(update_byok_settings(keys_.deps, std::nullopt, std::nullopt, "key-1"));
  break_settings_file();
  EXPECT_FALSE(disable_byok(keys_.deps));
  EXPECT_EQ(key(), "key-1");
  fs::remove(storage::settings_path());
  EXPECT_EQ(reply(disable_byok(keys_.deps)), "null");
  EXPECT_EQ(stored().llm, (LlmSettings{std::nullopt, std::nullopt, false}));
  EXPECT_EQ(key(), std::nullopt);
}

// Answers every request with one canned reply and records the requests.
struct CannedHttp : http::Client {
  Result<http::Response, http::HttpError> send(const http::Request& r, const CancellationToken&) override {
    requests.push_back(r);
    if (!status) return Unexpected<http::HttpError>{http::HttpError{http::ErrorKind::Timeout, "timed out", {}}};
    return http::Response{*status, "application/json", body};
  }
  std::optional<uint16_t> status;
  std::string body;
  std::vector<http::Request> requests;
};

TEST(ValidateLlmKey, AnswersACodeForEveryOutcome) {
  struct Case {
    const char* url;
    const char* key;
    std::optional<uint16_t> status;
    const char* body;
    const char* reply;
  };
  const char* data12 = R"({"data":[1,2,3,4,5,6,7,8,9,10,11,12]})";
  test_support::TestKeychain keys;  // nothing stored
  for (const Case& c : {
           Case{"https://x/v1", "   ", 200, "", R"({"ok":false,"error":"invalid_key","model_count":null})"},
           Case{"  ", "k", 200, "", R"({"ok":false,"error":"url_required","model_count":null})"},
           Case{"https://x/v1", "k", std::nullopt, "", R"({"ok":false,"error":"unreachable","model_count":null})"},
           Case{"https://x/v1", "k", 200, data12, R"({"ok":true,"error":null,"model_count":12})"},
           Case{"https://x/v1", "k", 200, "plain text", R"({"ok":true,"error":null,"model_count":null})"},
           Case{"https://x/v1", "k", 401, "", R"({"ok":false,"error":"invalid_key","model_count":null})"},
           Case{"https://x/v1", "k", 404, "", R"({"ok":false,"error":"endpoint_missing","model_count":null})"},
           Case{"https://x/v1", "k", 403, "", R"({"ok":false,"error":"http_403","model_count":null})"},
           // The key leaves only for an address that may carry it, read as the client reads it.
           Case{"http://llm.example/v1", "k", 200, "", R"({"ok":false,"error":"url_insecure","model_count":null})"},
           Case{"http://127.0.0.1\\@llm.example/v1", "k", 200, "",
                R"({"ok":false,"error":"url_insecure","model_count":null})"},
           Case{"https://me:pw@llm.example/v1", "k", 200, "",
                R"({"ok":false,"error":"url_insecure","model_count":null})"},
           Case{"https://llm example/v1", "k", 200, "", R"({"ok":false,"error":"url_invalid","model_count":null})"},
           // A mask with nothing stored behind it is no key.
           Case{"https://x/v1", "••••••••cdef", 200, "", R"({"ok":false,"error":"invalid_key","model_count":null})"},
       }) {
    CannedHttp net;
    net.status = c.status;
    net.body = c.body;
    EXPECT_EQ(validate_llm_key(keys.deps, c.url, std::string(c.key), {.http = &net}), c.reply) << c.url << " " << c.key;
    if (std::string(c.reply).find("url_") != std::string::npos) {
      EXPECT_TRUE(net.requests.empty()) << c.url;
    }
  }
  for (const char* url : {"https://x/v1/chat/completions", "https://x/v1/chat/completions/", "https://x/v1///"}) {
    CannedHttp net;
    net.status = 200;
    validate_llm_key(keys.deps, url, " sk-1 ", {.http = &net});
    ASSERT_EQ(net.requests.size(), 1u);
    EXPECT_EQ(net.requests[0].url, "https://x/v1/models") << url;
    EXPECT_EQ(net.requests[0].timeout, std::chrono::seconds(8));
    EXPECT_EQ(net.requests[0].headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer sk-1"}}));
  }
}

// The user-info trick against a real server on another loopback address: libcurl would connect
// to 127.0.0.2, past a check that read 127.0.0.1. Nothing may reach it.
TEST(ValidateLlmKey, PlainHttpToAnotherHostNeverSeesTheKey) {
  test_support::FakeBackend elsewhere("127.0.0.2");
  elsewhere.set_fallback("/v1/models", test_support::Answer::json(200, R"({"data":[]})"));
  test_support::TestKeychain keys;
  const std::string tricked = "http://127.0.0.1\\@127.0.0.2:" + std::to_string(elsewhere.port()) + "/v1";
  EXPECT_EQ(validate_llm_key(keys.deps, tricked, std::string("sk-secret")),
            R"({"ok":false,"error":"url_insecure","model_count":null})");
  EXPECT_EQ(validate_llm_key(keys.deps, elsewhere.url() + "/v1", std::string("sk-secret")),
            R"({"ok":false,"error":"url_insecure","model_count":null})");
  EXPECT_TRUE(elsewhere.received().empty());
}

// The form gets the mask, never the key; a mask sent back stands for the stored key.
TEST_F(LlmSettingsCommands, TheMaskSentBackKeepsTheStoredKeyAndTestsIt) {
  const std::string secret = "sk-live-0123456789abcdef";
  ASSERT_TRUE(update_byok_settings(keys_.deps, "https://llm.example/v1", "m1", secret));
  const std::string mask = mask_secret(secret);
  ASSERT_TRUE(update_byok_settings(keys_.deps, "https://llm.example/v1", "m2", mask));
  EXPECT_EQ(key(), secret);
  EXPECT_EQ(stored().llm, (LlmSettings{"https://llm.example/v1", "m2", true}));
  for (const std::optional<std::string>& sent : {std::optional<std::string>(mask), std::optional<std::string>()}) {
    CannedHttp net;
    net.status = 200;
    validate_llm_key(keys_.deps, "https://llm.example/v1", sent, {.http = &net});
    ASSERT_EQ(net.requests.size(), 1u);
    EXPECT_EQ(net.requests[0].headers[0].second, "Bearer " + secret);
  }
}

}  // namespace
