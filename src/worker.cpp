#include "worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "base/local_time.h"
#include "base/logging.h"
#include "ocr_bridge.h"
#include "screenshot.h"
#include "base/text_util.h"

namespace app_lib::worker {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

}  // namespace

std::string format_local(std::chrono::system_clock::time_point t, const char* fmt) {
  return local_time::format(t, fmt);
}

bool is_own_app(const active_window::FrontmostApp& app) {
  // Our own windows: the desktop shell's window class, or simply our own process.
  if (app.pid && *app.pid == uint32_t(::getpid())) return true;
  if (app.app_id) {
    const std::string& v = app.app_id->value;
    if (v == "com.orvoai.desktop" || v == "com.orvoai.desktop.dev" || v == "orvo" || v == "Orvo") return true;
  }
  return app.name == "QuorvantMemory" || app.name == "app";
}

bool privacy_allows(PrivacyMode mode, const std::vector<AppIdentifier>& blocked,
                    const std::vector<AppIdentifier>& allowed, const std::optional<AppIdentifier>& app_id) {
  if (mode == PrivacyMode::Whitelist) {
    // An application that cannot be named cannot be on the allow list: refused.
    if (!app_id) return false;
    for (auto& a : allowed)
      if (a == *app_id) return true;
    return false;
  }
  if (!app_id) return true;
  for (auto& b : blocked)
    if (b == *app_id) return false;
  return true;
}

CaptureLoop::CaptureLoop(WorkerDeps deps, std::shared_ptr<OcrQueue> tx) : d_(std::move(deps)), tx_(std::move(tx)) {}

Clock::Duration CaptureLoop::tick(const CancellationToken& token) {
  const WorkerConfig cfg = d_.config->snapshot();
  if (!cfg.recording && !cfg.surface_enabled) return 1s;
  if (d_.ws->display_asleep()) return 5s;
  // Below one second the loop would busy-spin on the probes and the capture.
  // (The upper bound only keeps an absurd setting from overflowing into a negative pause.)
  const uint64_t secs = std::clamp<uint64_t>(cfg.interval_secs, 1, 86400ull * 365);
  const Clock::Duration pause =
      cfg.recording ? Clock::Duration(std::chrono::seconds(secs)) : Clock::Duration(1500ms);

  const auto app = active_window::probe_frontmost_app(*d_.ws, *d_.names);
  if (is_own_app(app)) return pause;
  // Decided before any pixels are read.
  if (!privacy_allows(cfg.privacy_mode, cfg.blocked_apps, cfg.allowed_apps, app.app_id)) return pause;

  if (d_.hooks.nudge_step) d_.hooks.nudge_step(app, cfg.data_dir);

  screenshot::ShotResult<screenshot::Frame> frame = unexpected(Error("no capture"));
  if (cfg.capture_mode == CaptureMode::FullScreen) {
    frame = screenshot::capture_screen_at_focus(*d_.ws);
    if (!frame) frame = screenshot::capture_screen(*d_.ws);
  } else {
    if (!app.pid && !warned_missing_pid_) {
      warned_missing_pid_ = true;
      log::warn(kTarget,
                "Active app PID unavailable — caption↔frame PID binding is off, capturing the focused window "
                "instead (Linux: the window manager likely does not expose _NET_WM_PID)");
    }
    frame = screenshot::capture_window(*d_.ws, app.pid);
    if (!frame) {
      log::warn(kTarget, "Per-window capture failed ({}); falling back to full screen", frame.error().message());
      frame = screenshot::capture_screen(*d_.ws);
    }
  }
  if (!frame) {
    log::error(kTarget, "Screenshot error: {}", frame.error().message());
    return pause;
  }

  const uint64_t h = hash::dhash(*frame);
  const auto now = d_.clock->wall_now();
  const int64_t ts = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string datetime = format_local(now, "%Y-%m-%dT%H:%M:%S");

  if (!frame_changed(last_hash_, h)) {
    if (cfg.recording && d_.hooks.insert_heartbeat)
      (void)d_.hooks.insert_heartbeat(cfg.data_dir, ts, datetime, app.name, app.window_title, h);
    return pause;
  }

  const fs::path path = cfg.data_dir / "screenshots" / format_local(now, "%Y-%m-%d") /
                        (format_local(now, "%H-%M-%S") + ".webp");
  // Screenshots show whatever was on screen: the tree stays private even if an older version
  // (or the user) left it open.
  for (const fs::path& dir : {cfg.data_dir / "screenshots", path.parent_path()}) ::chmod(dir.c_str(), 0700);
  if (auto saved = screenshot::save_screenshot(*frame, path); !saved) {
    // The hash stays: the frame counts as new again next tick, after the usual pause.
    log::error(kTarget, "Failed to save screenshot: {}", saved.error().message());
    return pause;
  }
  last_hash_ = h;

  OcrJob job{path, app.name, app.window_title, datetime, ts, h, cfg.recording, cfg.surface_enabled};
  if (auto sent = tx_->send(std::move(job), token); !sent) {
    if (sent.error() == runtime::ChannelError::Cancelled) {
      remove_quietly(path);  // the run is ending; nobody will read it
    } else {
      log::error(kTarget, "OCR queue send failed: {}", runtime::to_string(sent.error()));
    }
  }
  return pause;
}

OcrConsumer::OcrConsumer(WorkerDeps deps) : d_(std::move(deps)), last_cleanup_start_(d_.clock->now()) {}

void OcrConsumer::maybe_start_cleanup(const WorkerConfig& cfg) {
  if (d_.clock->now() - last_cleanup_start_ < 7200s) return;
  std::atomic<bool>& flag = d_.cleanup_running ? *d_.cleanup_running : g_cleanup_running;
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) return;
  last_cleanup_start_ = d_.clock->now();
  if (d_.hooks.start_storage_cleanup)
    d_.hooks.start_storage_cleanup(cfg.data_dir, cfg.max_storage_bytes, flag);
  else
    flag.store(false);
}

void OcrConsumer::handle(const OcrJob& job) {
  const WorkerConfig cfg = d_.config->snapshot();
  std::lock_guard tool_lock(d_.ocrtool->mu);
  auto out = ocr_bridge::run_ocr(d_.ocrtool->path, job.screenshot_path, d_.ocr_time_limit);
  if (!out) {
    log::error(kTarget, "OCR failed: {}", out.error().message());
    remove_quietly(job.screenshot_path);
    return;
  }
  if (job.recording) {
    OcrRecord rec{job.timestamp, job.datetime, job.app, job.window_title, "", out->text, out->blocks, job.screen_hash};
    if (d_.hooks.keystroke_snapshot) {
      if (auto sample = d_.hooks.keystroke_snapshot(float(cfg.interval_secs)); sample && d_.hooks.insert_keyboard_window)
        (void)d_.hooks.insert_keyboard_window(cfg.data_dir, job.datetime.substr(0, 10), *sample);
    }
    Res<void> stored = d_.hooks.insert_keyframe ? d_.hooks.insert_keyframe(cfg.data_dir, rec)
                                                : Res<void>(unexpected(Error("no record store")));
    if (!stored) {
      log::error(kTarget, "Failed to save record: {}", stored.error().message());
    } else {
      // The recognised text itself stays out of the log.
      log::info(kTarget, "Saved: [{}] {} — {} chars ({}ms OCR)", rec.datetime, rec.app, count_chars(rec.ocr_text),
                out->inference_ms);
      maybe_start_cleanup(cfg);
    }
  }
  remove_quietly(job.screenshot_path);
  if (job.surface && d_.hooks.notify_ocr_ready)
    d_.hooks.notify_ocr_ready(job.app, job.window_title, out->text, job.timestamp);
}

void run_ocr_consumer(std::shared_ptr<OcrQueue> rx, WorkerDeps deps) {
  OcrConsumer consumer(std::move(deps));
  while (true) {
    auto job = rx->recv();
    if (!job) return;  // closed and drained
    consumer.handle(*job);
  }
}

void run_worker(WorkerDeps deps, const CancellationToken& token) {
  auto queue = std::make_shared<OcrQueue>(kOcrQueueCapacity, *deps.clock);
  std::thread consumer([queue, deps] { run_ocr_consumer(queue, deps); });
  // Whatever ends the run (cancellation or a panic), the stage finishes the queued jobs and goes.
  struct Finish {
    OcrQueue& q;
    std::thread& t;
    ~Finish() {
      q.close();
      if (t.joinable()) t.join();
    }
  } finish{*queue, consumer};
  CaptureLoop loop(deps, queue);
  while (!token.is_cancelled()) {
    auto pause = loop.tick(token);
    if (!deps.clock->sleep_for(pause, token)) break;
  }
}

}  // namespace app_lib::worker
