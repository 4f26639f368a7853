#include "capture/worker.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "base/local_time.h"
#include "base/logging.h"
#include "base/reading_order.h"
#include "capture/ocr_bridge.h"
#include "capture/frame_hash.h"
#include "capture/screenshot.h"
#include "base/text_util.h"

namespace app_lib::worker {
namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::worker";

namespace {

std::atomic<bool> g_cleanup_running{false};

size_t count_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Rows [top, bottom) of the frame, full width.
screenshot::Frame crop_rows(const screenshot::Frame& f, int32_t top, int32_t bottom) {
  const size_t row = size_t(f.width) * 4;
  screenshot::Frame out{f.width, uint32_t(bottom - top), {}};
  out.rgba.assign(f.rgba.begin() + std::ptrdiff_t(row * size_t(top)),
                  f.rgba.begin() + std::ptrdiff_t(row * size_t(bottom)));
  return out;
}

bool centred_in(const OcrBlock& b, int32_t top, int32_t bottom) {
  const int64_t mid = (int64_t(b.bbox[1]) + b.bbox[3]) / 2;
  return mid >= top && mid < bottom;
}

}  // namespace

namespace {

// The rows crops of these bands read, margins that overlap counted once.
int64_t rows_read(const std::vector<RowBand>& bands, uint32_t frame_height) {
  int64_t rows = 0, covered_to = 0;
  for (const RowBand& b : bands) {
    const int64_t top = std::max<int64_t>({0, b.top - kBandMargin, covered_to});
    const int64_t bottom = std::min(int32_t(frame_height), b.bottom + kBandMargin);
    rows += std::max<int64_t>(0, bottom - top);
    covered_to = std::max(covered_to, bottom);
  }
  return rows;
}

}  // namespace

std::vector<RowBand> plan_bands(const std::vector<bool>& rows, uint32_t frame_height) {
  // What a crop costs the tool beside its rows (its request and its page set-up), in rows: two
  // changed runs closer than their margins and this share one crop, the rows between read too.
  constexpr int32_t kCropCost = 48;
  constexpr int32_t kJoinGap = 2 * kBandMargin + kCropCost;
  constexpr size_t kMaxBands = 6;
  const int32_t H = int32_t(frame_height), T = int32_t(hash::kTileSize);
  std::vector<RowBand> bands;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r]) continue;
    const int32_t top = int32_t(r) * T, bottom = std::min(H, int32_t(r + 1) * T);
    if (!bands.empty() && top - bands.back().bottom < kJoinGap)
      bands.back().bottom = bottom;
    else
      bands.push_back({top, bottom});
  }
  if (bands.empty()) return {};
  // Many runs: the nearest ones share crops until a few are left.
  while (bands.size() > kMaxBands) {
    size_t nearest = 0;
    for (size_t i = 1; i + 1 < bands.size(); ++i)
      if (bands[i + 1].top - bands[i].bottom < bands[nearest + 1].top - bands[nearest].bottom) nearest = i;
    bands[nearest].bottom = bands[nearest + 1].bottom;
    bands.erase(bands.begin() + std::ptrdiff_t(nearest) + 1);
  }
  // What each further crop costs beside the rows they read: the whole frame when that is as much
  // (most of it changed).
  const int64_t cost = kCropCost * int64_t(bands.size() - 1) + rows_read(bands, frame_height);
  if (cost * 4 > int64_t(H) * 3) return {};
  return bands;
}

std::string format_local(std::chrono::system_clock::time_point t, const char* fmt) {
  return local_time::format(t, fmt);
}

Clock::Duration tick_pause(const WorkerConfig& cfg) {
  using namespace std::chrono_literals;
  // Below one second the loop would busy-spin on the probes and the capture.
  // (The upper bound only keeps an absurd setting from overflowing into a negative pause.)
  const uint64_t secs = std::clamp<uint64_t>(cfg.interval_secs, 1, 86400ull * 365);
  return cfg.recording ? Clock::Duration(std::chrono::seconds(secs)) : Clock::Duration(1500ms);
}

std::optional<active_window::FrontmostApp> frontmost_to_capture(platform::WindowSystem& ws,
                                                                active_window::AppNames& names, const WorkerConfig& cfg,
                                                                const privacy_filter::OwnApp& own) {
  auto app = active_window::probe_frontmost_app(ws, names);
  // Nothing in front is nothing to record (a picture of the whole screen would be nobody's).
  if (!app.window) return std::nullopt;
  if (privacy_filter::is_own_app(app, own)) return std::nullopt;
  if (!privacy_filter::privacy_allows(cfg.privacy_mode, cfg.blocked_apps, cfg.allowed_apps, app.app_id))
    return std::nullopt;
  return app;
}

FrameMemory::Seen FrameMemory::compare(const screenshot::Frame& frame) {
  Seen seen;
  seen.tiles = std::move(spare_tiles_);
  hash::tile_signature(frame, seen.tiles);
  // A screen that stayed as it was (every tile the same) has the last frame's hash: most ticks
  // need not compute it. Nor do they when it stays as the last unchanged tick saw it (a clock
  // that moved on and then stood still).
  seen.hash = hash::same_tiles(last_tiles_, seen.tiles)                 ? last_hash_
              : seen_hash_ && hash::same_tiles(seen_tiles_, seen.tiles) ? *seen_hash_
                                                                        : hash::dhash(frame);
  seen.change = hash::compare_tiles(last_tiles_, seen.tiles);
  seen.unchanged = !frame_changed(last_hash_, seen.hash) && !seen.change.any();
  return seen;
}

void FrameMemory::keep_unchanged(Seen&& seen) {
  spare_tiles_ = std::move(seen_tiles_);
  seen_tiles_ = std::move(seen.tiles);
  seen_hash_ = seen.hash;
}

void FrameMemory::keep_sent(Seen&& seen, hash::TileSignature* previous) {
  last_hash_ = seen.hash;
  if (previous) *previous = std::move(last_tiles_);
  last_tiles_ = std::move(seen.tiles);
}

namespace {

// The crops of changed rows, each with its margins and the pixel rows that changed in it.
std::vector<OcrBand> crop_bands(const std::vector<RowBand>& rows, const hash::TileSignature& before,
                                const hash::TileSignature& after, uint32_t frame_height,
                                const std::optional<hash::Scroll>& scroll) {
  const int32_t H = int32_t(frame_height);
  std::vector<OcrBand> bands;
  for (const RowBand& b : rows) {
    OcrBand band{{}, std::max(0, b.top - kBandMargin), std::min(H, b.bottom + kBandMargin), b.top, b.bottom, {}};
    band.changed = hash::changed_rows(before, after, band.top, band.bottom, scroll);
    bands.push_back(std::move(band));
  }
  return bands;
}

}  // namespace

BandPlan plan_reading(const hash::TileChange& change, const hash::TileSignature& before,
                      const hash::TileSignature& after, uint32_t frame_height) {
  BandPlan plan;
  if (!change.any() || change.resized) return plan;
  std::vector<RowBand> rows = plan_bands(change.row_changed, frame_height);
  // Much changed: when it is a scroll, only the rows that came in are read.
  if (rows.empty() || rows_read(rows, frame_height) * 2 > int64_t(frame_height)) {
    if (auto s = hash::find_scroll(before, after)) {
      const hash::TileChange rest = hash::compare_scrolled(before, after, *s);
      std::vector<RowBand> came_in = plan_bands(rest.row_changed, frame_height);
      if (!came_in.empty() || !rest.any()) {
        rows = std::move(came_in);
        plan.scroll = s;
      }
    }
    if (rows.empty() && !plan.scroll) return plan;
  }
  plan.bands = crop_bands(rows, before, after, frame_height, plan.scroll);
  return plan;
}

CaptureLoop::CaptureLoop(WorkerDeps deps, std::shared_ptr<OcrQueue> tx, std::shared_ptr<NeedWholeFrame> need_whole)
    : d_(std::move(deps)), tx_(std::move(tx)), need_whole_(std::move(need_whole)) {}

std::optional<Clock::Duration> CaptureLoop::must_wait() {
  using namespace std::chrono_literals;
  const bool held = d_.hooks.capture_held && d_.hooks.capture_held();
  if (held != held_) {
    if (held)
      log::warn(kTarget, "Capture waits: the privacy settings were reset after a damaged settings file");
    else
      log::info(kTarget, "Capture resumes: the settings repair was seen");
    held_ = held;
  }
  if (held) return 1s;
  // The display server may have gone away (a restart, a logout); wait for it to come back.
  if (auto connected = d_.ws->ensure_connected(); !connected) {
    if (!display_lost_) log::warn(kTarget, "Display unavailable ({}); waiting for it", connected.error());
    display_lost_ = true;
    return 5s;
  }
  if (display_lost_) {
    log::info(kTarget, "Display connection restored");
    display_lost_ = false;
  }
  const bool asleep = d_.ws->display_asleep();
  if (d_.hooks.display_asleep) d_.hooks.display_asleep(asleep);
  if (asleep) return 5s;
  return std::nullopt;
}

screenshot::ShotResult<screenshot::Frame> CaptureLoop::take_frame(const WorkerConfig& cfg,
                                                                  const active_window::FrontmostApp& app) {
  // A picture of the screen shows other applications too: ours and the ones the privacy lists
  // refuse are painted out before the frame is hashed, saved or read.
  const screenshot::HideWindow hide = [&](const platform::WindowInfo& w) {
    return privacy_filter::refuses_window(w, cfg, *d_.names, d_.own);
  };
  // Most ticks find the screen as it was: the pixels are hashed as the display holds them and
  // turned into RGBA only when the frame is sent on.
  constexpr screenshot::Form kForm = screenshot::Form::raw;
  if (cfg.capture_mode == CaptureMode::FullScreen) {
    auto frame = screenshot::capture_screen_at_focus(*d_.ws, hide, kForm);
    if (!frame) frame = screenshot::capture_screen(*d_.ws, hide, kForm);
    return frame;
  }
  if (!app.pid && !warned_missing_pid_) {
    warned_missing_pid_ = true;
    log::warn(kTarget,
              "Active app PID unavailable — caption↔frame PID binding is off, capturing the focused window "
              "instead (Linux: the window manager likely does not expose _NET_WM_PID)");
  }
  auto frame = screenshot::capture_window(*d_.ws, app.pid, hide, kForm);
  if (!frame) {
    log::warn(kTarget, "Per-window capture failed ({}); falling back to full screen", frame.error().message());
    frame = screenshot::capture_screen(*d_.ws, hide, kForm);
  }
  return frame;
}

Clock::Duration CaptureLoop::tick(const CancellationToken& token) {
  using namespace std::chrono_literals;
  const WorkerConfig cfg = d_.config->snapshot();
  if (!cfg.recording && !cfg.surface_enabled) return 1s;
  if (auto wait = must_wait()) return *wait;
  const Clock::Duration pause = tick_pause(cfg);

  // Decided before any pixels are read.
  const auto app = frontmost_to_capture(*d_.ws, *d_.names, cfg, d_.own);
  if (!app) return pause;

  if (d_.hooks.nudge_step) d_.hooks.nudge_step(*app, cfg.data_dir);

  auto frame = take_frame(cfg, *app);
  if (!frame) {
    log::error(kTarget, "Screenshot error: {}", frame.error().message());
    return pause;
  }

  FrameMemory::Seen seen = memory_.compare(*frame);
  const auto now = d_.clock->wall_now();
  const CaptureTime at{now, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(),
                       format_local(now, "%Y-%m-%dT%H:%M:%S")};
  // The last frame's text was lost (its recognition failed): the same screen is sent once more.
  // A retry that fails too waits for the screen to change.
  const bool retry = seen.unchanged && last_seq_ != 0 && !last_was_retry_ &&
                     need_whole_->failed_seq.load() == last_seq_;
  if (seen.unchanged && !retry) {
    if (cfg.recording && d_.hooks.insert_heartbeat)
      (void)d_.hooks.insert_heartbeat(cfg.data_dir, at.unix_secs, at.datetime, app->name, app->window_title, seen.hash);
    if (!frame->raw) d_.ws->recycle_pixels(std::move(frame->rgba));
    memory_.keep_unchanged(std::move(seen));
    return pause;
  }
  send_changed(cfg, *app, std::move(*frame), std::move(seen), at, retry, token);
  return pause;
}

namespace {

void remove_job_files(const OcrJob& job) {
  if (!job.screenshot_path.empty()) remove_quietly(job.screenshot_path);
  for (auto& b : job.bands)
    if (!b.path.empty()) remove_quietly(b.path);
}

}  // namespace

screenshot::ShotResult<void> CaptureLoop::hold_pixels(OcrJob& job, screenshot::Frame&& frame, const WorkerConfig& cfg,
                                                      const CaptureTime& at) {
  // The pixels stay in memory for the OCR stage unless too many wait there already; only then is
  // the frame encoded and written.
  const size_t bytes = frame.rgba.size();
  const size_t frames_waiting = in_memory_->frames.load();
  if (frames_waiting == 0 || (frames_waiting < 2 && in_memory_->bytes.load() + bytes <= kPixelsInMemoryBytes)) {
    in_memory_->frames += 1;
    in_memory_->bytes += bytes;
    job.frame = std::shared_ptr<const screenshot::Frame>(new screenshot::Frame(std::move(frame)),
                                                         [count = in_memory_, bytes](const screenshot::Frame* f) {
                                                           count->frames -= 1;
                                                           count->bytes -= bytes;
                                                           delete f;
                                                         });
    return {};
  }
  const fs::path path = cfg.data_dir / "screenshots" / format_local(at.at, "%Y-%m-%d") /
                        (format_local(at.at, "%H-%M-%S") + ".webp");
  // Screenshots show whatever was on screen: the tree stays private even if an older version
  // (or the user) left it open.
  for (const fs::path& dir : {cfg.data_dir / "screenshots", path.parent_path()}) ::chmod(dir.c_str(), 0700);
  if (job.bands.empty() && !job.scroll) {
    job.screenshot_path = path;
    return screenshot::save_screenshot(frame, path);
  }
  for (size_t i = 0; i < job.bands.size(); ++i) {
    OcrBand& band = job.bands[i];
    fs::path band_path = path;
    band_path.replace_filename(path.stem().string() + "-" + std::to_string(i) + ".webp");
    if (auto saved = screenshot::save_screenshot(crop_rows(frame, band.top, band.bottom), band_path); !saved)
      return saved;
    band.path = band_path;
  }
  return {};
}

void CaptureLoop::send_changed(const WorkerConfig& cfg, const active_window::FrontmostApp& app,
                               screenshot::Frame&& frame, FrameMemory::Seen&& seen, const CaptureTime& at, bool retry,
                               const CancellationToken& token) {
  screenshot::to_rgba(frame);
  const std::string key = app.name + '\n' + std::to_string(app.pid.value_or(0)) + '\n' +
                          std::to_string(app.window.value_or(0));
  // The window as it was last sent: the frame before when it is the same window, else its own
  // last frame when it was seen lately.
  std::optional<WindowFrames::Sent> before;
  if (key != last_key_) {
    // Windows closed since are forgotten.
    if (!windows_.empty())
      if (auto listed = d_.ws->list_windows()) {
        std::vector<platform::WindowId> open;
        for (const platform::WindowInfo& w : *listed) open.push_back(w.id);
        windows_.keep_open(open);
      }
    before = windows_.take(key);
  }
  const bool base_held = !need_whole_->load() && (key == last_key_ ? last_seq_ != 0 : before.has_value());
  // Only what changed is recognised when the OCR stage holds this window's previous result.
  BandPlan plan;
  bool reuse = false;
  if (base_held && key == last_key_) {
    plan = plan_reading(seen.change, memory_.last_tiles(), seen.tiles, frame.height);
  } else if (base_held) {
    reuse = hash::same_tiles(before->tiles, seen.tiles);
    const hash::TileChange change = hash::compare_tiles(before->tiles, seen.tiles);
    if (!reuse && change.any()) {
      plan = plan_reading(change, before->tiles, seen.tiles, frame.height);
    } else if (!reuse) {
      // Only small spots moved (a clock's seconds): their rows are read, the rest stands.
      std::vector<bool> rows(seen.tiles.rows, false);
      for (size_t i = 0; i < seen.tiles.tiles.size(); ++i)
        if (seen.tiles.tiles[i] != before->tiles.tiles[i]) rows[i / seen.tiles.cols] = true;
      plan.bands = crop_bands(plan_bands(rows, frame.height), before->tiles, seen.tiles, frame.height, std::nullopt);
    }
  }
  const bool whole = plan.whole() && !reuse;

  OcrJob job{};
  job.bands = std::move(plan.bands);
  job.scroll = plan.scroll;
  job.reuse = reuse;
  if (auto saved = hold_pixels(job, std::move(frame), cfg, at); !saved) {
    // The hash stays: the frame counts as new again next tick, after the usual pause.
    log::error(kTarget, "Failed to save screenshot: {}", saved.error().message());
    remove_job_files(job);
    if (before) windows_.put(std::move(*before));
    return;
  }
  job.screen_hash = seen.hash;
  // The window left behind is remembered as it was last sent.
  WindowFrames::Sent left{last_key_, last_window_, memory_.last_hash(), {}, last_seq_};
  memory_.keep_sent(std::move(seen), key != last_key_ && last_seq_ != 0 ? &left.tiles : nullptr);
  if (key != last_key_ && last_seq_ != 0) windows_.put(std::move(left));
  job.seq = ++seq_counter_;
  job.base_seq = whole ? 0 : key == last_key_ ? last_seq_ : before->seq;
  job.window_key = key;
  job.remembered = windows_.keys();
  if (whole) need_whole_->store(false);
  job.app = app.name;
  job.window_title = app.window_title;
  job.datetime = at.datetime;
  job.timestamp = at.unix_secs;
  job.recording = cfg.recording;
  job.surface = cfg.surface_enabled;
  OcrJob sent_copy_paths;
  sent_copy_paths.screenshot_path = job.screenshot_path;
  sent_copy_paths.bands = job.bands;
  if (auto sent = tx_->send(std::move(job), token); !sent) {
    // Nobody will read these files, and the next frame has no base to build on.
    remove_job_files(sent_copy_paths);
    last_seq_ = 0;
    if (sent.error() != runtime::ChannelError::Cancelled)
      log::error(kTarget, "OCR queue send failed: {}", runtime::to_string(sent.error()));
    return;
  }
  last_seq_ = seq_counter_;
  last_key_ = key;
  last_window_ = app.window.value_or(0);
  last_was_retry_ = retry;
}

OcrConsumer::OcrConsumer(WorkerDeps deps, std::shared_ptr<NeedWholeFrame> need_whole)
    : d_(std::move(deps)), need_whole_(std::move(need_whole)), last_cleanup_start_(d_.clock->now()) {}

ocr_bridge::Recogniser& OcrConsumer::recogniser() {
  if (d_.recogniser) return *d_.recogniser;
  if (!served_ || served_->tool() != d_.ocrtool->path) {
    ocr_bridge::ServedOcr::Limits limits;
    limits.time_limit = d_.ocr_time_limit;
    limits.release_after = d_.ocr_release_after;
    served_ = std::make_unique<ocr_bridge::ServedOcr>(d_.processes, d_.ocrtool->path, limits);
  }
  return *served_;
}

namespace {

ocr_bridge::OcrImage rows_of(const screenshot::Frame& f, int32_t top, int32_t bottom) {
  return {{},
          ocr_bridge::PixelView{f.width, uint32_t(bottom - top), f.rgba.data() + size_t(f.width) * 4 * size_t(top)}};
}

}  // namespace

Result<ocr_bridge::OcrOutput, Error> OcrConsumer::recognise_whole(const OcrJob& job, ocr_bridge::Recogniser& r) {
  auto out = job.frame ? r.recognise(rows_of(*job.frame, 0, int32_t(job.frame->height)))
                       : r.recognise({job.screenshot_path, std::nullopt});
  if (out) readings_.put({job.window_key, job.seq, out->blocks, out->text});
  return out;
}

std::optional<std::vector<OcrBlock>> scroll_blocks(const std::vector<OcrBlock>& blocks, const hash::Scroll& s) {
  const int64_t left = int64_t(s.col0) * hash::kTileSize, right = int64_t(s.col1) * hash::kTileSize;
  std::vector<OcrBlock> out;
  for (const OcrBlock& b : blocks) {
    const int64_t mid = (int64_t(b.bbox[1]) + b.bbox[3]) / 2;
    const bool in_rows = mid >= s.top && mid < s.bottom;
    const bool touches = b.bbox[2] > left && b.bbox[0] < right;
    if (!in_rows || !touches) {
      out.push_back(b);
      continue;
    }
    if (b.bbox[0] < left || b.bbox[2] > right) return std::nullopt;
    OcrBlock moved = b;
    moved.bbox[1] -= s.dy;
    moved.bbox[3] -= s.dy;
    if (moved.bbox[1] >= s.top && moved.bbox[3] <= s.bottom) out.push_back(std::move(moved));
  }
  return out;
}

namespace {

// Whether pixels of the block's own line changed: in its tile columns, away from the edges of its
// box (the ascenders and descenders of the lines beside it may reach into them).
bool pixels_changed(const OcrBlock& b, const OcrBand& band) {
  const int32_t inset = (b.bbox[3] - b.bbox[1]) / 8;
  const int32_t y0 = b.bbox[1] + inset, y1 = std::max(y0 + 1, b.bbox[3] - inset);
  const uint32_t c0 = uint32_t(std::max(0, b.bbox[0])) / hash::kTileSize;
  const uint32_t c1 = uint32_t(std::max({0, b.bbox[0] + 1, b.bbox[2]}) - 1) / hash::kTileSize + 1;
  return band.changed.any(y0, y1, c0, c1);
}

std::vector<OcrBlock> sorted_blocks(std::vector<OcrBlock> blocks) {
  sort_reading_order(blocks, [](const OcrBlock& b) { return Box{b.bbox[0], b.bbox[1], b.bbox[2], b.bbox[3]}; });
  return blocks;
}

// Two readings of the same line: their boxes share columns and most of the lower one's height.
bool same_line(const OcrBlock& a, const OcrBlock& b) {
  const int64_t cols = std::min<int64_t>(a.bbox[2], b.bbox[2]) - std::max<int64_t>(a.bbox[0], b.bbox[0]);
  const int64_t rows = std::min<int64_t>(a.bbox[3], b.bbox[3]) - std::max<int64_t>(a.bbox[1], b.bbox[1]);
  const int64_t lower = std::min<int64_t>(a.bbox[3] - a.bbox[1], b.bbox[3] - b.bbox[1]);
  return cols > 0 && rows > 0 && rows * 2 >= lower;
}

}  // namespace

std::vector<OcrBlock> merge_bands(const std::vector<OcrBlock>* base, const std::vector<BandReading>& readings) {
  // What the crops read where pixels changed is new.
  std::vector<OcrBlock> merged;
  for (const BandReading& r : readings)
    for (const OcrBlock& b : r.blocks)
      if (centred_in(b, r.band.core_top, r.band.core_bottom) && (!base || pixels_changed(b, r.band)))
        merged.push_back(b);
  if (!base) return sorted_blocks(std::move(merged));
  const size_t fresh = merged.size();
  auto same_as_fresh = [&](const OcrBlock& b) {
    for (size_t i = 0; i < fresh; ++i)
      if (same_line(b, merged[i])) return true;
    return false;
  };
  // The earlier reading of a line stays while its pixels do; one that changed, or that a new
  // reading covers, goes.
  std::vector<OcrBlock> dropped;
  std::vector<OcrBlock> kept;
  for (const OcrBlock& b : *base) {
    bool changed = same_as_fresh(b);
    for (const BandReading& r : readings) changed = changed || pixels_changed(b, r.band);
    (changed ? dropped : kept).push_back(b);
  }
  // A dropped reading may have held unchanged lines too (a line read together with the cursor
  // below it), and the earlier reading may have missed a line: those come from the crops. A line
  // the earlier reading kept is never read again from a crop.
  auto covers = [](const std::vector<OcrBlock>& list, const OcrBlock& b) {
    return std::any_of(list.begin(), list.end(), [&](const OcrBlock& o) { return same_line(b, o); });
  };
  for (const BandReading& r : readings)
    for (const OcrBlock& b : r.blocks) {
      const bool whole_in_crop = (b.bbox[1] > r.band.top || r.band.top == 0) && b.bbox[3] < r.band.bottom;
      if (!whole_in_crop || pixels_changed(b, r.band) || covers(kept, b) || same_as_fresh(b)) continue;
      merged.push_back(b);
    }
  for (OcrBlock& b : kept) merged.push_back(std::move(b));
  return sorted_blocks(std::move(merged));
}

Result<std::vector<BandReading>, Error> OcrConsumer::read_bands(const OcrJob& job, ocr_bridge::Recogniser& r,
                                                                uint64_t& inference_ms) {
  std::vector<BandReading> readings;
  for (const OcrBand& band : job.bands) {
    auto out = job.frame ? r.recognise(rows_of(*job.frame, band.top, band.bottom))
                         : r.recognise({band.path, std::nullopt});
    if (!out) return unexpected(std::move(out.error()));
    inference_ms += out->inference_ms;
    for (OcrBlock& b : out->blocks) {
      b.bbox[1] += band.top;
      b.bbox[3] += band.top;
    }
    readings.push_back({band, std::move(out->blocks)});
  }
  return readings;
}

Result<ocr_bridge::OcrOutput, Error> OcrConsumer::recognise(const OcrJob& job) {
  std::lock_guard tool_lock(d_.ocrtool->mu);
  // Closed windows' texts go with them.
  readings_.keep_only(job.remembered, job.window_key);
  ocr_bridge::Recogniser& r = recogniser();
  const WindowReadings::Reading* kept = job.base_seq ? readings_.find(job.window_key, job.base_seq) : nullptr;
  if (job.reuse && kept) {
    // Identical pixels, identical text: nothing is read.
    ocr_bridge::OcrOutput again{kept->text, kept->blocks, 0};
    readings_.put({job.window_key, job.seq, again.blocks, again.text});
    return again;
  }
  if (job.bands.empty() && !job.scroll) return recognise_whole(job, r);

  // The previous result, moved as the view scrolled: what the bands' new text is merged into.
  std::optional<std::vector<OcrBlock>> base;
  if (kept) base = job.scroll ? scroll_blocks(kept->blocks, *job.scroll) : kept->blocks;
  // Without one (a lost result, or a line only partly in the view) the whole frame is read when
  // its pixels are here; otherwise what the bands hold is kept and the next frame is read whole.
  if (!base && job.frame) return recognise_whole(job, r);

  ocr_bridge::OcrOutput merged;
  auto readings = read_bands(job, r, merged.inference_ms);
  if (!readings) return unexpected(std::move(readings.error()));
  if (!base) need_whole_->store(true);
  merged.blocks = merge_bands(base ? &*base : nullptr, *readings);
  for (const OcrBlock& b : merged.blocks) {
    if (!merged.text.empty()) merged.text += ' ';
    merged.text += b.text;
  }
  readings_.put({job.window_key, job.seq, merged.blocks, merged.text});
  return merged;
}

void OcrConsumer::maybe_start_cleanup(const WorkerConfig& cfg) {
  if (d_.clock->now() - last_cleanup_start_ < std::chrono::seconds(7200)) return;
  std::atomic<bool>& flag = d_.cleanup_running ? *d_.cleanup_running : g_cleanup_running;
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) return;
  last_cleanup_start_ = d_.clock->now();
  if (d_.hooks.start_storage_cleanup)
    d_.hooks.start_storage_cleanup(cfg.data_dir, cfg.max_storage_bytes, flag);
  else
    flag.store(false);
}

void OcrConsumer::store_record(const OcrJob& job, const ocr_bridge::OcrOutput& out, const WorkerConfig& cfg) {
  OcrRecord rec{job.timestamp, job.datetime, job.app, job.window_title, "", out.text, out.blocks, job.screen_hash};
  if (d_.hooks.keystroke_snapshot) {
    if (auto sample = d_.hooks.keystroke_snapshot(float(cfg.interval_secs)); sample && d_.hooks.insert_keyboard_window)
      (void)d_.hooks.insert_keyboard_window(cfg.data_dir, job.datetime.substr(0, 10), *sample);
  }
  Res<void> stored = d_.hooks.insert_keyframe ? d_.hooks.insert_keyframe(cfg.data_dir, rec)
                                              : Res<void>(unexpected(Error("no record store")));
  if (!stored) {
    log::error(kTarget, "Failed to save record: {}", stored.error().message());
    return;
  }
  // The recognised text itself stays out of the log.
  log::info(kTarget, "Saved: [{}] {} — {} chars ({}ms OCR)", rec.datetime, rec.app, count_chars(rec.ocr_text),
            out.inference_ms);
  maybe_start_cleanup(cfg);
}

void OcrConsumer::handle(const OcrJob& job) {
  const WorkerConfig cfg = d_.config->snapshot();
  auto out = recognise(job);
  if (!out) {
    log::error(kTarget, "OCR failed: {}", out.error().message());
    remove_job_files(job);
    readings_.drop(job.window_key);
    need_whole_->store(true);
    need_whole_->failed_seq.store(job.seq);
    return;
  }
  if (job.recording) store_record(job, *out, cfg);
  remove_job_files(job);
  if (job.surface && d_.hooks.notify_ocr_ready)
    d_.hooks.notify_ocr_ready(job.app, job.window_title, out->text, job.timestamp);
}

void OcrConsumer::idle() {
  // Frames and their readings are freed by now, but the allocator keeps the pages of every thread
  // that touched them (a frame of a full screen is 8 MB).
  malloc_trim(0);
}

void run_ocr_consumer(std::shared_ptr<OcrQueue> rx, WorkerDeps deps, std::shared_ptr<NeedWholeFrame> need_whole) {
  OcrConsumer consumer(std::move(deps), std::move(need_whole));
  bool busy = false;  // a job came since the last idle stretch
  while (true) {
    auto job = rx->recv(CancellationToken::none(), busy ? std::optional<Clock::Duration>(kOcrIdleAfter) : std::nullopt);
    if (!job && job.error() == runtime::ChannelError::Timeout) {
      consumer.idle();
      busy = false;
      continue;
    }
    if (!job) return;  // closed and drained
    consumer.handle(*job);
    busy = true;
  }
}

void run_worker(WorkerDeps deps, const CancellationToken& token) {
  // The queue starts empty: any screenshot on disk was left by an earlier run that ended abruptly.
  if (size_t n = screenshot::sweep_screenshots(deps.config->snapshot().data_dir / "screenshots"))
    log::info(kTarget, "Removed {} screenshots left by an earlier run", n);
  auto queue = std::make_shared<OcrQueue>(kOcrQueueCapacity, *deps.clock);
  auto need_whole = std::make_shared<NeedWholeFrame>(true);
  std::thread consumer([queue, deps, need_whole] { run_ocr_consumer(queue, deps, need_whole); });
  // Whatever ends the run (cancellation or a panic), the stage finishes the queued jobs and goes.
  struct Finish {
    OcrQueue& q;
    std::thread& t;
    ~Finish() {
      q.close();
      if (t.joinable()) t.join();
    }
  } finish{*queue, consumer};
  CaptureLoop loop(deps, queue, need_whole);
  while (!token.is_cancelled()) {
    auto pause = loop.tick(token);
    if (!deps.clock->sleep_for(pause, token)) break;
  }
}

}  // namespace app_lib::worker
