// The daily image against the fake backend on a virtual clock: the request body, the job's polling
// outcomes, recovery and tombstones, the stored file and blob, the read commands, and the
// background loop.
#include "analytics/daily_image/daily_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "analytics/daily_image/auto_loop.h"
#include "analytics/db/activity.h"
#include "analytics/db/analytics_db.h"
#include "analytics/db/hourly.h"
#include "analytics/db/narrative.h"
#include "base/base64.h"
#include "base/logging.h"
#include "commands/analytics_commands.h"
#include "settings/settings_file.h"
#include "support/db_test_support.h"
#include "support/fake_backend.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

namespace daily_image_test {
namespace {

using namespace app_lib;
namespace di = daily_image;
using test_support::Answer;
using Kind = di::BackendError::Kind;

constexpr const char* kDay = "2025-03-05";
constexpr int64_t kNoon = 1741176000;  // 2025-03-05T12:00:00Z
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture-bytes";
const char* const kSubmit = "/llm/daily-image";
const char* const kStatus = "/llm/daily-image/today";

Answer done(const std::string& png = kPng) {
  return Answer::json(200, R"({"status":"done","png_b64":")" + base64_encode(png) + "\"}");
}
Answer status(const std::string& s) { return Answer::json(200, R"({"status":")" + s + "\"}"); }

class DailyImage : public ::testing::Test {
 protected:
  DailyImage() {
    if (!storage::update_settings([&](AppSettings& s) { s.backend_url = backend.url(); }))
      throw std::runtime_error("settings");
    deps.data_dir = home.path() / "data";
    deps.keys = &key_source;
    deps.account.secrets = &keychain.deps;
    deps.account.net.clock = &clock;
    if (!auth::save_tokens("a1", "r1", 7200, deps.account)) throw std::runtime_error("tokens");
  }
  sqlite::Connection db() {
    auto c = analytics_db::open_db(deps.data_dir, key_source);
    if (!c) throw std::runtime_error(c.error().to_string());
    return std::move(*c);
  }
  void summary(const std::string& archetype, const std::string& bullets = R"(["b1","b2"])",
               const std::string& day = kDay) {
    auto c = db();
    ASSERT_TRUE(analytics_db::save_daily_summary(c, day, bullets, archetype, 1, std::string("i"), std::nullopt));
  }
  void anchors(const std::string& day = kDay) {
    auto c = db();
    analytics::hourly::HourlySlot slot;
    slot.date = day;
    slot.hour = 9;
    slot.status = analytics::hourly::SlotStatus::ok;
    for (int rank : {1, 2}) {
      analytics::hourly::HourlyAnchor a;
      a.date = day, a.hour = 9, a.rank = rank;
      a.activity_label = "Label " + std::to_string(rank), a.activity_summary = "Summary";
      a.duration_min = rank == 1 ? 12.5 : 0.1, a.top_app = "Quillpad", a.top_app_category = "writing";
      slot.anchors.push_back(a);
    }
    ASSERT_TRUE(analytics_db::save_hourly_slot(c, slot));
  }
  void ready_day(const std::string& day = kDay) {
    summary(R"({"title":"Keeper","tags":["a",3,"b"],"description":"Calm."})", R"(["b1","b2"])", day);
    anchors(day);
  }
  std::optional<di::local_db::DailyImageRow> row(const std::string& day = kDay) {
    auto c = db();
    return *di::local_db::load_row(c, day);
  }
  std::string error_of(const Result<di::DailyImage, di::GenerateError>& r) {
    return r ? "success: " + r->status : r.error().display();
  }

  test_support::TempDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().string()};
  db_test::TzScope tz{"UTC"};
  db_test::FakeKeys keys;
  sqlite::KeySource key_source = keys.source();
  test_support::TestKeychain keychain;
  test_support::FakeBackend backend;
  VirtualClock clock{VirtualClock::Options{kNoon * 1000, true}};
  di::Deps deps;
};

TEST_F(DailyImage, RequestBodyAndItsLocalErrors) {
  auto built = [&] {
    auto r = di::payload::build(deps, kDay);
    return r ? *r : r.error().to_string();
  };
  EXPECT_EQ(built(), "daily_summary for 2025-03-05 is not computed yet");
  summary("null");
  EXPECT_EQ(built(), "archetype_json is empty");
  summary("{bad");
  EXPECT_EQ(built().rfind("archetype_json invalid: ", 0), 0u);
  summary(R"({"title":"  ","tags":[]})");
  EXPECT_EQ(built(), "archetype.title is empty");
  summary(R"({"title":" Keeper","tags":["a",3,"b"]})", "not a list");
  EXPECT_EQ(built(), "hourly_anchors for 2025-03-05 is empty");
  anchors();
  EXPECT_EQ(built(),
            R"({"date":"2025-03-05","archetype":{"title":" Keeper","tags":["a","b"],"description":""},)"
            R"("bullets":[],"hourly_anchors":[{"hour":9,"activity_label":"Label 1","activity_summary":"Summary",)"
            R"("duration_min":12.5,"top_app":"Quillpad","top_app_category":"writing"},{"hour":9,)"
            R"("activity_label":"Label 2","activity_summary":"Summary","duration_min":0.1,"top_app":"Quillpad",)"
            R"("top_app_category":"writing"}]})");
  EXPECT_EQ(backend.received().size(), 0u);
}

TEST_F(DailyImage, GeneratesPollsAndStoresOnce) {
  deps.backend_url = [this] { return backend.url() + "//"; };
  ready_day();
  backend.script(kSubmit, Answer::json(202, "{}"));
  for (auto a : {Answer::json(404, "{}"), Answer::json(404, "{}"), status("running"), done()})
    backend.script(kStatus, a);
  log::Capture logs;
  auto r = di::generate(deps, kDay);
  ASSERT_TRUE(r) << r.error().display();
  const auto file = deps.data_dir / "daily_images" / "2025-03-05.png";
  EXPECT_EQ(*r, (di::DailyImage{kDay, file.string(), r->generated_at, "ok"}));
  EXPECT_GE(r->generated_at, kNoon + 6);  // three pauses of 2 s
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPng);
  EXPECT_EQ(row()->image_blob, std::vector<uint8_t>(kPng.begin(), kPng.end()));
  const auto sent = backend.received(kSubmit);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer a1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, *di::payload::build(deps, kDay));
  EXPECT_EQ(backend.received(kStatus)[0].query, "date=2025-03-05");
  EXPECT_TRUE(logs.contains(log::Level::info, "[daily_image] 2025-03-05: saved (" + std::to_string(kPng.size()) +
                                                  " bytes, file=yes, blob=yes)"));
  const std::size_t before = backend.received().size();
  auto again = di::generate(deps, kDay);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(backend.received().size(), before);
}

TEST_F(DailyImage, BackendAnswersEndTheJob) {
  ready_day();
  const std::string long_body(500, 'x');
  struct Case {
    const char* name;
    Answer submit;
    std::vector<Answer> statuses;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"200 for 202",
       Answer::json(200, long_body),
       {},
       "backend: unexpected response: status=200, body=" + long_body.substr(0, 400)},
      {"403",
       Answer::json(403, long_body),
       {},
       "backend: unexpected response: status=403, body=" + long_body.substr(0, 400)},
      {"503 not configured",
       Answer::json(503, R"({"detail":{"error":"provider_not_configured"}})"),
       {},
       "backend: provider not configured on backend"},
      {"failed not configured",
       Answer::json(202, "{}"),
       {Answer::json(200, R"({"status":"failed","error_code":"provider_not_configured"})")},
       "backend: provider not configured on backend"},
      {"failed image_failed",
       Answer::json(202, "{}"),
       {Answer::json(200, R"({"status":"failed","error_code":"image_failed","error_message":"boom"})")},
       "backend: provider error: image_failed: boom"},
      {"failed without code", Answer::json(202, "{}"), {status("failed")}, "backend: provider error: unknown: "},
      {"gone",
       Answer::json(202, "{}"),
       {Answer::json(410, "")},
       "backend: unexpected response: status=410, body=job result no longer available"},
      {"done without png",
       Answer::json(202, "{}"),
       {status("done")},
       "backend: unexpected response: status=410, body=job result no longer available"},
      {"bad base64",
       Answer::json(202, "{}"),
       {Answer::json(200, R"({"status":"done","png_b64":"@@@"})")},
       "backend: unexpected response: status=200, body=invalid b64: "},
      {"unknown status",
       Answer::json(202, "{}"),
       {status("queued")},
       "backend: unexpected response: status=200, body=unknown status: queued"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.script(kSubmit, c.submit);
    for (const auto& s : c.statuses) backend.script(kStatus, s);
    auto r = di::generate(deps, kDay);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().substr(0, c.display.size()), c.display);
    EXPECT_FALSE(row());
  }
}

TEST_F(DailyImage, TransientsAndTheTimeOut) {
  ready_day();
  backend.script(kSubmit, Answer::json(202, "{}"));
  for (int i = 0; i < 10; ++i) backend.script(kStatus, Answer::json(200, "not json"));
  backend.script(kStatus, status("pending"));
  for (int i = 0; i < 11; ++i) backend.script(kStatus, Answer::json(200, "not json"));
  log::Capture logs;
  auto r = di::generate(deps, kDay);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().local);
  EXPECT_EQ(r.error().backend.kind, Kind::Network);
  EXPECT_EQ(
      r.error().backend.text.rfind("11 consecutive bad responses while polling; last: invalid status JSON at 200: ", 0),
      0u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[daily_image] 2025-03-05: poll transient (10/10): invalid status JSON",
                            std::string(di::kClientLogTarget)));
  EXPECT_EQ(backend.count(kStatus), 22u);

  // Half an hour by default; a short limit here, as every poll waits for the clock to settle.
  EXPECT_EQ(di::Deps{}.max_wait, std::chrono::seconds(1800));
  deps.max_wait = std::chrono::seconds(30);
  backend.script(kSubmit, Answer::json(202, "{}"));
  backend.set_fallback(kStatus, status("pending"));
  const auto start = clock.now();
  auto timed_out = di::generate(deps, kDay);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().display(), "backend: timeout: no result after 30s");
  EXPECT_GT(clock.now() - start, std::chrono::seconds(30));
  EXPECT_LE(clock.now() - start, std::chrono::seconds(34));
  EXPECT_FALSE(row());
}

TEST_F(DailyImage, AlreadyGeneratedRecoversOrLeavesATombstone) {
  ready_day();
  const Answer conflict = Answer::json(
      409, R"({"detail":{"error":"already_generated_today","generated_at":"2025-03-04T10:00:00Z"}})");
  backend.script(kSubmit, conflict);
  backend.script(kStatus, Answer::json(410, ""));
  auto r = di::generate(deps, kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().backend, (di::BackendError{Kind::AlreadyGeneratedToday, "2025-03-04T10:00:00Z"}));
  auto tomb = row();
  ASSERT_TRUE(tomb);
  EXPECT_EQ(tomb->status, "lost");
  EXPECT_EQ(tomb->generated_at, 1741082400);
  EXPECT_EQ(tomb->image_path, "");
  EXPECT_FALSE(tomb->image_blob);

  // Later: the status endpoint still has nothing; nothing is submitted.
  backend.script(kStatus, Answer::json(404, ""));
  auto later = di::generate(deps, kDay);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "backend: already generated today (at 2025-03-04T10:00:00+00:00)");
  EXPECT_EQ(backend.count(kSubmit), 1u);

  // Once it has the picture, the tombstone becomes the stored picture.
  backend.script(kStatus, done());
  auto recovered = di::generate(deps, kDay);
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_EQ(row()->status, "ok");

  ready_day("2025-03-06");
  backend.script(kSubmit, conflict);
  backend.script(kStatus, done());
  auto direct = di::generate(deps, "2025-03-06");
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(row("2025-03-06")->status, "ok");
}

TEST_F(DailyImage, TimestampsAndErrorMapping) {
  EXPECT_EQ(di::parse_iso_timestamp("2025-03-04T10:00:00Z"), 1741082400);
  EXPECT_EQ(di::parse_iso_timestamp("2025-03-04T12:00:00+02:00"), 1741082400);
  EXPECT_EQ(di::parse_iso_timestamp("2025-03-04T10:00:00.250"), 1741082400);
  EXPECT_FALSE(di::parse_iso_timestamp("2025-02-30T10:00:00Z"));
  EXPECT_FALSE(di::parse_iso_timestamp("yesterday"));
  EXPECT_EQ(di::rfc3339_utc(1741082400), "2025-03-04T10:00:00+00:00");
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "\u00e9";
  EXPECT_EQ(di::client::map_error(401, accents).text, accents.substr(0, 400));  // 200 characters, 400 bytes
  EXPECT_EQ(di::client::map_error(409, R"({"detail":{"error":"already_generated_today"}})"),
            (di::BackendError{Kind::AlreadyGeneratedToday, ""}));
  EXPECT_EQ(di::client::map_error(409, R"({"detail":"x"})").kind, Kind::Unexpected);
  EXPECT_EQ(di::client::map_error(502, "bad gateway").display(), "provider error: bad gateway");
  EXPECT_EQ(di::client::map_error(503, "{}").display(), "unexpected response: status=503, body={}");
}

TEST_F(DailyImage, BlobOnlyAndVanishedFiles) {
  std::filesystem::create_directories(deps.data_dir);
  std::ofstream(deps.data_dir / "daily_images") << "a file where the folder goes";
  log::Capture logs;
  auto r = di::persist_image(deps, kDay, std::vector<uint8_t>(kPng.begin(), kPng.end()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->image_path, "");
  EXPECT_TRUE(logs.contains(log::Level::warn, "falling back to blob-only"));
  EXPECT_EQ(*di::get_local(deps, kDay).value(), *r);
  namespace ac = analytics::commands;
  EXPECT_EQ(ac::daily_image_read_png(deps, kDay).value(), "\"" + base64_encode(kPng) + "\"");

  auto c = db();
  db_test::exec_or_throw(c,
                         "INSERT INTO daily_images (date, image_path, generated_at, status, image_blob) "
                         "VALUES ('2025-03-07', '/nowhere/2025-03-07.png', 1, 'ok', NULL)");
  EXPECT_FALSE(di::get_local(deps, "2025-03-07").value());
  EXPECT_FALSE(di::read_blob(deps, "2025-03-07").value());
  EXPECT_EQ(ac::daily_image_get(deps, "2025-03-07").value(), "null");
}

// The picture is written into its row in place: a first picture, a larger and a smaller one each
// read back exactly, and a save that fails keeps the stored picture whole.
TEST_F(DailyImage, StoredPicturesReadBackWholeAndAFailedSaveKeepsThePrevious) {
  std::mt19937 rng(5);
  auto picture = [&](std::size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  std::vector<uint8_t> last;
  for (std::size_t n : {300'000u, 1'000'000u, 5u}) {
    last = picture(n);
    auto r = di::persist_image(deps, kDay, last);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(di::read_blob(deps, kDay).value(), last) << n;
    EXPECT_EQ(di::get_local(deps, kDay).value(), *r);
  }
  {
    auto c = db();
    db_test::exec_or_throw(c,
                           "CREATE TRIGGER no_update BEFORE UPDATE ON daily_images "
                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }
  auto failed = di::persist_image(deps, kDay, picture(200'000));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().local);
  EXPECT_NE(failed.error().message.find("injected failure"), std::string::npos);
  EXPECT_EQ(di::read_blob(deps, kDay).value(), last);
}

TEST_F(DailyImage, ReadCommandsAndUnsafeDays) {
  namespace ac = analytics::commands;
  namespace fs = std::filesystem;
  const auto b64 = [](const std::string& s) { return "\"" + base64_encode(s) + "\""; };
  auto text = [](const Res<std::string>& r) { return r ? *r : r.error().to_string(); };
  fs::create_directories(deps.data_dir / "daily_images");
  std::ofstream(home.path() / "secret.png") << "outside";
  fs::create_symlink(home.path() / "secret.png", deps.data_dir / "daily_images" / "2025-03-08.png");
  std::ofstream(deps.data_dir / "daily_images" / "2025-03-09.png") << "file bytes";
  auto c = db();
  db_test::exec_or_throw(c,
                         "INSERT INTO daily_images (date, image_path, generated_at, status, image_blob) VALUES "
                         "('2025-03-05', '', 1, 'lost', NULL),"
                         "('2025-03-06', '" +
                             (deps.data_dir / "daily_images" / "gone.png").string() +
                             "', 1, 'ok', x'626c6f62'),"
                             "('2025-03-07', '', 1, 'ok', x'626c6f62'),"
                             "('2025-03-08', '" +
                             (deps.data_dir / "daily_images" / "2025-03-08.png").string() +
                             "', 1, 'ok', x'626c6f62'),"
                             "('2025-03-09', '" +
                             (deps.data_dir / "daily_images" / "2025-03-09.png").string() +
                             "', 1, 'ok', x'626c6f62'),"
                             "('2025-03-10', '" +
                             (deps.data_dir / "daily_images" / ".." / ".." / "secret.png").string() +
                             "', 1, 'ok', x'626c6f62'),"
                             "('2025/01/01', '" +
                             (home.path() / "secret.png").string() +
                             "', 1, 'ok', x'626c6f62'),"
                             "('../x', '', 1, 'ok', x'626c6f62')");
  log::Capture logs;
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-01")), "no image for date");
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-05")), "no image for date");
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-06")), b64("blob"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[daily_image] 2025-03-06: file read failed (", std::string("app_lib")));
  logs.clear();
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-07")), b64("blob"));
  EXPECT_FALSE(logs.contains(log::Level::warn, "file read failed"));
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-08")), b64("blob"));  // the link leads out: not followed
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-09")), b64("file bytes"));
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025-03-10")), b64("blob"));
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "2025/01/01")), "no image for date");
  EXPECT_EQ(text(ac::daily_image_read_png(deps, "../x")), "no image for date");
  EXPECT_EQ(text(ac::daily_image_get(deps, "2025/01/01")), "null");
  EXPECT_EQ(text(ac::daily_image_get(deps, "2025-03-05")),
            R"({"date":"2025-03-05","image_path":"","generated_at":1,"status":"lost"})");
  EXPECT_FALSE(di::read_blob(deps, "../x").value());

  auto bad = di::generate(deps, "../x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().local);
  auto stored = di::persist_image(deps, "../../x", {1, 2});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().local);
  EXPECT_FALSE(fs::exists(deps.data_dir / "x.png"));
  EXPECT_FALSE(fs::exists(home.path() / "x.png"));
  EXPECT_EQ(backend.received().size(), 0u);
}

TEST_F(DailyImage, ARefusedRenewedTokenEndsAfterOneRefresh) {
  ready_day();
  backend.script(kSubmit, Answer::json(202, "{}"));
  backend.set_fallback(kStatus, Answer::json(401, R"({"detail":"expired"})"));
  backend.set_fallback("/auth/refresh",
                       Answer::json(200, R"({"access_token":"a2","refresh_token":"r2","expires_in":3600})"));
  auto r = di::generate(deps, kDay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().backend.kind, Kind::NotAuthenticated);
  EXPECT_EQ(backend.count("/auth/refresh"), 1u);
  const auto polls = backend.received(kStatus);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer a1");
  EXPECT_EQ(polls[1].header("Authorization"), "Bearer a2");
}

TEST_F(DailyImage, QuittingEndsPollingAtOnceWithoutARow) {
  ready_day();
  backend.script(kSubmit, Answer::json(202, "{}"));
  backend.set_fallback(kStatus, status("pending"));
  CancellationToken quit;
  deps.account.net.cancel = quit;
  std::atomic<bool> cancelled{false};
  std::thread job([&] {
    try {
      (void)di::generate(deps, kDay);
    } catch (const TaskCancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(backend.wait_for(kStatus, 3));
  quit.cancel();
  job.join();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(row());
}

// ---- the background loop ----

class DailyImageLoop : public DailyImage {
 protected:
  void tracked(int64_t minutes, const std::string& day = kDay) {
    auto c = db();
    analytics::types::DailyMetrics m;
    m.date = day;
    m.total_sec = minutes * 60 + 59;
    ASSERT_TRUE(analytics_db::save_daily_metrics(c, day, m, {}, 1));
  }
  bool triggers(const std::string& day = kDay) { return di::autoloop::should_trigger(deps, day).value(); }
  // Runs the loop until the virtual clock has passed `secs`.
  void run_for(int64_t secs, di::autoloop::LoopDeps ld) {
    CancellationToken stop;
    std::thread loop([&] { di::autoloop::run_loop(ld, stop); });
    const auto start = clock.now();
    while (clock.now() - start < std::chrono::seconds(secs)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.cancel();
    loop.join();
  }
  di::autoloop::LoopDeps loop_deps(int64_t delay) {
    di::autoloop::LoopDeps ld;
    ld.base = deps;
    ld.data_dir = [this] { return deps.data_dir; };
    ld.random_delay = [delay] { return delay; };
    return ld;
  }
};

TEST_F(DailyImageLoop, WhichDaysQualify) {
  tracked(239);
  summary(R"({"title":"Keeper"})");
  EXPECT_FALSE(triggers());
  tracked(240);
  EXPECT_TRUE(triggers());
  summary("null");
  EXPECT_FALSE(triggers());
  summary("");
  EXPECT_FALSE(triggers());
  summary(R"({"title":" "})");
  EXPECT_TRUE(triggers());
  di::write_tombstone(deps, kDay, 1);
  EXPECT_FALSE(triggers());
}

TEST_F(DailyImageLoop, ABlankTitleIsTriedOnceAndTheSettingsFolderIsUsed) {
  // The loop takes the settings' data folder when it is set.
  ASSERT_TRUE(storage::update_settings([&](AppSettings& s) { s.data_dir = deps.data_dir.string(); }));
  tracked(300);
  summary(R"({"title":"  "})");
  anchors();
  auto ld = loop_deps(120);
  ld.data_dir = nullptr;
  log::Capture logs;
  run_for(4 * 900, ld);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[daily_image:auto] loop started (interval=900s, jitter_max=3600s, min_hours=4)"));
  EXPECT_EQ(logs.find(log::Level::info, "[daily_image:auto] 2025-03-05: conditions met, scheduling in 120s").size(),
            1u);
  EXPECT_EQ(
      logs.find(log::Level::warn, "[daily_image:auto] 2025-03-05: generation failed: local: archetype.title is empty")
          .size(),
      1u);
  EXPECT_EQ(backend.received().size(), 0u);
}

TEST_F(DailyImageLoop, ADelayPastMidnightChecksTheNewDayAtOnce) {
  clock.advance(std::chrono::seconds(11 * 3600 + 50 * 60));  // 23:50
  ASSERT_TRUE(auth::save_tokens("a1", "r1", 7200, deps.account));
  ready_day();
  tracked(300);
  backend.set_fallback(kSubmit, Answer::json(202, "{}"));
  backend.set_fallback(kStatus, done());
  log::Capture logs;
  run_for(1300, loop_deps(1200));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[daily_image:auto] date changed during jitter (2025-03-05 \u2192 2025-03-06), skip"));
  EXPECT_EQ(backend.count(kSubmit), 0u);

  // On the new day, a qualified day is generated after its delay.
  ready_day("2025-03-06");
  tracked(300, "2025-03-06");
  logs.clear();
  run_for(200, loop_deps(60));
  EXPECT_TRUE(logs.contains(log::Level::info, "[daily_image:auto] 2025-03-06: generated \u2192 "));
  EXPECT_EQ(row("2025-03-06")->status, "ok");
}

}  // namespace
}  // namespace daily_image_test
