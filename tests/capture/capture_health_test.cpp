// Recording over a data folder whose disk fills up: the status says that records do not save at
// the first save that fails, and comes back by itself once space returns; nothing saved before is
// lost. The disk is a small tmpfs of the test's own, the database the real records.db.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "capture/capture_health.h"
#include "capture/worker.h"
#include "capture/worker_db.h"
#include "commands/settings_commands.h"
#include "platform/fake/window_system_fake.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::FakeWindowSystem;

namespace {

// A tmpfs of `bytes` mounted on a folder of the test's own; unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
    fs::create_directories(at);
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Writes a file until the disk is full.
  void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
    }
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

platform::PixelBuffer screen_of(int seed) {
  platform::PixelBuffer b{320, 200, std::vector<std::uint8_t>(320 * 200 * 4, 255)};
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 320; ++x)
      for (int k = 0; k < 3; ++k)
        b.rgba[(std::size_t(y) * 320 + x) * 4 + k] = std::uint8_t(((x / 19 + y / 13) * 41 + seed * 97) % 256);
  return b;
}

struct Reader : ocr_bridge::Recogniser {
  Result<ocr_bridge::OcrOutput, Error> recognise(const ocr_bridge::OcrImage&) override {
    return ocr_bridge::parse_ocr_output(
        "--- Timing ---\nInference:     3 ms\n\n--- Result (1 blocks) ---\n"
        "[0] (1,2)-(30,40) quarterly figures\n\n--- Full text ---\nquarterly figures\n");
  }
};

}  // namespace

TEST(CaptureHealth, AFullDiskIsSaidAtTheFirstFailedSaveAndClearsWhenSpaceReturns) {
  test_support::TempDir tmp;
  SmallDisk disk(tmp / "disk", 3u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
  const fs::path data = tmp / "disk" / "data";
  db_test::FakeKeys keys;
  VirtualClock clock;

  auto ws = std::make_shared<FakeWindowSystem>();
  FakeWindowSystem::Window w;
  w.info.id = 7, w.info.pid = 4242, w.info.focused = true, w.info.width = 320, w.info.height = 200, w.info.z = 1;
  w.info.app_name = "Calc", w.info.title = "Budget", w.wm_class = "Calc";
  w.pixels = screen_of(1);
  ws->windows.push_back(w);
  ws->active = 7;
  ws->monitors = {{"m", 0, 0, 320, 200, true}};
  ws->screen = screen_of(2);
  ws->raw_captures = true;

  WorkerConfig cfg;
  cfg.data_dir = data;
  cfg.recording = true;
  cfg.interval_secs = 5;
  worker::WorkerDeps deps;
  deps.config = std::make_shared<SharedWorkerConfig>(cfg);
  deps.ocrtool = std::make_shared<worker::SharedToolPath>();
  deps.recogniser = std::make_shared<Reader>();
  deps.ws = ws;
  deps.clock = &clock;
  deps.names = std::make_shared<active_window::AppNames>();
  deps.names->set_entries({});
  sqlite::KeySource source = keys;
  worker::attach_db(deps, std::make_shared<db_conn_holder::DbConnHolder>([source](const fs::path& d) {
                      return records_db::open_db(d, source);
                    }),
                    source);
  // What the loop was told was saved.
  std::vector<std::int64_t> acknowledged;
  auto store = deps.hooks.insert_keyframe;
  deps.hooks.insert_keyframe = [&, store](const fs::path& d, const OcrRecord& r) {
    auto saved = store(d, r);
    if (saved) acknowledged.push_back(r.timestamp);
    return saved;
  };
  auto health = std::make_shared<capture_health::Health>(clock);
  int changes = 0;
  health->on_change([&](const capture_health::View&) { ++changes; });
  capture_health::attach(deps, health);

  auto queue = std::make_shared<worker::OcrQueue>(worker::kOcrQueueCapacity, clock);
  worker::CaptureLoop loop(deps, queue);
  worker::OcrConsumer consumer(deps);
  int seed = 10;
  // One interval: the screen changes, the loop ticks, the OCR stage stores what it read.
  auto interval = [&] {
    ws->windows[0].pixels = screen_of(++seed);
    (void)loop.tick(CancellationToken::none());
    while (auto job = queue->try_recv()) consumer.handle(*job);
    clock.advance(5s);
  };
  auto status = [&] { return settings_commands::get_status(*deps.config, health.get()); };

  for (int i = 0; i < 3; ++i) interval();
  ASSERT_EQ(acknowledged.size(), 3u);
  EXPECT_NE(status().find(R"("failing":null)"), std::string::npos) << status();

  disk.fill(tmp / "disk" / "filler");
  interval();
  EXPECT_EQ(health->view().failing, "Not saving: the disk is full");
  EXPECT_NE(status().find(R"("failing":"Not saving: the disk is full")"), std::string::npos) << status();
  EXPECT_EQ(changes, 1);
  interval();
  EXPECT_EQ(changes, 1) << "said once while it lasts";
  ASSERT_EQ(acknowledged.size(), 3u);

  fs::remove(tmp / "disk" / "filler");
  interval();
  interval();
  EXPECT_FALSE(health->view().failing) << *health->view().failing;
  EXPECT_NE(status().find(R"("failing":null)"), std::string::npos) << status();
  EXPECT_EQ(changes, 2);
  ASSERT_GE(acknowledged.size(), 4u);

  // Every record the loop was told was saved is in the database.
  auto conn = records_db::open_db(data, keys);
  ASSERT_TRUE(conn) << conn.error().to_string();
  auto stored = records_db::load_recent_records(*conn, 100, true);
  ASSERT_TRUE(stored) << stored.error().to_string();
  for (std::int64_t ts : acknowledged) {
    bool found = false;
    for (const auto& r : *stored) found |= r.timestamp == ts && r.ocr_text == "quarterly figures";
    EXPECT_TRUE(found) << "lost the record of " << ts;
  }
}

// Recording off says neither trouble; a sleeping display is said while recording.
TEST(CaptureHealth, TheSleepingDisplayIsSaidWhileRecording) {
  capture_health::Health health;
  SharedWorkerConfig cfg;
  cfg.update([](WorkerConfig& c) { c.recording = true; });
  health.display(true);
  EXPECT_NE(settings_commands::get_status(cfg, &health).find(R"("paused":"Paused while the display sleeps")"),
            std::string::npos);
  cfg.update([](WorkerConfig& c) { c.recording = false; });
  EXPECT_NE(settings_commands::get_status(cfg, &health).find(R"("paused":null)"), std::string::npos);
}
