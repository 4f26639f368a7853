#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/logging.h"
#include "platform/fake/window_system_fake.h"
#include "support/test_support.h"
#include "capture/frame_hash.h"
#include "capture/worker.h"

using namespace app_lib;
using namespace app_lib::worker;
using namespace std::chrono_literals;
using platform::FakeWindowSystem;
using platform::PixelBuffer;

namespace {

PixelBuffer stripes(uint32_t w, uint32_t h, int seed) {
  PixelBuffer b{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v = uint8_t(((x / 23 + y / 17) * 37 + seed * 101) % 256);
      for (int k = 0; k < 3; ++k) b.rgba[(size_t(y) * w + x) * 4 + k] = v;
    }
  return b;
}

OcrJob whole_frame(std::filesystem::path shot, std::string app, std::string title, std::string datetime,
                   int64_t ts, uint64_t hash, bool recording, bool surface) {
  OcrJob j;
  j.screenshot_path = std::move(shot);
  j.app = std::move(app);
  j.window_title = std::move(title);
  j.datetime = std::move(datetime);
  j.timestamp = ts;
  j.screen_hash = hash;
  j.recording = recording;
  j.surface = surface;
  return j;
}

struct Recorded {
  std::mutex mu;
  std::vector<std::tuple<int64_t, std::string, std::string, std::string, uint64_t>> heartbeats;
  std::vector<OcrRecord> keyframes;
  std::vector<std::string> keyboard_dates;
  std::vector<std::string> surface_texts;
  std::vector<std::string> nudged;
  int cleanups = 0;
};

class WorkerTest : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  std::shared_ptr<FakeWindowSystem> ws = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  WorkerDeps deps;

  void SetUp() override {
    ws = std::make_shared<FakeWindowSystem>();
    rec = std::make_shared<Recorded>();
    deps = WorkerDeps{};
    FakeWindowSystem::Window w;
    w.info.id = 7;
    w.info.pid = 4242;
    w.info.minimized = false;
    w.info.focused = true;
    w.info.x = 0;
    w.info.y = 0;
    w.info.width = 320;
    w.info.height = 200;
    w.info.z = 1;
    w.info.app_name = "Firefox";
    w.info.title = "Docs";
    w.wm_class = "Firefox";
    w.pixels = stripes(320, 200, 1);
    ws->windows.push_back(w);
    ws->active = 7;
    ws->monitors = {{"m", 0, 0, 320, 200, true}};
    ws->screen = stripes(320, 200, 5);

    WorkerConfig cfg;
    cfg.data_dir = tmp / "data";
    cfg.recording = true;
    cfg.interval_secs = 5;
    deps.config = std::make_shared<SharedWorkerConfig>(cfg);
    deps.ocrtool = std::make_shared<SharedToolPath>();
    deps.processes = platform::posix_process_launcher();
    deps.ocrtool->path = tool("printf -- '--- Timing ---\\nInference:     12 ms\\n\\n--- Result (1 blocks) ---\\n"
                              "[0] (1,2)-(30,40) secret words\\n\\n--- Full text ---\\nsecret words\\n'");
    deps.ws = ws;
    deps.names = std::make_shared<active_window::AppNames>();
    deps.names->set_entries({});
    auto r = rec;
    deps.hooks.insert_heartbeat = [r](const std::filesystem::path&, int64_t ts, const std::string& dt,
                                      const std::string& app, const std::string& title, uint64_t h) -> Res<void> {
      std::lock_guard lk(r->mu);
      r->heartbeats.emplace_back(ts, dt, app, title, h);
      return {};
    };
    deps.hooks.insert_keyframe = [r](const std::filesystem::path&, const OcrRecord& o) -> Res<void> {
      std::lock_guard lk(r->mu);
      r->keyframes.push_back(o);
      return {};
    };
    deps.hooks.keystroke_snapshot = [](float interval) { return std::optional<KeystrokeSample>({1000, 3, interval}); };
    deps.hooks.insert_keyboard_window = [r](const std::filesystem::path&, const std::string& date,
                                            const KeystrokeSample&) -> Res<void> {
      std::lock_guard lk(r->mu);
      r->keyboard_dates.push_back(date);
      return {};
    };
    deps.hooks.notify_ocr_ready = [r](const std::string&, const std::string&, const std::string& text, int64_t) {
      std::lock_guard lk(r->mu);
      r->surface_texts.push_back(text);
    };
    deps.hooks.nudge_step = [r](const active_window::FrontmostApp& app, const std::filesystem::path&) {
      std::lock_guard lk(r->mu);
      r->nudged.push_back(app.name);
    };
  }

  std::filesystem::path tool(const std::string& body) {
    static int n = 0;
    auto p = tmp / ("tool" + std::to_string(n++));
    test_support::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0700);
    return p;
  }
  void set(std::function<void(WorkerConfig&)> f) { deps.config->update(f); }
};

}  // namespace

TEST_F(WorkerTest, PausesAndFilterDecideWhetherPixelsAreRead) {
  using K = AppIdentifier::Kind;
  struct Case {
    const char* name;
    std::function<void(WorkerConfig&, FakeWindowSystem&)> setup;
    Clock::Duration pause;
    bool captured;
  };
  std::vector<Case> cases = {
      {"both switches off", [](auto& c, auto&) { c.recording = false; }, 1s, false},
      {"display asleep", [](auto&, auto& w) { w.asleep = true; }, 5s, false},
      {"interval 0 is 1 s", [](auto& c, auto&) { c.interval_secs = 0; }, 1s, true},
      {"huge interval stays positive", [](auto& c, auto&) { c.interval_secs = UINT64_MAX; }, 86400s * 365, true},
      {"surface only", [](auto& c, auto&) { c.recording = false; c.surface_enabled = true; }, 1500ms, true},
      {"our own window", [](auto&, auto& w) { w.windows[0].info.pid = uint32_t(getpid()); }, 5s, false},
      {"nothing focused", [](auto&, auto& w) { w.active.reset(); }, 5s, false},
      {"blocked class", [](auto& c, auto&) { c.blocked_apps = {{K::WmClass, "Firefox"}}; }, 5s, false},
      {"blocked other kind", [](auto& c, auto&) { c.blocked_apps = {{K::ExecutableName, "Firefox"}}; }, 5s, true},
      {"blocked other case", [](auto& c, auto&) { c.blocked_apps = {{K::WmClass, "firefox"}}; }, 5s, true},
      {"allow list empty", [](auto& c, auto&) { c.privacy_mode = PrivacyMode::Whitelist; }, 5s, false},
      {"allow list match",
       [](auto& c, auto&) {
         c.privacy_mode = PrivacyMode::Whitelist;
         c.allowed_apps = {{K::WmClass, "Firefox"}};
       },
       5s, true},
      {"allow list, unnamed app",
       [](auto& c, auto& w) {
         c.privacy_mode = PrivacyMode::Whitelist;
         c.allowed_apps = {{K::WmClass, "Firefox"}};
         w.windows[0].wm_class.reset();
       },
       5s, false},
      {"block list, unnamed app",
       [](auto& c, auto& w) {
         c.blocked_apps = {{K::WmClass, "Firefox"}};
         w.windows[0].wm_class.reset();
       },
       5s, true},
  };
  for (auto& c : cases) {
    SetUp();
    ws->capture_calls = 0;
    set([&](WorkerConfig& cfg) { c.setup(cfg, *ws); });
    auto q = std::make_shared<OcrQueue>(16);
    CaptureLoop loop(deps, q);
    EXPECT_EQ(loop.tick(CancellationToken::none()), c.pause) << c.name;
    EXPECT_EQ(ws->capture_calls > 0, c.captured) << c.name;
    EXPECT_EQ(q->size(), c.captured ? 1u : 0u) << c.name;
    EXPECT_EQ(!rec->nudged.empty(), c.captured) << c.name;
  }
}

TEST_F(WorkerTest, ChangedFramesQueuedUnchangedLeaveHeartbeats) {
  std::filesystem::create_directories(tmp / "data" / "screenshots");
  ::chmod((tmp / "data" / "screenshots").c_str(), 0755);  // left open by an older version
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  loop.tick(CancellationToken::none());
  ASSERT_EQ(q->size(), 1u);
  auto job = *q->try_recv();
  EXPECT_EQ(job.app, "Firefox");
  EXPECT_EQ(job.window_title, "Docs");
  EXPECT_TRUE(job.recording);
  EXPECT_FALSE(job.surface);
  EXPECT_EQ(job.screen_hash, loop.last_hash());
  EXPECT_EQ(job.datetime.size(), 19u);
  EXPECT_TRUE(job.screenshot_path.string().starts_with((tmp / "data" / "screenshots" / job.datetime.substr(0, 10)).string()));
  struct stat st;
  ASSERT_EQ(stat(job.screenshot_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((tmp / "data" / "screenshots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Same screen: a heartbeat while recording, nothing with only the surface on.
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 0u);
  ASSERT_EQ(rec->heartbeats.size(), 1u);
  EXPECT_EQ(std::get<2>(rec->heartbeats[0]), "Firefox");
  EXPECT_EQ(std::get<4>(rec->heartbeats[0]), job.screen_hash);
  set([](WorkerConfig& c) { c.recording = false; c.surface_enabled = true; });
  loop.tick(CancellationToken::none());
  EXPECT_EQ(rec->heartbeats.size(), 1u);

  // A new screen is a new job, carrying this tick's switches.
  ws->windows[0].pixels = stripes(320, 200, 2);
  loop.tick(CancellationToken::none());
  ASSERT_EQ(q->size(), 1u);
  auto job2 = *q->try_recv();
  EXPECT_FALSE(job2.recording);
  EXPECT_TRUE(job2.surface);
}

TEST_F(WorkerTest, FailedSaveKeepsTheHashAndWaits) {
  test_support::write_file(tmp / "data", "a file where the data folder should be");
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  log::Capture logs;
  EXPECT_EQ(loop.tick(CancellationToken::none()), 5s);
  EXPECT_EQ(loop.last_hash(), 0u);
  EXPECT_EQ(q->size(), 0u);
  EXPECT_TRUE(logs.contains(log::Level::error, "Failed to save screenshot"));
  std::filesystem::remove(tmp / "data");
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 1u);  // the same screen is still new
}

TEST_F(WorkerTest, MissingPidWarnedOnceAndWindowCaptureFallsBack) {
  ws->windows[0].info.pid.reset();
  ws->windows[0].pixels.reset();  // the window cannot be read: the primary monitor is taken
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  log::Capture logs;
  loop.tick(CancellationToken::none());
  ws->screen = stripes(320, 200, 9);
  loop.tick(CancellationToken::none());
  EXPECT_EQ(logs.find(log::Level::warn, "Active app PID unavailable").size(), 1u);
  EXPECT_EQ(q->size(), 2u);  // both from the monitor under the focused window
  // Nothing at all to capture: an error line and no job.
  ws->screen.reset();
  loop.tick(CancellationToken::none());
  EXPECT_EQ(logs.find(log::Level::warn, "Per-window capture failed (monitor capture failed)").size(), 1u);
  EXPECT_TRUE(logs.contains(log::Level::error, "Screenshot error: monitor capture failed"));
  EXPECT_EQ(q->size(), 2u);
}

TEST_F(WorkerTest, ConsumerStoresNotifiesAndDeletes) {
  auto shot = tmp / "shot.webp";
  struct Case {
    bool recording, surface, tool_ok;
    size_t records, keyboard, surface_msgs;
  };
  Case cases[] = {{true, true, true, 1, 1, 1}, {false, true, true, 0, 0, 1}, {true, false, false, 0, 0, 0}};
  for (auto& c : cases) {
    SetUp();
    if (!c.tool_ok) deps.ocrtool->path = tool("echo broken >&2; exit 3");
    test_support::write_file(shot, "image");
    log::Capture logs;
    OcrConsumer consumer(deps);
    consumer.handle(whole_frame(shot, "Firefox", "Docs", "2026-03-04T05:06:07", 1772600767, 99, c.recording, c.surface));
    EXPECT_FALSE(std::filesystem::exists(shot));
    ASSERT_EQ(rec->keyframes.size(), c.records);
    EXPECT_EQ(rec->keyboard_dates.size(), c.keyboard);
    EXPECT_EQ(rec->surface_texts.size(), c.surface_msgs);
    if (c.records) {
      const auto& r = rec->keyframes[0];
      EXPECT_EQ(r.screenshot_path, "");
      EXPECT_EQ(r.ocr_text, "secret words");
      EXPECT_EQ(r.ocr_blocks, (std::vector<OcrBlock>{{"secret words", {1, 2, 30, 40}}}));
      EXPECT_EQ(r.screen_hash, 99u);
      EXPECT_EQ(rec->keyboard_dates[0], "2026-03-04");
      EXPECT_EQ(rec->surface_texts[0], r.ocr_text);
      auto saved = logs.find(log::Level::info, "Saved: [2026-03-04T05:06:07] Firefox");
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(saved[0].message.find("secret"), std::string::npos) << saved[0].message;
      EXPECT_NE(saved[0].message.find("12 chars"), std::string::npos) << saved[0].message;
    }
    if (!c.tool_ok) {
      EXPECT_TRUE(logs.contains(log::Level::error, "OCR failed: Vision OCR failed: broken"));
    }
  }
}

TEST_F(WorkerTest, OneCleanupAtATimeAfterTwoHours) {
  VirtualClock clock;
  deps.clock = &clock;
  std::atomic<bool> running{false};
  deps.cleanup_running = &running;
  int started = 0;
  deps.hooks.start_storage_cleanup = [&](const std::filesystem::path&, uint64_t, std::atomic<bool>&) { ++started; };
  OcrConsumer consumer(deps);
  auto job = [&] {
    auto shot = tmp / "s.webp";
    test_support::write_file(shot, "x");
    consumer.handle(whole_frame(shot, "A", "", "2026-01-01T00:00:00", 1, 1, true, false));
  };
  job();
  EXPECT_EQ(started, 0);
  clock.advance(7200s);
  job();
  job();  // still running: no second job
  EXPECT_EQ(started, 1);
  running = false;
  job();  // less than two hours since the last start
  EXPECT_EQ(started, 1);
  clock.advance(7200s);
  job();
  EXPECT_EQ(started, 2);
}

TEST_F(WorkerTest, RunStoresUntilCancelledAndDrainsTheQueue) {
  set([](WorkerConfig& c) { c.interval_secs = 1; });
  // Left by an earlier run that ended abruptly: swept before the first tick.
  const auto leftover = tmp / "data" / "screenshots" / "2020-01-01" / "10-00-00.webp";
  std::filesystem::create_directories(leftover.parent_path());
  test_support::write_file(leftover, "old");
  CancellationToken token;
  std::thread t([&] { run_worker(deps, token); });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lk(rec->mu);
      if (!rec->keyframes.empty()) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  token.cancel();
  t.join();
  std::lock_guard lk(rec->mu);
  ASSERT_EQ(rec->keyframes.size(), 1u);
  EXPECT_EQ(rec->keyframes[0].app, "Firefox");
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "data" / "screenshots" / rec->keyframes[0].datetime.substr(0, 10)));
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST(ChangeRules, TheHashNeedsTwoChangedBits) {
  struct Case {
    uint64_t last, now;
    bool changed;
  };
  const Case cases[] = {
      {0, 0, false},
      {0, 1, false},
      {0xffff, 0xffff ^ (1ull << 63), false},
      {0, 3, true},
      {0, (1ull << 63) | 1, true},
      {0x1234, ~0x1234ull, true},
  };
  for (auto& c : cases) EXPECT_EQ(frame_changed(c.last, c.now), c.changed) << c.last << " " << c.now;
}

namespace {

void paint(PixelBuffer& b, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t v) {
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x)
      for (int k = 0; k < 3; ++k) b.rgba[(size_t(y) * b.width + x) * 4 + k] = v;
}

// A background falling steadily from left to right: neighbouring cells of the hash's thumbnail
// differ enough that text-sized changes leave its bits alone, as on a real screen.
PixelBuffer page(uint32_t w, uint32_t h) {
  PixelBuffer b{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) b.rgba[(size_t(y) * w + x) * 4 + k] = uint8_t(240 - 225 * x / w);
  return b;
}

// A line of text as far as the tiles and the hash care: thin dark strokes, 8 pixels high.
void text_line(PixelBuffer& b, uint32_t x0, uint32_t y0, uint32_t len) {
  for (uint32_t x = x0; x < x0 + len; x += 4) paint(b, x, y0, 2, 8, 0);
}

}  // namespace

TEST_F(WorkerTest, SmallSpotsAreIgnoredUntilTheyAddUp) {
  ws->windows[0].info.width = 1280;
  ws->windows[0].info.height = 800;
  ws->windows[0].pixels = page(1280, 800);
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  loop.tick(CancellationToken::none());
  ASSERT_EQ(q->size(), 1u);
  ASSERT_TRUE(q->try_recv());
  const uint64_t kept = loop.last_hash();
  // A cursor-sized spot: unchanged, a heartbeat, and the kept frame stays the reference.
  paint(*ws->windows[0].pixels, 40, 40, 10, 10, 0);
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 0u);
  EXPECT_EQ(rec->heartbeats.size(), 1u);
  EXPECT_EQ(loop.last_hash(), kept);
  // Another spot beside it is small against the previous tick, but the two together against the
  // kept frame are a change: slow changes add up.
  paint(*ws->windows[0].pixels, 60, 40, 10, 10, 0);
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 1u);
}

TEST_F(WorkerTest, NewLineOfTextIsRecognisedAsABand) {
  // A screen of text lines; one more line appears: the hash hardly moves, the tiles see it.
  auto before = page(1280, 800);
  for (uint32_t y = 20; y < 200; y += 20) text_line(before, 10, y, 400);
  auto after = before;
  text_line(after, 10, 300, 300);
  ws->windows[0].info.width = 1280;
  ws->windows[0].info.height = 800;
  ws->windows[0].pixels = before;
  screenshot::Frame fb{1280, 800, before.rgba}, fa{1280, 800, after.rgba};
  EXPECT_LE(__builtin_popcountll(hash::dhash(fb) ^ hash::dhash(fa)), 1);

  // The tool reads the whole frame as two lines, a band crop as one new line near its top.
  deps.ocrtool->path = tool(
      "case \"$1\" in *-0.webp) printf -- '--- Result (1 blocks) ---\\n[0] (10,22)-(300,34) fresh words\\n';;"
      " *) printf -- '--- Result (2 blocks) ---\\n[0] (10,20)-(400,30) first line\\n"
      "[1] (10,180)-(400,190) last line\\n';; esac");
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q, need_whole);
  OcrConsumer consumer(deps, need_whole);
  loop.tick(CancellationToken::none());
  auto whole = q->try_recv();
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->bands.empty());
  consumer.handle(*whole);

  ws->windows[0].pixels = after;
  loop.tick(CancellationToken::none());
  auto band_job = q->try_recv();
  ASSERT_TRUE(band_job) << "a new line of text must count as a change";
  ASSERT_EQ(band_job->bands.size(), 1u);
  EXPECT_TRUE(band_job->screenshot_path.empty());
  const OcrBand& b = band_job->bands[0];
  EXPECT_LE(b.core_top, 300);
  EXPECT_GE(b.core_bottom, 308);
  EXPECT_EQ(b.top, b.core_top - kBandMargin);
  consumer.handle(*band_job);
  EXPECT_FALSE(std::filesystem::exists(b.path));

  ASSERT_EQ(rec->keyframes.size(), 2u);
  const OcrRecord& merged = rec->keyframes[1];
  EXPECT_EQ(merged.ocr_text, "first line last line fresh words");
  ASSERT_EQ(merged.ocr_blocks.size(), 3u);
  // The band's coordinates are the frame's.
  EXPECT_EQ(merged.ocr_blocks[2].bbox, (std::array<int32_t, 4>{10, 22 + b.top, 300, 34 + b.top}));

  // After a failed recognition the next change is read whole again.
  deps.ocrtool->path = tool("exit 3");
  OcrConsumer failing(deps, need_whole);
  text_line(*ws->windows[0].pixels, 10, 340, 300);
  loop.tick(CancellationToken::none());
  auto failed_job = q->try_recv();
  ASSERT_TRUE(failed_job);
  failing.handle(*failed_job);
  EXPECT_TRUE(need_whole->load());
  text_line(*ws->windows[0].pixels, 10, 370, 300);
  loop.tick(CancellationToken::none());
  auto next = q->try_recv();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->bands.empty());
  EXPECT_FALSE(next->screenshot_path.empty());
}

TEST(PlanBands, JoinsNearRowsAndFallsBackToTheWholeFrame) {
  auto rows = [](std::initializer_list<int> set, size_t n) {
    std::vector<bool> r(n, false);
    for (int i : set) r[size_t(i)] = true;
    return r;
  };
  using B = std::vector<RowBand>;
  auto eq = [](const B& a, const B& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].top != b[i].top || a[i].bottom != b[i].bottom) return false;
    return true;
  };
  // 1080 rows = 68 tile rows (the last one 8 pixels high).
  EXPECT_TRUE(eq(plan_bands(rows({10}, 68), 1080), B{{160, 176}}));
  EXPECT_TRUE(eq(plan_bands(rows({10, 12}, 68), 1080), B{{160, 208}}));       // a gap under 48 px
  EXPECT_TRUE(eq(plan_bands(rows({10, 30}, 68), 1080), (B{{160, 176}, {480, 496}})));
  EXPECT_TRUE(eq(plan_bands(rows({67}, 68), 1080), B{{1072, 1080}}));
  EXPECT_TRUE(plan_bands(rows({}, 68), 1080).empty());
  // More than half the frame: whole.
  std::vector<bool> most(68, true);
  most[0] = false;
  EXPECT_TRUE(plan_bands(most, 1080).empty());
  // Many scattered rows: one band from the first to the last, when that is small enough.
  EXPECT_TRUE(eq(plan_bands(rows({2, 6, 10, 14, 18}, 68), 1080), B{{32, 304}}));
}

TEST_F(WorkerTest, LostDisplayWaitsAndResumes) {
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  log::Capture logs;
  ws->connected = false;
  EXPECT_EQ(loop.tick(CancellationToken::none()), 5s);
  EXPECT_EQ(loop.tick(CancellationToken::none()), 5s);
  EXPECT_EQ(ws->capture_calls, 0);
  EXPECT_EQ(logs.find(log::Level::warn, "Display unavailable").size(), 1u);
  ws->connected = true;
  EXPECT_EQ(loop.tick(CancellationToken::none()), 5s);
  EXPECT_EQ(q->size(), 1u);
  EXPECT_TRUE(logs.contains(log::Level::info, "Display connection restored"));
}
