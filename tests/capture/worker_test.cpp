#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/logging.h"
#include "platform/fake/window_system_fake.h"
#include "support/rendered_screens.h"
#include "support/synthetic_text.h"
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

OcrJob whole_frame(std::filesystem::path shot, std::string app, std::string title, std::string datetime, int64_t ts,
                   uint64_t hash, bool recording, bool surface) {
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

// Reads every image the same way, or as `answer` says; counts what it was shown.
struct FakeRecogniser : ocr_bridge::Recogniser {
  std::mutex mu;
  std::function<Result<ocr_bridge::OcrOutput, Error>(const ocr_bridge::OcrImage&)> answer;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // width x height of pixel images
  std::vector<std::filesystem::path> files;
  Result<ocr_bridge::OcrOutput, Error> recognise(const ocr_bridge::OcrImage& image) override {
    {
      std::lock_guard lk(mu);
      if (image.pixels)
        sizes.emplace_back(image.pixels->width, image.pixels->height);
      else
        files.push_back(image.file);
    }
    if (answer) return answer(image);
    return ocr_bridge::parse_ocr_output(
        "--- Timing ---\nInference:     12 ms\n\n--- Result (1 blocks) ---\n"
        "[0] (1,2)-(30,40) secret words\n\n--- Full text ---\nsecret words\n");
  }
};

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
  std::shared_ptr<FakeRecogniser> ocr = std::make_shared<FakeRecogniser>();
  WorkerDeps deps;

  void SetUp() override {
    ws = std::make_shared<FakeWindowSystem>();
    rec = std::make_shared<Recorded>();
    ocr = std::make_shared<FakeRecogniser>();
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
    // The loop asks for the display's own pixels, as from X.
    ws->raw_captures = true;

    WorkerConfig cfg;
    cfg.data_dir = tmp / "data";
    cfg.recording = true;
    cfg.interval_secs = 5;
    deps.config = std::make_shared<SharedWorkerConfig>(cfg);
    deps.ocrtool = std::make_shared<SharedToolPath>();
    deps.processes = platform::posix_process_launcher();
    deps.recogniser = ocr;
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
      {"surface only",
       [](auto& c, auto&) {
         c.recording = false;
         c.surface_enabled = true;
       },
       1500ms, true},
      {"our own window", [](auto&, auto& w) { w.windows[0].info.pid = uint32_t(getpid()); }, 5s, false},
      {"nothing focused", [](auto&, auto& w) { w.active.reset(); }, 5s, false},
      {"blocked class",
       [](auto& c, auto&) {
         c.blocked_apps = {{K::WmClass, "Firefox"}};
       },
       5s, false},
      {"blocked other kind",
       [](auto& c, auto&) {
         c.blocked_apps = {{K::ExecutableName, "Firefox"}};
       },
       5s, true},
      {"blocked other case",
       [](auto& c, auto&) {
         c.blocked_apps = {{K::WmClass, "firefox"}};
       },
       5s, true},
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
  // The pixels wait in memory: nothing is written.
  ASSERT_TRUE(job.frame);
  EXPECT_EQ(job.frame->width, 320u);
  EXPECT_TRUE(job.screenshot_path.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "screenshots" / job.datetime.substr(0, 10)));

  // Same screen: a heartbeat while recording, nothing with only the surface on.
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 0u);
  ASSERT_EQ(rec->heartbeats.size(), 1u);
  EXPECT_EQ(std::get<2>(rec->heartbeats[0]), "Firefox");
  EXPECT_EQ(std::get<4>(rec->heartbeats[0]), job.screen_hash);
  set([](WorkerConfig& c) {
    c.recording = false;
    c.surface_enabled = true;
  });
  loop.tick(CancellationToken::none());
  EXPECT_EQ(rec->heartbeats.size(), 1u);

  // A new screen is a new job, carrying this tick's switches.
  ws->windows[0].pixels = stripes(320, 200, 2);
  loop.tick(CancellationToken::none());
  ASSERT_EQ(q->size(), 1u);
  auto job2 = *q->try_recv();
  EXPECT_FALSE(job2.recording);
  EXPECT_TRUE(job2.surface);
  EXPECT_TRUE(job2.frame);

  // With two frames waiting in memory, the third is written out, privately.
  ws->windows[0].pixels = stripes(320, 200, 3);
  loop.tick(CancellationToken::none());
  auto job3 = *q->try_recv();
  EXPECT_FALSE(job3.frame);
  EXPECT_TRUE(
      job3.screenshot_path.string().starts_with((tmp / "data" / "screenshots" / job3.datetime.substr(0, 10)).string()));
  struct stat st;
  ASSERT_EQ(stat(job3.screenshot_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((tmp / "data" / "screenshots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Once one of them is read (and let go), frames stay in memory again.
  job = OcrJob{};
  ws->windows[0].pixels = stripes(320, 200, 4);
  loop.tick(CancellationToken::none());
  EXPECT_TRUE(q->try_recv()->frame);
}

TEST_F(WorkerTest, FailedSaveKeepsTheHashAndWaits) {
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q);
  // Two frames wait in memory, so the next one must be written.
  loop.tick(CancellationToken::none());
  ws->windows[0].pixels = stripes(320, 200, 2);
  loop.tick(CancellationToken::none());
  ASSERT_EQ(q->size(), 2u);
  const uint64_t kept = loop.last_hash();
  ws->windows[0].pixels = stripes(320, 200, 3);
  test_support::write_file(tmp / "data", "a file where the data folder should be");
  log::Capture logs;
  EXPECT_EQ(loop.tick(CancellationToken::none()), 5s);
  EXPECT_EQ(loop.last_hash(), kept);
  EXPECT_EQ(q->size(), 2u);
  EXPECT_TRUE(logs.contains(log::Level::error, "Failed to save screenshot"));
  std::filesystem::remove(tmp / "data");
  loop.tick(CancellationToken::none());
  EXPECT_EQ(q->size(), 3u);  // the same screen is still new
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
    if (!c.tool_ok)
      ocr->answer = [](const ocr_bridge::OcrImage&) -> Result<ocr_bridge::OcrOutput, Error> {
        return unexpected(Error(ocr_bridge::OcrError::Failed, "Vision OCR failed: broken\n"));
      };
    test_support::write_file(shot, "image");
    log::Capture logs;
    OcrConsumer consumer(deps);
    consumer.handle(
        whole_frame(shot, "Firefox", "Docs", "2026-03-04T05:06:07", 1772600767, 99, c.recording, c.surface));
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
  // Read from memory: nothing was written (and nothing is left).
  const auto day = tmp / "data" / "screenshots" / rec->keyframes[0].datetime.substr(0, 10);
  EXPECT_TRUE(!std::filesystem::exists(day) || std::filesystem::is_empty(day));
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

  // The whole frame reads as two lines, a band crop as the new line where it shows.
  auto crop_top = std::make_shared<int32_t>(0);
  ocr->answer = [crop_top](const ocr_bridge::OcrImage& image) -> Result<ocr_bridge::OcrOutput, Error> {
    if (image.pixels->height < 800) {
      const int32_t y = 300 - *crop_top;
      return ocr_bridge::parse_ocr_output("--- Result (1 blocks) ---\n[0] (10," + std::to_string(y) + ")-(300," +
                                          std::to_string(y + 8) + ") fresh words\n");
    }
    return ocr_bridge::parse_ocr_output(
        "--- Result (2 blocks) ---\n[0] (10,20)-(400,30) first line\n[1] (10,180)-(400,190) last line\n");
  };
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
  EXPECT_EQ(b.bottom, b.core_bottom + kBandMargin);
  *crop_top = b.top;
  consumer.handle(*band_job);
  // Only the band's rows were read, from memory.
  ASSERT_EQ(ocr->sizes.size(), 2u);
  EXPECT_EQ(ocr->sizes[1], (std::pair<uint32_t, uint32_t>{1280, uint32_t(b.bottom - b.top)}));
  EXPECT_TRUE(ocr->files.empty());

  ASSERT_EQ(rec->keyframes.size(), 2u);
  const OcrRecord& merged = rec->keyframes[1];
  EXPECT_EQ(merged.ocr_text, "first line last line fresh words");
  ASSERT_EQ(merged.ocr_blocks.size(), 3u);
  // The band's coordinates are the frame's.
  EXPECT_EQ(merged.ocr_blocks[2].bbox, (std::array<int32_t, 4>{10, 300, 300, 308}));

  // After a failed recognition the next change is read whole again.
  ocr->answer = [](const ocr_bridge::OcrImage&) -> Result<ocr_bridge::OcrOutput, Error> {
    return unexpected(Error(ocr_bridge::OcrError::Failed, "ocrtool stopped before answering"));
  };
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
  EXPECT_FALSE(next->scroll);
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
  EXPECT_TRUE(eq(plan_bands(rows({10, 12}, 68), 1080), B{{160, 208}}));  // a gap under 48 px
  EXPECT_TRUE(eq(plan_bands(rows({10, 30}, 68), 1080), (B{{160, 176}, {480, 496}})));
  EXPECT_TRUE(eq(plan_bands(rows({67}, 68), 1080), B{{1072, 1080}}));
  EXPECT_TRUE(plan_bands(rows({}, 68), 1080).empty());
  // More than half the frame: whole.
  std::vector<bool> most(68, true);
  most[0] = false;
  EXPECT_TRUE(plan_bands(most, 1080).empty());
  // Many scattered rows: one band from the first to the last, when that is small enough.
  EXPECT_TRUE(eq(plan_bands(rows({2, 6, 10, 14, 18}, 68), 1080), B{{32, 304}}));
  // Changed lines far apart over most of the frame: a crop each rather than the whole frame...
  EXPECT_TRUE(eq(plan_bands(rows({2, 12, 22, 32, 42, 52}, 68), 1080),
                 (B{{32, 48}, {192, 208}, {352, 368}, {512, 528}, {672, 688}, {832, 848}})));
  // ... a few crops at most: the nearest runs share one.
  EXPECT_TRUE(eq(plan_bands(rows({2, 9, 17, 25, 33, 41, 49}, 68), 1080),
                 (B{{32, 160}, {272, 288}, {400, 416}, {528, 544}, {656, 672}, {784, 800}})));
  // ... and the whole frame when the crops would read most of it.
  EXPECT_TRUE(plan_bands(rows({1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61, 65}, 68), 1080).empty());
}

// One crop over two changed lines far apart: the unchanged line between them keeps its earlier
// reading, the changed ones take the crop's.
TEST(MergeBands, CropOverTwoChangedLinesKeepsTheOneBetween) {
  const std::vector<OcrBlock> base{{"title", {10, 4, 200, 20}},
                                   {"old line", {10, 34, 200, 46}},
                                   {"good unchanged line", {10, 66, 200, 78}},
                                   {"another old line", {10, 98, 200, 110}}};
  OcrBand band{{}, 16, 144, 32, 128, {}};
  band.changed = {16, 144, 13, std::vector<bool>(size_t(128) * 13, false)};
  for (int32_t y : {34, 35, 40, 45, 98, 104, 109})
    for (uint32_t c = 0; c < 13; ++c) band.changed.bits[size_t(y - 16) * 13 + c] = true;
  const std::vector<OcrBlock> read{{"new line", {10, 34, 200, 46}},
                                   {"g00d unchanqed 1ine", {10, 66, 200, 78}},
                                   {"another new line", {10, 98, 200, 110}}};
  auto texts = [](const std::vector<OcrBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.text);
    return out;
  };
  EXPECT_EQ(texts(merge_bands(&base, {{band, read}})),
            (std::vector<std::string>{"title", "new line", "good unchanged line", "another new line"}));
  // A line the earlier reading missed is taken from the crop, though its pixels stayed.
  const std::vector<OcrBlock> missed{base[0], base[1], base[3]};
  EXPECT_EQ(texts(merge_bands(&missed, {{band, read}})),
            (std::vector<std::string>{"title", "new line", "g00d unchanqed 1ine", "another new line"}));
}

TEST_F(WorkerTest, FailedFrameIsSentOnceMoreWhileTheScreenStays) {
  // What the recogniser answers, call by call (true: it reads the frame), and what each tick of
  // an unchanging screen leaves: a job, or a heartbeat.
  struct Case {
    const char* name;
    std::vector<bool> answers;
    std::vector<bool> job_at_tick;
    size_t keyframes;
  };
  const Case cases[] = {
      {"read", {true}, {true, false, false}, 1},
      {"failed once, read at the next tick", {false, true}, {true, true, false, false}, 1},
      {"failed twice: no third try until the screen changes", {false, false}, {true, true, false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto calls = std::make_shared<size_t>(0);
    ocr->answer = [&c, calls](const ocr_bridge::OcrImage&) -> Result<ocr_bridge::OcrOutput, Error> {
      const bool reads = *calls < c.answers.size() ? c.answers[*calls] : false;
      ++*calls;
      if (!reads)
        return unexpected(Error(ocr_bridge::OcrError::TimedOut, "ocrtool timed out after 30 s and was stopped"));
      return ocr_bridge::parse_ocr_output(
          "--- Result (1 blocks) ---\n[0] (1,2)-(30,40) lost words\n\n--- Full text ---\nlost words\n");
    };
    auto need_whole = std::make_shared<NeedWholeFrame>(true);
    auto q = std::make_shared<OcrQueue>(16);
    CaptureLoop loop(deps, q, need_whole);
    OcrConsumer consumer(deps, need_whole);
    for (size_t t = 0; t < c.job_at_tick.size(); ++t) {
      loop.tick(CancellationToken::none());
      auto job = q->try_recv();
      ASSERT_EQ(bool(job), c.job_at_tick[t]) << "tick " << t;
      if (!job) continue;
      EXPECT_TRUE(job->bands.empty() && !job->scroll) << "a frame sent again is read whole";
      consumer.handle(*job);
    }
    EXPECT_EQ(*calls, c.answers.size());
    EXPECT_EQ(rec->keyframes.size(), c.keyframes);
    if (c.keyframes) {
      EXPECT_EQ(rec->keyframes.back().ocr_text, "lost words");
    }
    // A changed screen is a new frame, whatever failed before.
    ws->windows[0].pixels = stripes(320, 200, 9);
    loop.tick(CancellationToken::none());
    EXPECT_TRUE(q->try_recv());
  }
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

namespace {

// A terminal window of lines `first`.. 20 px apart, read back by the marks at their left ends.
PixelBuffer terminal_page(int first, int count = 23) {
  PixelBuffer b{640, 480, std::vector<uint8_t>(size_t(640) * 480 * 4, 250)};
  for (int i = 0; i < count; ++i) test_support::draw_line(b.rgba, 640, 480, first + i, 8, 632, 10 + 20 * i);
  return b;
}

Result<ocr_bridge::OcrOutput, Error> read_marks(const ocr_bridge::OcrImage& image) {
  ocr_bridge::OcrOutput out;
  for (auto& m : test_support::read_marks(image.pixels->rgba, image.pixels->width, image.pixels->height, 632)) {
    out.blocks.push_back({m.text, {m.x1, m.y1, m.x2, m.y2}});
    out.text += (out.text.empty() ? "" : " ") + m.text;
  }
  return out;
}

}  // namespace

TEST_F(WorkerTest, ScrolledWindowIsReadThroughTheRowsThatCameIn) {
  ws->windows[0].info.width = 640;
  ws->windows[0].info.height = 480;
  ws->windows[0].pixels = terminal_page(0);
  ocr->answer = read_marks;
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q, need_whole);
  OcrConsumer consumer(deps, need_whole);
  loop.tick(CancellationToken::none());
  consumer.handle(*q->try_recv());

  // Two lines were printed: everything moved up 40 px.
  ws->windows[0].pixels = terminal_page(2);
  loop.tick(CancellationToken::none());
  auto job = q->try_recv();
  ASSERT_TRUE(job);
  ASSERT_TRUE(job->scroll);
  EXPECT_EQ(job->scroll->dy, 40);
  ASSERT_FALSE(job->bands.empty());
  const size_t read_before = ocr->sizes.size();
  consumer.handle(*job);
  size_t rows_read = 0;
  for (size_t i = read_before; i < ocr->sizes.size(); ++i) rows_read += ocr->sizes[i].second;
  EXPECT_LT(rows_read, 120u) << "only the new lines, with their margins";

  // The same record as reading the whole frame.
  const auto& page = *ws->windows[0].pixels;
  auto whole = read_marks({{}, ocr_bridge::PixelView{640, 480, page.rgba.data()}});
  ASSERT_EQ(rec->keyframes.size(), 2u);
  EXPECT_EQ(rec->keyframes[1].ocr_text, whole->text);
  EXPECT_EQ(rec->keyframes[1].ocr_blocks, whole->blocks);
  EXPECT_EQ(whole->blocks.front().text, "line 2");
  EXPECT_EQ(whole->blocks.back().text, "line 24");

  // A view scrolled back without anything new: the record moves, nothing is read.
  ws->windows[0].pixels = terminal_page(0);
  loop.tick(CancellationToken::none());
  job = q->try_recv();
  ASSERT_TRUE(job && job->scroll);
  const size_t reads = ocr->sizes.size();
  consumer.handle(*job);
  // Lines 0 and 1 came in at the top: they are read, nothing else.
  EXPECT_EQ(ocr->sizes.size(), reads + 1);
  EXPECT_EQ(rec->keyframes[2].ocr_text,
            read_marks({{}, ocr_bridge::PixelView{640, 480, ws->windows[0].pixels->rgba.data()}})->text);
}

TEST(ScrollBlocks, MovesWhatWasInTheViewAndDropsWhatLeftIt) {
  const hash::Scroll s{40, 2, 30, 20, 460};  // columns 32 to 480 px, rows 20 to 460
  auto block = [](const char* t, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return OcrBlock{t, {x1, y1, x2, y2}};
  };
  const std::vector<OcrBlock> before = {
      block("sidebar", 0, 100, 30, 112),        // beside the view: stays
      block("header", 40, 2, 400, 14),          // above the view: stays
      block("left the view", 40, 40, 400, 52),  // moves above row 20: gone
      block("moves", 40, 100, 400, 112),       block("last", 40, 440, 470, 452),
  };
  auto moved = scroll_blocks(before, s);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<OcrBlock>{block("sidebar", 0, 100, 30, 112), block("header", 40, 2, 400, 14),
                                           block("moves", 40, 60, 400, 72), block("last", 40, 400, 470, 412)}));
  // A line reaching out of the view's columns moved only in part: no trustworthy result.
  EXPECT_FALSE(scroll_blocks({block("across the edge", 10, 100, 400, 112)}, s));
}

namespace {

// The serving tools this process runs (children whose command line holds "--serve").
std::vector<int> serving_children() {
  std::vector<int> out;
  std::error_code ec;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (int pid; children >> pid;) {
      const std::string cmdline = test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find("--serve") != std::string::npos) out.push_back(pid);
    }
  }
  return out;
}

// CPU time a process has used so far, in clock ticks; -1 once it is gone.
long cpu_ticks(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return -1;
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A screen full of text, 1920 x 1080: about a second of recognition.
PixelBuffer dense_text(int seed) {
  test_support::Screen s{"dense", 1920, 1080, 0xfafafa, {}, {}};
  const char* words[] = {"capture", "window", "memory", "record", "search", "budget", "meeting", "release"};
  unsigned r = 1234u + unsigned(seed);
  for (int y = 30; y < 1070; y += 24) {
    std::string line;
    for (int i = 0; i < 14; ++i) {
      r = r * 1103515245u + 12345u;
      line += std::string(words[(r >> 8) % 8]) + " ";
    }
    s.runs.push_back({40, double(y), 16, 0x202020, line});
  }
  return PixelBuffer{1920, 1080, test_support::rgba_pixels(s)};
}

}  // namespace

TEST_F(WorkerTest, KilledServingToolFailsOneJobAndIsStartedAgain) {
  const auto tool = std::filesystem::path(ORVO_BINARY_DIR) / "tools" / "ocrtool" / "ocrtool";
  auto served = std::make_shared<ocr_bridge::ServedOcr>(deps.processes, tool);
  deps.recogniser = served;
  ws->windows[0].info.width = 1920;
  ws->windows[0].info.height = 1080;
  ws->windows[0].pixels = dense_text(1);
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  auto q = std::make_shared<OcrQueue>(16);
  {
    CaptureLoop loop(deps, q, need_whole);
    OcrConsumer consumer(deps, need_whole);
    loop.tick(CancellationToken::none());
    auto job = q->try_recv();
    ASSERT_TRUE(job);
    log::Capture logs;
    std::thread stage([&] { consumer.handle(*job); });
    // Killed once it has loaded its models and is reading the frame.
    int pid = -1;
    for (int i = 0; i < 4000 && pid < 0; ++i) {
      auto kids = serving_children();
      if (!kids.empty() && cpu_ticks(kids[0]) * 1000 / sysconf(_SC_CLK_TCK) >= 400) pid = kids[0];
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(pid, 0) << "the serving tool never got to work";
    ::kill(pid, SIGKILL);
    stage.join();
    EXPECT_TRUE(logs.contains(log::Level::error, "OCR failed: ocrtool stopped before answering"));
    EXPECT_TRUE(rec->keyframes.empty());
    EXPECT_EQ(::kill(pid, 0), -1) << "the killed tool is reaped";
    EXPECT_TRUE(need_whole->load());

    // The screen stays as it was: its text is not lost, the next tick sends it again, whole.
    loop.tick(CancellationToken::none());
    job = q->try_recv();
    ASSERT_TRUE(job) << "the failed frame is read again";
    EXPECT_TRUE(job->bands.empty());
    EXPECT_FALSE(job->scroll);
    consumer.handle(*job);
    ASSERT_EQ(rec->keyframes.size(), 1u);
    EXPECT_NE(rec->keyframes[0].ocr_text.find("memory"), std::string::npos);
    EXPECT_EQ(served->starts(), 2u);
    EXPECT_EQ(serving_children().size(), 1u);
    loop.tick(CancellationToken::none());
    EXPECT_FALSE(q->try_recv()) << "read once, the screen is not sent again";
  }
  deps.recogniser.reset();
  served.reset();
  EXPECT_TRUE(serving_children().empty()) << "no tool is left behind";
}

// Focus going back and forth between two windows: one whose pixels stayed is not read again and
// writes the record its last reading gave; one with a new line is read through that line alone;
// a window that closed is forgotten.
TEST_F(WorkerTest, WindowFocusedAgainIsReadOnlyWhereItChanged) {
  auto lines = [](int first) {
    auto p = page(800, 600);
    for (uint32_t y = 20; y < 240; y += 20) text_line(p, 10, y, 300 + 7 * ((y / 20 + first) % 9));
    return p;
  };
  FakeWindowSystem::Window second = ws->windows[0];
  second.info.id = 8;
  second.info.pid = 4343;
  second.info.app_name = "XTerm";
  second.wm_class = "XTerm";
  second.info.focused = false;
  ws->windows.push_back(second);
  for (auto& w : ws->windows) {
    w.info.width = 800;
    w.info.height = 600;
    w.pixels = lines(int(w.info.id));
  }
  auto focus = [&](platform::WindowId id) {
    ws->active = id;
    for (auto& w : ws->windows) w.info.focused = w.info.id == id;
  };
  // Each window reads as its own text; a crop as one fresh line.
  ocr->answer = [&](const ocr_bridge::OcrImage& image) -> Result<ocr_bridge::OcrOutput, Error> {
    if (image.pixels->height < 600)
      return ocr_bridge::parse_ocr_output("--- Result (1 blocks) ---\n[0] (10,22)-(300,34) fresh words\n");
    const std::string name = ws->active == 7 ? "browser" : "terminal";
    return ocr_bridge::parse_ocr_output("--- Result (1 blocks) ---\n[0] (10,20)-(300,30) " + name +
                                        " text\n\n--- Full text ---\n" + name + " text\n");
  };
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q, need_whole);
  OcrConsumer consumer(deps, need_whole);
  auto step = [&](platform::WindowId id) {
    focus(id);
    loop.tick(CancellationToken::none());
    auto job = q->try_recv();
    if (job) consumer.handle(*job);
    if (job) job->frame.reset();  // as the stage lets go of it
    return job;
  };

  ASSERT_TRUE(step(7));
  ASSERT_TRUE(step(8));
  ASSERT_EQ(ocr->sizes.size(), 2u);
  // Back to the first window, as it was: a keyframe of its text, nothing read.
  auto again = step(7);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->reuse);
  EXPECT_EQ(ocr->sizes.size(), 2u);
  ASSERT_EQ(rec->keyframes.size(), 3u);
  EXPECT_EQ(rec->keyframes[2].ocr_text, rec->keyframes[0].ocr_text);
  EXPECT_EQ(rec->keyframes[2].ocr_blocks, rec->keyframes[0].ocr_blocks);
  EXPECT_EQ(rec->keyframes[2].screen_hash, rec->keyframes[0].screen_hash);
  EXPECT_EQ(rec->keyframes[2].app, "Firefox");

  // The second window printed a line while out of focus: only its rows are read.
  text_line(*ws->windows[1].pixels, 10, 400, 300);
  auto band = step(8);
  ASSERT_TRUE(band);
  EXPECT_FALSE(band->reuse);
  ASSERT_EQ(band->bands.size(), 1u);
  ASSERT_EQ(ocr->sizes.size(), 3u);
  EXPECT_LT(ocr->sizes[2].second, 600u);
  EXPECT_EQ(rec->keyframes.back().ocr_text, "terminal text fresh words");

  // A clock's digit moved in the first window: that spot's rows are read, not the old reading taken.
  {
    auto& px = *ws->windows[0].pixels;
    for (uint32_t y = 500; y < 506; ++y)
      for (uint32_t x = 700; x < 706; ++x) px.rgba[(size_t(y) * px.width + x) * 4] = 0;
  }
  auto spot = step(7);
  ASSERT_TRUE(spot);
  EXPECT_FALSE(spot->reuse);
  EXPECT_EQ(spot->bands.size(), 1u);
  ASSERT_EQ(ocr->sizes.size(), 4u);
  EXPECT_LT(ocr->sizes[3].second, 600u);
  ocr->sizes.pop_back();
  ASSERT_TRUE(step(8));

  // A window of the same application with the first one's pixels is not the first window.
  FakeWindowSystem::Window third = ws->windows[0];
  third.info.id = 9;
  ws->windows.erase(ws->windows.begin());  // the first window closes
  ws->windows.push_back(third);
  auto other = step(9);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->reuse);
  EXPECT_EQ(other->base_seq, 0u);
  EXPECT_EQ(ocr->sizes.size(), 4u);
  for (const std::string& key : other->remembered) EXPECT_EQ(key.find("Firefox"), std::string::npos) << key;

  // A failed reading is not taken again: the window is read whole.
  auto answer = ocr->answer;
  ocr->answer = [](const ocr_bridge::OcrImage&) -> Result<ocr_bridge::OcrOutput, Error> {
    return unexpected(Error(ocr_bridge::OcrError::Failed, "ocrtool stopped before answering"));
  };
  text_line(*ws->windows[0].pixels, 10, 440, 300);
  ASSERT_TRUE(step(8));
  ocr->answer = answer;
  ASSERT_TRUE(step(9));
  const size_t read = ocr->sizes.size(), keyframes = rec->keyframes.size();
  ASSERT_TRUE(step(8));
  ASSERT_EQ(ocr->sizes.size(), read + 1);
  EXPECT_EQ(ocr->sizes.back().second, 600u);
  ASSERT_EQ(rec->keyframes.size(), keyframes + 1);
  EXPECT_EQ(rec->keyframes.back().ocr_text, "terminal text");
}

// Lines changed all over a page: the changed lines are read in a few crops, not the whole page,
// and the lines between them keep their reading.
TEST_F(WorkerTest, ScatteredChangesAreReadInAFewCrops) {
  auto before = page(1280, 1000);
  for (uint32_t y = 20; y < 980; y += 20) text_line(before, 10, y, 400);
  auto after = before;
  for (uint32_t y = 100; y < 980; y += 180) text_line(after, 420, y, 200);  // five lines grow
  ws->windows[0].info.width = 1280;
  ws->windows[0].info.height = 1000;
  ws->windows[0].pixels = before;
  ocr->answer = [](const ocr_bridge::OcrImage& image) -> Result<ocr_bridge::OcrOutput, Error> {
    if (image.pixels->height < 1000) return ocr_bridge::parse_ocr_output("--- Result (0 blocks) ---\n");
    return ocr_bridge::parse_ocr_output("--- Result (1 blocks) ---\n[0] (10,500)-(400,510) middle line\n");
  };
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  auto q = std::make_shared<OcrQueue>(16);
  CaptureLoop loop(deps, q, need_whole);
  OcrConsumer consumer(deps, need_whole);
  loop.tick(CancellationToken::none());
  auto whole = q->try_recv();
  ASSERT_TRUE(whole);
  consumer.handle(*whole);
  ws->windows[0].pixels = after;
  loop.tick(CancellationToken::none());
  auto job = q->try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bands.size(), 5u);
  consumer.handle(*job);
  uint32_t rows = 0;
  for (size_t i = 1; i < ocr->sizes.size(); ++i) rows += ocr->sizes[i].second;
  EXPECT_LT(rows, 500u);
  EXPECT_EQ(rec->keyframes.back().ocr_text, "middle line");
}
