#pragma once
// The capture loop and the OCR stage: probe the frontmost window, apply the privacy filter, take
// a screenshot, keep only frames that changed, recognise their text with ocrtool and store them.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/active_window.h"
#include "base/clock.h"
#include "base/cancel.h"
#include "base/error.h"
#include "capture/frame_hash.h"
#include "capture/ocr_bridge.h"
#include "capture/privacy_filter.h"
#include "capture/screenshot.h"
#include "capture/window_memory.h"
#include "records/ocr_record.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "base/runtime.h"
#include "capture/worker_config.h"

namespace app_lib::worker {

// A band of a frame recognised on its own: the rows that changed since the previous frame of the
// same window, with a margin so their lines are whole.
struct OcrBand {
  std::filesystem::path path;             // the full-width crop written out; empty when the job holds the frame
  int32_t top = 0, bottom = 0;            // the crop's rows [top, bottom) in the frame
  int32_t core_top = 0, core_bottom = 0;  // the changed tile rows [top, bottom): text there may be new
  hash::ChangedRows changed;              // the crop's pixel rows that changed, per tile column
};

// One changed frame waiting for text recognition: either the whole frame, or only its changed
// bands, merged into the previous result of the same window (moved first when the frame is that
// one scrolled). Its pixels travel in memory, or, while too many frames wait there, in files.
struct OcrJob {
  std::filesystem::path screenshot_path;           // the whole frame written out, when it was
  std::shared_ptr<const screenshot::Frame> frame;  // the pixels, when kept in memory
  std::vector<OcrBand> bands;
  std::optional<hash::Scroll> scroll;
  uint64_t seq = 0;       // numbers the frames of one run
  uint64_t base_seq = 0;  // the frame the bands changed from
  // The window is as it was at `base_seq` (focused again, its pixels the same): that frame's
  // reading is taken again. The pixels come along for when that reading is gone.
  bool reuse = false;
  std::string window_key;
  std::vector<std::string> remembered;  // the other windows the loop remembers
  std::string app;
  std::string window_title;
  std::string datetime;  // local "%Y-%m-%dT%H:%M:%S"
  int64_t timestamp = 0;
  uint64_t screen_hash = 0;
  bool recording = false;
  bool surface = false;
};

inline constexpr size_t kOcrQueueCapacity = 16;
using OcrQueue = runtime::Channel<OcrJob>;

struct KeystrokeSample {
  int64_t timestamp_ms = 0;
  uint32_t keystrokes = 0;
  float interval_sec = 0;
};

// What the loop and the OCR stage call out to; each hook may be left empty.
struct WorkerHooks {
  // True while the loop must not look at the screen at all (the privacy settings could not be
  // read and the user has not seen that yet).
  std::function<bool()> capture_held;
  std::function<Res<void>(const std::filesystem::path& data_dir, int64_t timestamp, const std::string& datetime,
                          const std::string& app, const std::string& title, uint64_t hash)>
      insert_heartbeat;
  std::function<Res<void>(const std::filesystem::path& data_dir, const OcrRecord& record)> insert_keyframe;
  std::function<std::optional<KeystrokeSample>(float interval_secs)> keystroke_snapshot;
  std::function<Res<void>(const std::filesystem::path& data_dir, const std::string& date, const KeystrokeSample&)>
      insert_keyboard_window;
  // The nudge step of a tick: sees the frontmost application after the privacy filter.
  std::function<void(const active_window::FrontmostApp& app, const std::filesystem::path& data_dir)> nudge_step;
  // Fresh text for the surface window; must not wait.
  std::function<void(const std::string& app, const std::string& title, const std::string& text, int64_t timestamp)>
      notify_ocr_ready;
  // Whether the display sleeps, at each tick that would capture (capture waits while it does).
  std::function<void(bool asleep)> display_asleep;
  // Starts a storage cleanup in the background; it must store false into `running` when it ends.
  std::function<void(const std::filesystem::path& data_dir, uint64_t limit_bytes, std::atomic<bool>& running)>
      start_storage_cleanup;
};

// The ocrtool path, under its own lock: one job's tool run never overlaps another holder's.
struct SharedToolPath {
  std::mutex mu;
  std::filesystem::path path;
};

struct WorkerDeps {
  std::shared_ptr<SharedWorkerConfig> config;
  std::shared_ptr<SharedToolPath> ocrtool;
  std::shared_ptr<platform::WindowSystem> ws;
  std::shared_ptr<platform::ProcessLauncher> processes;
  std::shared_ptr<active_window::AppNames> names;
  privacy_filter::OwnApp own;  // this application's windows: never captured
  Clock* clock = &system_clock();
  WorkerHooks hooks;
  std::atomic<bool>* cleanup_running = nullptr;  // null: a process-wide flag of this module
  std::chrono::milliseconds ocr_time_limit{30000};
  // What reads the frames; null: ocrtool's serve mode, started and owned by the OCR stage.
  std::shared_ptr<ocr_bridge::Recogniser> recogniser;
  // Idle time after which the serving tool lets its models go.
  std::chrono::seconds ocr_release_after{300};
};

// True when two hashes differ in at least two bits.
inline bool frame_changed(uint64_t last, uint64_t h) {
  uint64_t d = last ^ h;
  return (d & (d - 1)) != 0;
}

// What the OCR stage tells the loop. The flag (load/store) is set when the stage holds no result
// the next bands could be merged into (a failure, a dropped frame); the loop then sends a whole
// frame. `failed_seq` names the last frame whose recognition failed (the tool died or ran out of
// time): the loop sends that screen once more at its next tick even if nothing changed.
struct NeedWholeFrame {
  explicit NeedWholeFrame(bool whole) : whole_(whole) {}
  bool load() const { return whole_.load(); }
  void store(bool whole) { whole_.store(whole); }
  std::atomic<uint64_t> failed_seq{0};

 private:
  std::atomic<bool> whole_;
};

// The changed rows [top, bottom) of a frame worth recognising alone: near runs joined, many runs
// grouped into a few crops, none when the crops would read about as much as the whole frame.
struct RowBand {
  int32_t top = 0, bottom = 0;
};
std::vector<RowBand> plan_bands(const std::vector<bool>& tile_rows_changed, uint32_t frame_height);
inline constexpr int32_t kBandMargin = 24;

// Local date-time texts of an instant.
std::string format_local(std::chrono::system_clock::time_point t, const char* fmt);

// Frames whose pixels wait in memory for the OCR stage: beyond two, or past 32 MB when one
// already waits, a frame is written to a file instead.
struct PixelsInMemory {
  std::atomic<size_t> frames{0}, bytes{0};
};
inline constexpr size_t kPixelsInMemoryBytes = size_t(32) << 20;

// Moves the blocks of the previous result that stood inside the scrolled view, drops those that
// left it and keeps the others; none when a block crosses the view's side edge (its text moved
// only in part).
std::optional<std::vector<OcrBlock>> scroll_blocks(const std::vector<OcrBlock>& blocks, const hash::Scroll& scroll);

// One run of the capture loop: ticks until `token` is cancelled, then closes the OCR queue and
// waits for the OCR stage to finish the jobs already queued.
void run_worker(WorkerDeps deps, const CancellationToken& token);

// ---- The steps of a tick, in their order ----

// The instant of a tick's capture, as its records and files name it.
struct CaptureTime {
  std::chrono::system_clock::time_point at;
  int64_t unix_secs = 0;
  std::string datetime;  // local "%Y-%m-%dT%H:%M:%S"
};

// How long a tick waits after it ran: the capture interval while recording (at least a second),
// 1.5 s with only the surface on.
Clock::Duration tick_pause(const WorkerConfig& cfg);

// The frontmost application when the loop may look at it: none when nothing has the focus, when
// it is this application, or when the privacy settings refuse it.
std::optional<active_window::FrontmostApp> frontmost_to_capture(platform::WindowSystem& ws,
                                                                active_window::AppNames& names, const WorkerConfig& cfg,
                                                                const privacy_filter::OwnApp& own);

// The change test's memory: the last frame sent on (its hash and tiles) and the last unchanged
// tick's, so that most ticks need not hash the frame at all.
class FrameMemory {
 public:
  struct Seen {
    hash::TileSignature tiles;
    uint64_t hash = 0;
    hash::TileChange change;  // against the last frame sent on
    // Neither the hash nor the tiles moved: the hash alone misses a new line of text, the tiles
    // see it (small spots aside).
    bool unchanged = false;
  };
  Seen compare(const screenshot::Frame& frame);
  // An unchanged tick: later ticks that find the same tiles take its hash.
  void keep_unchanged(Seen&& seen);
  // A frame sent on: later frames are compared with it. The frame it follows goes to `previous`.
  void keep_sent(Seen&& seen, hash::TileSignature* previous = nullptr);
  uint64_t last_hash() const { return last_hash_; }
  const hash::TileSignature& last_tiles() const { return last_tiles_; }

 private:
  uint64_t last_hash_ = 0;
  hash::TileSignature last_tiles_;
  hash::TileSignature seen_tiles_;
  std::optional<uint64_t> seen_hash_;
  hash::TileSignature spare_tiles_;  // memory for the next tick's tiles
};

// What of a changed frame the OCR stage reads, when it holds the window's previous result: bands
// of the changed rows, or that result scrolled and the rows that came in; neither means the whole
// frame.
struct BandPlan {
  std::vector<OcrBand> bands;
  std::optional<hash::Scroll> scroll;
  bool whole() const { return bands.empty() && !scroll; }
};
BandPlan plan_reading(const hash::TileChange& change, const hash::TileSignature& before,
                      const hash::TileSignature& after, uint32_t frame_height);

// The loop's state and one tick of it, apart for tests.
class CaptureLoop {
 public:
  CaptureLoop(WorkerDeps deps, std::shared_ptr<OcrQueue> tx,
              std::shared_ptr<NeedWholeFrame> need_whole = std::make_shared<NeedWholeFrame>(true));
  // Runs one tick and returns how long to wait before the next one.
  Clock::Duration tick(const CancellationToken& token);
  uint64_t last_hash() const { return memory_.last_hash(); }

 private:
  // A pause when the loop must not look now: capture held, the display gone or asleep.
  std::optional<Clock::Duration> must_wait();
  screenshot::ShotResult<screenshot::Frame> take_frame(const WorkerConfig& cfg, const active_window::FrontmostApp& app);
  // A changed frame (or a failed one sent again) into the OCR queue.
  void send_changed(const WorkerConfig& cfg, const active_window::FrontmostApp& app, screenshot::Frame&& frame,
                    FrameMemory::Seen&& seen, const CaptureTime& at, bool retry, const CancellationToken& token);
  // Keeps the job's pixels in memory, or writes them out while too many wait there already.
  screenshot::ShotResult<void> hold_pixels(OcrJob& job, screenshot::Frame&& frame, const WorkerConfig& cfg,
                                           const CaptureTime& at);

  WorkerDeps d_;
  std::shared_ptr<OcrQueue> tx_;
  std::shared_ptr<NeedWholeFrame> need_whole_;
  FrameMemory memory_;
  WindowFrames windows_;  // the windows sent before the last one
  std::string last_key_;
  platform::WindowId last_window_ = 0;
  uint64_t last_seq_ = 0;
  uint64_t seq_counter_ = 0;
  bool last_was_retry_ = false;  // the last frame sent was a failed one sent again
  bool warned_missing_pid_ = false;
  bool display_lost_ = false;
  bool held_ = false;
  std::shared_ptr<PixelsInMemory> in_memory_ = std::make_shared<PixelsInMemory>();
};

// What one band's crop read, in the frame's coordinates.
struct BandReading {
  OcrBand band;
  std::vector<OcrBlock> blocks;
};
// The window's text after a band job, in reading order: the previous result's lines whose pixels
// did not change stay as they were read (a crop may read them worse), and what the bands read
// where pixels changed takes the place of the lines there. Without a previous result (`base`
// null), whatever the bands read in their changed tile rows.
std::vector<OcrBlock> merge_bands(const std::vector<OcrBlock>* base, const std::vector<BandReading>& readings);

// The OCR stage: takes jobs until the queue is closed and empty; after kOcrIdleAfter without one
// it lets go of what the frames took.
inline constexpr std::chrono::seconds kOcrIdleAfter{15};
void run_ocr_consumer(std::shared_ptr<OcrQueue> rx, WorkerDeps deps,
                      std::shared_ptr<NeedWholeFrame> need_whole = std::make_shared<NeedWholeFrame>(true));
// Handles one job (tests).
class OcrConsumer {
 public:
  explicit OcrConsumer(WorkerDeps deps,
                       std::shared_ptr<NeedWholeFrame> need_whole = std::make_shared<NeedWholeFrame>(true));
  void handle(const OcrJob& job);
  // No job came for a while: the memory the last frames took goes back to the system.
  void idle();

 private:
  void maybe_start_cleanup(const WorkerConfig& cfg);
  Result<ocr_bridge::OcrOutput, Error> recognise(const OcrJob& job);
  Result<ocr_bridge::OcrOutput, Error> recognise_whole(const OcrJob& job, ocr_bridge::Recogniser& r);
  Result<std::vector<BandReading>, Error> read_bands(const OcrJob& job, ocr_bridge::Recogniser& r,
                                                     uint64_t& inference_ms);
  // The record of a job taken while recording, with the keystroke sample of its interval.
  void store_record(const OcrJob& job, const ocr_bridge::OcrOutput& out, const WorkerConfig& cfg);
  ocr_bridge::Recogniser& recogniser();
  WorkerDeps d_;
  std::unique_ptr<ocr_bridge::ServedOcr> served_;
  std::shared_ptr<NeedWholeFrame> need_whole_;
  // The last results, in memory only: what the next bands of a window are merged into, and what a
  // window focused again with the same pixels reads.
  WindowReadings readings_;
  Clock::Instant last_cleanup_start_;
};

}  // namespace app_lib::worker
