// Cost of one capture tick on a 1920x1080 screen of text: capture, difference hash, WebP encode;
// and the CPU time of one ocrtool run on the saved frame.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/frame_hash.h"
#include "capture/ocr_bridge.h"
#include "platform/window_system.h"
#include "capture/screenshot.h"
#include "support/rendered_screens.h"
#include "capture/worker.h"
#include "base/clock.h"
#include "proc_figures.h"
#include "records/records_db.h"
#include "sqlite/key_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace app_lib;
namespace fs = std::filesystem;

namespace {

constexpr int W = 1920, H = 1080;

// A page of editor-like text, dark on light, in a 15 px sans font.
screenshot::Frame text_screen(int variant) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.98, 0.98, 0.97);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 15);
  const char* words[] = {"capture", "frame", "window", "the",   "quick",  "brown",  "fox",   "jumps", "over",
                         "lazy",    "dog",   "memory", "focus", "record", "search", "index", "value", "return"};
  unsigned seed = 12345u + unsigned(variant);
  for (int y = 30; y < H - 10; y += 22) {
    std::string line;
    int n = 6 + int(seed % 12);
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      line += words[(seed >> 8) % 18];
      line += ' ';
    }
    cairo_move_to(cr, 40 + (seed % 5) * 20, y);
    cairo_show_text(cr, line.c_str());
  }
  cairo_surface_flush(s);
  screenshot::Frame f{W, H, std::vector<uint8_t>(size_t(W) * H * 4)};
  const uint8_t* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = data + y * stride + x * 4;  // B G R x
      uint8_t* q = &f.rgba[(size_t(y) * W + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return f;
}

fs::path bench_dir() {
  static fs::path d = [] {
    auto p = fs::temp_directory_path() / ("orvo-bench-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

void BM_Dhash(benchmark::State& state) {
  auto f = text_screen(0);
  for (auto _ : state) benchmark::DoNotOptimize(hash::dhash(f));
}
BENCHMARK(BM_Dhash)->Unit(benchmark::kMillisecond);

void BM_WebpEncodeSave(benchmark::State& state) {
  auto f = text_screen(0);
  auto path = bench_dir() / "frame.webp";
  for (auto _ : state) {
    auto r = screenshot::save_screenshot(f, path);
    if (!r) state.SkipWithError("save failed");
  }
  state.counters["bytes"] = double(fs::file_size(path));
}
BENCHMARK(BM_WebpEncodeSave)->Unit(benchmark::kMillisecond);

// Shows the text screen in a full-screen X window so the real capture path reads it.
struct ScreenWindow {
  Display* dpy = nullptr;
  Window win = 0;
  explicit ScreenWindow(const screenshot::Frame& f) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    int scr = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, W, H, 0, 0, 0xffffff);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    usleep(300000);
    std::vector<char> bgrx(size_t(W) * H * 4);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      bgrx[i * 4] = char(f.rgba[i * 4 + 2]);
      bgrx[i * 4 + 1] = char(f.rgba[i * 4 + 1]);
      bgrx[i * 4 + 2] = char(f.rgba[i * 4]);
    }
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), 24, ZPixmap, 0, bgrx.data(), W, H, 32, 0);
    XPutImage(dpy, win, DefaultGC(dpy, scr), img, 0, 0, 0, 0, W, H);
    img->data = nullptr;
    XDestroyImage(img);
    XSync(dpy, False);
  }
  ~ScreenWindow() {
    if (dpy) XCloseDisplay(dpy);
  }
};

// The X11 window system; without a display, null and the benchmark marked skipped.
auto x11_or_skip(benchmark::State& state) {
  auto ws = platform::open_x11_window_system();
  if (!ws) {
    state.SkipWithError("no X display");
    for (auto _ : state) {
    }
  }
  return ws;
}

void BM_CaptureScreenX11(benchmark::State& state) {
  auto ws = x11_or_skip(state);
  if (!ws) return;
  ScreenWindow sw(text_screen(0));
  for (auto _ : state) {
    auto f = screenshot::capture_screen(*ws);
    if (!f) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_CaptureScreenX11)->Unit(benchmark::kMillisecond);

// A changed tick: capture, hash, save.
void BM_ChangedTickX11(benchmark::State& state) {
  auto ws = x11_or_skip(state);
  if (!ws) return;
  ScreenWindow sw(text_screen(0));
  auto path = bench_dir() / "tick.webp";
  for (auto _ : state) {
    auto f = screenshot::capture_screen(*ws);
    if (!f) {
      state.SkipWithError("capture failed");
      break;
    }
    benchmark::DoNotOptimize(hash::dhash(*f));
    if (!screenshot::save_screenshot(*f, path)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_ChangedTickX11)->Unit(benchmark::kMillisecond);

// A whole unchanged tick of the loop: probes, window list, capture of the focused window, hash.
void BM_UnchangedLoopTickX11(benchmark::State& state) {
  std::shared_ptr<platform::WindowSystem> ws = x11_or_skip(state);
  if (!ws) return;
  ScreenWindow sw(text_screen(0));
  for (int i = 0; i < 100 && ws->active_window() != platform::WindowId(sw.win); ++i) {
    ws->activate_window(sw.win);
    usleep(50000);
  }
  WorkerConfig cfg;
  cfg.recording = true;
  cfg.data_dir = bench_dir() / "data";
  worker::WorkerDeps deps;
  deps.config = std::make_shared<SharedWorkerConfig>(cfg);
  deps.ocrtool = std::make_shared<worker::SharedToolPath>();
  deps.ws = ws;
  deps.processes = platform::posix_process_launcher();
  deps.names = std::make_shared<active_window::AppNames>();
  auto q = std::make_shared<worker::OcrQueue>(16);
  worker::CaptureLoop loop(deps, q);
  (void)loop.tick(CancellationToken::none());  // the first frame is new
  for (auto _ : state) (void)loop.tick(CancellationToken::none());
  state.counters["jobs"] = double(q->size());
}
BENCHMARK(BM_UnchangedLoopTickX11)->Unit(benchmark::kMillisecond);

double children_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// CPU time of one ocrtool run on the saved text screen (tool from ORVO_OCRTOOL or the build tree).
void BM_OcrToolCpu(benchmark::State& state) {
  const char* env = std::getenv("ORVO_OCRTOOL");
  fs::path tool = env ? fs::path(env) : fs::path(ORVO_SOURCE_DIR) / "build" / "tools" / "ocrtool" / "ocrtool";
  if (!fs::exists(tool)) {
    state.SkipWithError("ocrtool not built");
    for (auto _ : state) {
    }
    return;
  }
  auto path = bench_dir() / "ocr.webp";
  (void)screenshot::save_screenshot(text_screen(1), path);
  auto processes = platform::posix_process_launcher();
  double cpu = 0;
  size_t chars = 0;
  for (auto _ : state) {
    double before = children_cpu_ms();
    auto r = ocr_bridge::run_ocr(*processes, tool, path);
    cpu += children_cpu_ms() - before;
    if (!r) {
      state.SkipWithError("ocrtool failed");
      break;
    }
    chars = r->text.size();
  }
  state.counters["cpu_ms"] = cpu / double(state.iterations());
  state.counters["text_bytes"] = double(chars);
}
BENCHMARK(BM_OcrToolCpu)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// ---- A scripted working session ----
//
// Real windows under the X server, the real loop tick and OCR stage, the real ocrtool: typing in
// an editor, reading a chat, browsing pages, with about half the ticks changed. Reports the CPU
// share of one core that capture and recognition take at the default 5 s interval, and the share
// of the words on screen that each keyframe holds. Argument 0 recognises every changed frame
// whole, 1 only the changed bands.

namespace {

// A window whose background pixmap shows a screen; the server repaints it by itself.
struct SceneWindow {
  Display* dpy = nullptr;
  Window win = 0;
  Pixmap pm = 0;
  int w, h;
  SceneWindow(const char* cls, int width, int height) : w(width), h(height) {
    dpy = XOpenDisplay(nullptr);
    int scr = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, w, h, 0, 0, 0xffffff);
    pm = XCreatePixmap(dpy, win, w, h, DefaultDepth(dpy, scr));
    XClassHint hint{const_cast<char*>("orvo-bench"), const_cast<char*>(cls)};
    XSetClassHint(dpy, win, &hint);
    long pid = 0x40000000L + getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XInternAtom(dpy, "CARDINAL", False), 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, win);
    XSync(dpy, False);
  }
  void show(const test_support::Screen& s) {
    // Someone is at work: the server's screen saver (10 idle minutes) must not put the display to
    // sleep, or the loop stops looking.
    XForceScreenSaver(dpy, ScreenSaverReset);
    cairo_surface_t* img = test_support::render(s);
    cairo_surface_flush(img);
    const int stride = cairo_image_surface_get_stride(img);
    XImage* x = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0,
                             reinterpret_cast<char*>(cairo_image_surface_get_data(img)), s.width, s.height, 32, stride);
    XPutImage(dpy, pm, DefaultGC(dpy, DefaultScreen(dpy)), x, 0, 0, 0, 0, s.width, s.height);
    x->data = nullptr;
    XDestroyImage(x);
    cairo_surface_destroy(img);
    XSetWindowBackgroundPixmap(dpy, win, pm);
    XClearWindow(dpy, win);
    XSync(dpy, False);
  }
  // Mapped by the window manager and drawn. It may report the window active a moment before:
  // a tick then would capture the screen as the last scenario left it, not this one.
  bool viewable() {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, win, &a) && a.map_state == IsViewable;
  }
  // Focused and drawn, as the next tick must find it.
  void bring_to_front(platform::WindowSystem& ws) {
    for (int k = 0; k < 100 && (ws.active_window() != platform::WindowId(win) || !viewable()); ++k) {
      ws.activate_window(win);
      usleep(20000);
    }
  }
  ~SceneWindow() {
    XDestroyWindow(dpy, win);
    XFreePixmap(dpy, pm);
    XCloseDisplay(dpy);
  }
};

const char* kWords[] = {"planning", "budget", "review",   "migration", "invoice",  "meeting",  "release", "customer",
                        "schedule", "report", "feedback", "priority",  "deadline", "contract", "roadmap", "design"};

std::string sentence(unsigned& seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += (s.empty() ? "" : " ") + std::string(kWords[(seed >> 8) % 16]);
  }
  return s;
}

test_support::Screen editor_screen(int typed, unsigned seed) {
  test_support::Screen s{"editor", 1280, 720, 0xfafafa, {}, {}};
  for (int i = 0; i < 10 + typed; ++i) s.runs.push_back({40, 40.0 + 28 * i, 16, 0x202020, sentence(seed, 7), true});
  return s;
}

test_support::Screen chat_screen(int messages, unsigned seed) {
  test_support::Screen s{"chat", 1280, 720, 0x1e1f22, {{0, 0, 240, 720, 0x2b2d31}}, {}};
  const char* contacts[] = {"Anna", "Boris", "Clara", "Daniel"};
  for (int i = 0; i < 4; ++i) s.runs.push_back({24, 50.0 + 40 * i, 16, 0xdcdcdc, contacts[i]});
  for (int i = 0; i < 6 + messages; ++i)
    s.runs.push_back({270, 40.0 + 34 * i, 16, 0xe0e0e0, contacts[i % 4] + std::string(": ") + sentence(seed, 6)});
  return s;
}

test_support::Screen browser_screen(int page) {
  unsigned seed = 777u + unsigned(page) * 31u;
  test_support::Screen s{"browser", 1280, 720, 0xffffff, {{0, 0, 1280, 50, 0xe8eaed}}, {}};
  s.runs.push_back({20, 32, 15, 0x202124, "https://news.example/page" + std::to_string(page)});
  s.runs.push_back({60, 110, 26, 0x111111, "Article " + sentence(seed, 3)});
  for (int i = 0; i < 12; ++i) s.runs.push_back({60, 160.0 + 30 * i, 17, 0x222222, sentence(seed, 8)});
  return s;
}

double cpu_ms(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

// Time a process has been on a CPU (ns), from the scheduler's account; 0 when it is gone.
double process_cpu_ms(std::optional<int> pid) {
  if (!pid) return 0;
  std::ifstream f("/proc/" + std::to_string(*pid) + "/schedstat");
  double ns = 0;
  f >> ns;
  return ns / 1e6;
}

double status_mb(std::optional<int> pid, const char* key) {
  if (!pid) return 0;
  std::ifstream f("/proc/" + std::to_string(*pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  return 0;
}

fs::path bench_tool() {
  const char* env = std::getenv("ORVO_OCRTOOL");
  return env ? fs::path(env) : fs::path(ORVO_SOURCE_DIR) / "build" / "tools" / "ocrtool" / "ocrtool";
}

// The road before the serving tool: every image written out as a lossless WebP file and read by
// one whole ocrtool run.
struct PerRunOcr final : ocr_bridge::Recogniser {
  std::shared_ptr<platform::ProcessLauncher> processes;
  fs::path tool, file;
  Result<ocr_bridge::OcrOutput, Error> recognise(const ocr_bridge::OcrImage& image) override {
    fs::path path = image.file;
    if (image.pixels) {
      const ocr_bridge::PixelView& px = *image.pixels;
      screenshot::Frame f{px.width, px.height,
                          std::vector<uint8_t>(px.rgba, px.rgba + size_t(px.width) * px.height * 4)};
      if (auto saved = screenshot::save_screenshot(f, file); !saved) return unexpected(saved.error());
      path = file;
    }
    return ocr_bridge::run_ocr(*processes, tool, path);
  }
};

// Counts the pixels given to the recogniser it wraps.
struct CountingOcr final : ocr_bridge::Recogniser {
  std::shared_ptr<ocr_bridge::Recogniser> inner;
  double pixels = 0;
  size_t runs = 0;
  Result<ocr_bridge::OcrOutput, Error> recognise(const ocr_bridge::OcrImage& image) override {
    ++runs;
    if (image.pixels) pixels += double(image.pixels->width) * image.pixels->height;
    return inner->recognise(image);
  }
};

// The loop and the OCR stage as the app runs them (ocrtool in its serve mode), with the
// keyframes kept in memory: how many, and the last one's text. `before`: the road as it was
// before, one tool run per image and a scrolled frame read like any other (its bands, or whole).
struct Stage {
  worker::WorkerDeps deps;
  std::shared_ptr<ocr_bridge::ServedOcr> served;
  std::shared_ptr<CountingOcr> counted;
  std::shared_ptr<worker::NeedWholeFrame> need_whole = std::make_shared<worker::NeedWholeFrame>(true);
  std::shared_ptr<worker::OcrQueue> q = std::make_shared<worker::OcrQueue>(16);
  std::string last_text;
  size_t keyframes = 0;
  // What the app would store, for the records-on-disk figures (taken out by RecordsOnDisk).
  std::vector<OcrRecord> stored;
  std::vector<OcrRecord> heartbeats;  // timestamp, datetime, app, title and hash only
  std::optional<worker::CaptureLoop> loop;
  std::optional<worker::OcrConsumer> consumer;
  bool before = false;

  Stage(std::shared_ptr<platform::WindowSystem> ws, const fs::path& data_dir, Clock& clock, bool before_road = false)
      : before(before_road) {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
    WorkerConfig cfg;
    cfg.recording = true;
    cfg.interval_secs = 5;
    cfg.data_dir = data_dir;
    deps.config = std::make_shared<SharedWorkerConfig>(cfg);
    deps.ocrtool = std::make_shared<worker::SharedToolPath>();
    deps.ocrtool->path = bench_tool();
    deps.ws = std::move(ws);
    deps.clock = &clock;
    deps.processes = platform::posix_process_launcher();
    deps.names = std::make_shared<active_window::AppNames>();
    deps.names->set_entries({});
    served = std::make_shared<ocr_bridge::ServedOcr>(deps.processes, deps.ocrtool->path);
    deps.recogniser = served;
    if (before) {
      auto per_run = std::make_shared<PerRunOcr>();
      per_run->processes = deps.processes;
      per_run->tool = deps.ocrtool->path;
      per_run->file = data_dir / "frame.webp";
      fs::create_directories(data_dir, ec);
      deps.recogniser = per_run;
    }
    counted = std::make_shared<CountingOcr>();
    counted->inner = deps.recogniser;
    deps.recogniser = counted;
    deps.hooks.insert_keyframe = [this](const fs::path&, const OcrRecord& r) -> Res<void> {
      last_text = r.ocr_text;
      ++keyframes;
      stored.push_back(r);
      return {};
    };
    deps.hooks.insert_heartbeat = [this](const fs::path&, int64_t ts, const std::string& datetime,
                                         const std::string& app, const std::string& title, uint64_t hash) -> Res<void> {
      OcrRecord r;
      r.timestamp = ts;
      r.datetime = datetime;
      r.app = app;
      r.window_title = title;
      r.screen_hash = hash;
      heartbeats.push_back(std::move(r));
      return {};
    };
    loop.emplace(deps, q, need_whole);
    consumer.emplace(deps, need_whole);
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // One tick and the job it queued; answers the pause the loop asks for.
  Clock::Duration tick() {
    const auto pause = loop->tick(CancellationToken::none());
    if (auto job = q->try_recv()) {
      if (before && job->scroll) {
        job->scroll.reset();
        job->bands.clear();
        job->base_seq = 0;
      }
      consumer->handle(*job);
    }
    return pause;
  }
  // CPU time so far of this process (capture, hashing, the stage) and of the recogniser.
  double cpu_ms_now() const { return cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) + process_cpu_ms(served->pid()); }
};

}  // namespace

void BM_WorkingSession(benchmark::State& state) {
  std::shared_ptr<platform::WindowSystem> ws = x11_or_skip(state);
  if (!ws) return;
  const bool bands = state.range(0) == 1;
  for (auto _ : state) {
    Stage stage(ws, bench_dir() / "session", system_clock());
    SceneWindow editor("OrvoBenchEditor", 1280, 720), chat("OrvoBenchChat", 1280, 720),
        browser("OrvoBenchBrowser", 1280, 720);
    int typed = 0, messages = 0, page = 0, ticks = 0;
    double recall_sum = 0, cpu = 0;
    for (int round = 0; round < 2; ++round)
      for (int segment = 0; segment < 3; ++segment) {
        SceneWindow& win = segment == 0 ? editor : segment == 1 ? chat : browser;
        for (int i = 0; i < 8; ++i) {
          // Every second tick the screen changes.
          test_support::Screen s = segment == 0   ? editor_screen(typed += (i % 2), 11u)
                                   : segment == 1 ? chat_screen(messages += (i % 2), 23u)
                                                  : browser_screen(page += (i % 2));
          win.show(s);
          for (int k = 0; k < 100 && ws->active_window() != platform::WindowId(win.win); ++k) {
            ws->activate_window(win.win);
            usleep(20000);
          }
          if (bands == false) stage.need_whole->store(true);
          const double before = stage.cpu_ms_now();
          const size_t had = stage.keyframes;
          (void)stage.tick();
          cpu += stage.cpu_ms_now() - before;
          if (stage.keyframes > had) recall_sum += test_support::recall(s.words(), stage.last_text);
          ++ticks;
        }
      }
    state.counters["ticks"] = ticks;
    state.counters["keyframes"] = double(stage.keyframes);
    state.counters["cpu_share_pct"] = cpu / (ticks * 5000.0) * 100.0;
    state.counters["cpu_ms_per_tick"] = cpu / ticks;
    state.counters["recall"] = stage.keyframes ? recall_sum / double(stage.keyframes) : 0;
  }
}
BENCHMARK(BM_WorkingSession)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// ---- A working day ----
//
// Five ways of working, each for a simulated 10 minutes at the default 5 s interval on a virtual
// clock: a terminal printing a line every second, a chat receiving a message every 20 s, an
// editor while typing (bursts of 3 characters a second), a browser page scrolled one wheel step
// (three lines) every 15 s, and an idle screen whose clock ticks. Real windows under the X server,
// the real loop tick and OCR stage, the real ocrtool in its serve mode. Reports the CPU share of
// one core per scenario and over the whole session (this process's capture and stage work plus
// the recogniser's), CPU per keyframe, the words on screen each keyframe holds, and the
// recogniser's memory, and what records.db grows by in a month (22 days of 8 hours) of each way of
// working and of the five in equal parts. Argument 0 takes the road as it was before the serving
// tool (one tool run per image from a file, no scroll reuse), 1 the road as it is.

namespace {

const char* kDayWords[] = {"orders",    "cache",    "worker",   "request",  "invoice",  "deploy",
                           "budget",    "client",   "review",   "update",   "server",   "report",
                           "planning",  "release",  "meeting",  "design",   "feedback", "schedule",
                           "migration", "customer", "priority", "contract", "roadmap",  "storage"};

std::string day_words(unsigned seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s += (s.empty() ? "" : " ") + std::string(kDayWords[(seed >> 8) % 24]);
  }
  return s;
}

// A terminal printing one log line a second; the newest lines at the bottom.
test_support::Screen terminal_at(double t) {
  test_support::Screen s{"terminal", 1280, 720, 0x1e1e1e, {}, {}};
  const int printed = 40 + int(t), visible = 30;
  for (int i = 0; i < visible; ++i) {
    const int n = printed - visible + i;
    char head[64];
    std::snprintf(head, sizeof head, "[09:%02d:%02d] worker-%d", (n / 60) % 60, n % 60, n % 7);
    s.runs.push_back(
        {12, 26.0 + 22 * i, 14, 0xd0d0d0, std::string(head) + " " + day_words(unsigned(n) * 7919u, 6), true});
  }
  return s;
}

// A chat: contacts beside, a header above, the box to type in below; a message every 20 s.
test_support::Screen chat_at(double t) {
  test_support::Screen s{"chat",
                         1280,
                         720,
                         0x313338,
                         {{0, 0, 240, 720, 0x2b2d31}, {240, 0, 1040, 48, 0x2f3136}, {260, 664, 1000, 44, 0x383a40}},
                         {}};
  const char* contacts[] = {"Anna", "Boris", "Clara", "Daniel", "Elena", "Farid"};
  for (int i = 0; i < 6; ++i) s.runs.push_back({24, 60.0 + 40 * i, 16, 0xdcdcdc, contacts[i]});
  s.runs.push_back({262, 31, 17, 0xf2f3f5, "release planning"});
  s.runs.push_back({276, 692, 15, 0x8e9297, "Message release planning"});
  const int visible = 17, messages = visible + int(t / 20);
  for (int i = 0; i < visible; ++i) {
    const int n = messages - visible + i;
    s.runs.push_back({262, 84.0 + 34 * i, 16, 0xdcddde,
                      std::string(contacts[n % 6]) + ": " + day_words(unsigned(n) * 104729u, 5 + n % 4)});
  }
  return s;
}

// An editor while typing: 20 s bursts at 3 characters a second, then 25 s of reading.
test_support::Screen editor_at(double t) {
  test_support::Screen s{"editor", 1280, 720, 0xfafafa, {{0, 0, 56, 720, 0xf0f0f0}, {0, 692, 1280, 28, 0x007acc}}, {}};
  const double cycle = std::fmod(t, 45.0);
  const int typed = int(std::floor(t / 45.0)) * 60 + int(std::min(cycle, 20.0) * 3);
  // The document: a stream of words, 64 characters a line.
  std::string text = day_words(4242u, 120) + " " + day_words(977u, 400);
  text = text.substr(0, std::min(text.size(), size_t(300 + typed)));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + 64);
    if (end < text.size()) {
      const size_t sp = text.rfind(' ', end);
      if (sp != std::string::npos && sp > pos) end = sp;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + (end < text.size() && text[end] == ' ');
  }
  const int visible = 25, first = std::max(0, int(lines.size()) - visible);
  for (int i = first; i < int(lines.size()); ++i) {
    const double y = 30.0 + 26 * (i - first);
    s.runs.push_back({14, y, 13, 0x999999, std::to_string(i + 1), true});
    s.runs.push_back({70, y, 15, 0x202020, lines[size_t(i)], true});
  }
  s.runs.push_back({1000, 711, 13, 0xffffff,
                    "Ln " + std::to_string(lines.size()) + ", Col " + std::to_string(lines.back().size() + 1)});
  return s;
}

// A long article scrolled one wheel step (three lines) every 15 s under a fixed toolbar.
test_support::Screen browser_at(double t) {
  test_support::Screen s{"browser", 1280, 720, 0xffffff, {{0, 0, 1280, 56, 0xe8eaed}}, {}};
  s.runs.push_back({24, 35, 15, 0x202124, "https://news.example/2026/the-long-read-on-planning"});
  const double offset = 72.0 * std::floor(t / 15.0);
  for (int i = 0; i < 300; ++i) {
    const double y = 96.0 + 24 * i - offset;
    if (y < 56 + 18 || y > 712) continue;  // under the toolbar or below the window
    s.runs.push_back({160, y, 16, 0x222222, day_words(unsigned(i) * 31337u, 10)});
  }
  return s;
}

// The growth of an encrypted records.db as a scenario's keyframes and heartbeats are written to it
// (outside the timed part), as MB in a month of 22 working days of 8 hours.
struct RecordsOnDisk {
  const std::string key = std::string(64, '5');
  const sqlite::KeySource keys{[]() -> Res<bool> { return true; }, [this]() -> Res<std::string> { return key; }};
  fs::path dir;
  double total_bytes = 0, total_secs = 0;
  explicit RecordsOnDisk(fs::path d) : dir(std::move(d)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    (void)size_now();  // the empty database with its schema
  }
  double size_now() {
    auto c = records_db::open_db(dir, keys);
    if (!c) return 0;
    (void)c->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    c->close();
    std::error_code ec;
    return double(fs::file_size(dir / "records.db", ec));
  }
  // MB a month of this scenario alone.
  double add(Stage& stage, double secs) {
    const double before = size_now();
    {
      auto c = records_db::open_db(dir, keys);
      if (!c) return 0;
      for (const auto& h : stage.heartbeats)
        (void)records_db::insert_heartbeat(*c, h.timestamp, h.datetime, h.app, h.window_title, h.screen_hash);
      for (const auto& r : stage.stored) (void)records_db::insert_keyframe(*c, r);
    }
    stage.heartbeats.clear();
    stage.stored.clear();
    const double grown = size_now() - before;
    total_bytes += grown;
    total_secs += secs;
    return month_mb(grown, secs);
  }
  static double month_mb(double bytes, double secs) { return secs > 0 ? bytes * (22 * 8 * 3600.0 / secs) / 1e6 : 0; }
};

// A page left open: only the clock in its corner moves, once a minute.
test_support::Screen idle_at(double t) {
  test_support::Screen s = browser_at(0);
  s.name = "idle";
  char clock[16];
  std::snprintf(clock, sizeof clock, "10:%02d", 12 + int(t / 60));
  s.runs.push_back({1200, 35, 14, 0x202124, clock});
  return s;
}

}  // namespace

void BM_WorkingDay(benchmark::State& state) {
  std::shared_ptr<platform::WindowSystem> ws = x11_or_skip(state);
  if (!ws) return;
  struct Scenario {
    const char* name;
    const char* window_class;
    test_support::Screen (*at)(double);
  };
  const Scenario scenarios[] = {{"terminal", "OrvoDayTerminal", terminal_at},
                                {"chat", "OrvoDayChat", chat_at},
                                {"editor", "OrvoDayEditor", editor_at},
                                {"browser", "OrvoDayBrowser", browser_at},
                                {"idle", "OrvoDayIdle", idle_at}};
  constexpr int kMinutes = 10;
  // ORVO_DAY_MISSES=<file>: each keyframe that lacks words, with the words it lacks and its text.
  const char* misses_path = std::getenv("ORVO_DAY_MISSES");
  std::unique_ptr<FILE, int (*)(FILE*)> misses_file(misses_path ? std::fopen(misses_path, "w") : nullptr, &std::fclose);
  FILE* misses = misses_file.get();
  // ORVO_DAY_ONLY=<name,...>: only these scenarios (a profile of one of them).
  const std::string only = std::getenv("ORVO_DAY_ONLY") ? std::getenv("ORVO_DAY_ONLY") : "";
  for (auto _ : state) {
    VirtualClock clock;
    Stage stage(ws, bench_dir() / "day", clock, state.range(0) == 0);
    RecordsOnDisk disk(bench_dir() / "day-records");
    double total_cpu = 0, total_secs = 0, recall_sum = 0;
    for (const Scenario& sc : scenarios) {
      if (!only.empty() && ("," + only + ",").find("," + std::string(sc.name) + ",") == std::string::npos) continue;
      SceneWindow win(sc.window_class, 1280, 720);
      const auto start = clock.now();
      double cpu = 0, scenario_recall = 0, unchanged_cpu = 0;
      int unchanged_ticks = 0;
      const size_t had = stage.keyframes;
      const double pixels_before = stage.counted->pixels;
      while (clock.now() - start < std::chrono::minutes(kMinutes)) {
        const test_support::Screen s = sc.at(std::chrono::duration<double>(clock.now() - start).count());
        win.show(s);
        win.bring_to_front(*ws);
        const double before = stage.cpu_ms_now();
        const size_t seen = stage.keyframes;
        const auto pause = stage.tick();
        const double spent = stage.cpu_ms_now() - before;
        cpu += spent;
        if (stage.keyframes == seen) {
          unchanged_cpu += spent;
          ++unchanged_ticks;
        }
        if (stage.keyframes > seen) {
          const double r = test_support::recall(s.words(), stage.last_text);
          recall_sum += r;
          scenario_recall += r;
          if (misses && r < 1) {
            std::fprintf(misses, "%s t=%.0f recall=%.3f missed:", sc.name,
                         std::chrono::duration<double>(clock.now() - start).count(), r);
            for (const std::string& w : test_support::missed_words(s.words(), stage.last_text))
              std::fprintf(misses, " %s", w.c_str());
            std::fprintf(misses, "\n  read: %s\n", stage.last_text.c_str());
          }
        }
        clock.advance(pause);
      }
      const double secs = kMinutes * 60;
      const size_t made = stage.keyframes - had;
      state.counters[std::string(sc.name) + "_pct"] = cpu / (secs * 1000.0) * 100.0;
      state.counters[std::string(sc.name) + "_keyframes"] = double(made);
      state.counters[std::string(sc.name) + "_recall"] = made ? scenario_recall / double(made) : 0;
      // Of the pixels of its keyframes, the share given to the recogniser (scrolled and changed
      // frames read through their new rows only).
      state.counters[std::string(sc.name) + "_read_share"] = made ? (stage.counted->pixels - pixels_before) /
                                                                        (double(made) * 1280 * 720)
                                                                  : 0;
      // What a tick costs when there is nothing to recognise: capture, hashes, comparison.
      state.counters[std::string(sc.name) + "_unchanged_tick_ms"] = unchanged_ticks ? unchanged_cpu / unchanged_ticks
                                                                                    : 0;
      state.counters[std::string(sc.name) + "_records_mb_month"] = disk.add(stage, secs);
      total_cpu += cpu;
      total_secs += secs;
    }
    const double keyframes = double(stage.keyframes);
    state.counters["overall_pct"] = total_cpu / (total_secs * 1000.0) * 100.0;
    // The five ways of working in equal parts: a mixed day.
    state.counters["mixed_records_mb_month"] = RecordsOnDisk::month_mb(disk.total_bytes, disk.total_secs);
    state.counters["cpu_ms_per_keyframe"] = keyframes ? total_cpu / keyframes : 0;
    state.counters["recall"] = keyframes ? recall_sum / keyframes : 0;
    state.counters["recogniser_rss_mb"] = status_mb(stage.served->pid(), "VmRSS:");
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    // One run per image: the largest run's peak, as the kernel kept it for reaped children.
    state.counters["recogniser_peak_mb"] = stage.before ? double(children.ru_maxrss) / 1024.0
                                                        : status_mb(stage.served->pid(), "VmHWM:");
    state.counters["recogniser_starts"] = double(stage.served->starts());
  }
}
BENCHMARK(BM_WorkingDay)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// ---- Busy terminals ----
//
// Screens whose text really changes, at the default 5 s interval on a virtual clock, for a
// simulated 10 minutes. Argument 0: one terminal (80 x 24, about 1,700 characters) whose whole
// text is shuffled before every tick. Argument 1: focus rotating every 5 s among four terminals: one
// that stays as it is, one that prints the same listing again and again (the same pixels), a
// clock (its seconds move), and one shuffled every 2 s. Real windows, the real loop tick and OCR
// stage, the real ocrtool in its serve mode. Reports the CPU share of one core (this process and the
// recogniser), the words on screen each keyframe holds, the recogniser's runs and the pixels it
// read per keyframe, and the PSS of this process (the capture process) and of the recogniser: the
// highest seen after a tick, and once the frames stopped and the stage was idle. Targets: 15 % and
// 6 % of one core, recall at least 0.99 (reported only with fewer than 8 cores).

namespace {

// A terminal listing 24 log lines; `order` picks which of the pool's lines stand where.
test_support::Screen terminal_lines(const std::vector<int>& order) {
  test_support::Screen s{"busy terminal", 724, 540, 0x1e1e1e, {}, {}};
  for (size_t i = 0; i < order.size(); ++i) {
    const int n = order[i];
    char head[64];
    std::snprintf(head, sizeof head, "[10:%02d:%02d] worker-%d", (n * 7) % 60, (n * 13) % 60, n % 7);
    s.runs.push_back(
        {8, 22.0 + 22 * double(i), 14, 0xd0d0d0, std::string(head) + " " + day_words(unsigned(n) * 7919u, 5), true});
  }
  return s;
}

std::vector<int> shuffled_lines(unsigned& seed) {
  std::vector<int> pool(200);
  for (int i = 0; i < 200; ++i) pool[size_t(i)] = i;
  for (size_t i = pool.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(pool[i], pool[(seed >> 8) % (i + 1)]);
  }
  pool.resize(24);
  return pool;
}

test_support::Screen clock_terminal(double t) {
  std::vector<int> order(20);
  for (int i = 0; i < 20; ++i) order[size_t(i)] = 100 + i;
  test_support::Screen s = terminal_lines(order);
  char clock[32];
  const int secs = int(t);
  std::snprintf(clock, sizeof clock, "11:%02d:%02d", (secs / 60) % 60, secs % 60);
  s.runs.push_back({8, 22.0 + 22 * 21, 14, 0xd0d0d0, std::string("time ") + clock, true});
  return s;
}

// A field of smaps_rollup in MB; no pid is this process.
double rollup_mb(const char* field, std::optional<int> pid) {
  return double(bench_proc::rollup_kb(field, pid.value_or(0))) / 1024.0;
}

// Private pages in MB: the part of the PSS no other process's mappings change.
double private_mb(std::optional<int> pid) { return double(bench_proc::private_kb(pid.value_or(0))) / 1024.0; }

}  // namespace

void BM_BusyTerminals(benchmark::State& state) {
  std::shared_ptr<platform::WindowSystem> ws = x11_or_skip(state);
  if (!ws) return;
  const bool rotating = state.range(0) == 1;
  constexpr int kMinutes = 10;
  for (auto _ : state) {
    VirtualClock clock;
    Stage stage(ws, bench_dir() / "busy", clock);
    const int windows = rotating ? 4 : 1;
    std::vector<std::unique_ptr<SceneWindow>> wins;
    for (int i = 0; i < windows; ++i)
      wins.push_back(std::make_unique<SceneWindow>(("OrvoBusy" + std::to_string(i)).c_str(), 724, 540));
    unsigned seed = 99u;
    std::vector<int> shuffled = shuffled_lines(seed), listing(24);
    for (int i = 0; i < 24; ++i) listing[size_t(i)] = 50 + i;
    double last_shuffle = -1e9;
    const auto start = clock.now();
    double cpu = 0, recall_sum = 0, peak_self = 0, peak_recogniser = 0, peak_self_private = 0,
           peak_recogniser_private = 0;
    size_t ticks = 0;
    while (clock.now() - start < std::chrono::minutes(kMinutes)) {
      const double t = std::chrono::duration<double>(clock.now() - start).count();
      const int focus = rotating ? int(ticks % 4) : 0;
      // The shuffled terminal changes every interval alone, every 2 s among the four.
      if (!rotating || t - last_shuffle >= 2.0) {
        shuffled = shuffled_lines(seed);
        last_shuffle = t;
      }
      test_support::Screen s = !rotating    ? terminal_lines(shuffled)
                               : focus == 0 ? terminal_lines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
                               : focus == 1 ? terminal_lines(listing)
                               : focus == 2 ? clock_terminal(t)
                                            : terminal_lines(shuffled);
      SceneWindow& win = *wins[size_t(focus)];
      win.show(s);
      win.bring_to_front(*ws);
      const double before = stage.cpu_ms_now();
      const size_t seen = stage.keyframes;
      const auto pause = stage.tick();
      cpu += stage.cpu_ms_now() - before;
      if (stage.keyframes > seen) {
        recall_sum += test_support::recall(s.words(), stage.last_text);
        // ORVO_BUSY_MISSES=1: the words each keyframe lacks.
        if (std::getenv("ORVO_BUSY_MISSES"))
          for (const std::string& w : test_support::missed_words(s.words(), stage.last_text))
            std::printf("  missed (window %d, t=%.0f): %s\n", focus, t, w.c_str());
      }
      peak_self = std::max(peak_self, rollup_mb("Pss", std::nullopt));
      peak_recogniser = std::max(peak_recogniser, rollup_mb("Pss", stage.served->pid()));
      peak_self_private = std::max(peak_self_private, private_mb(std::nullopt));
      peak_recogniser_private = std::max(peak_recogniser_private, private_mb(stage.served->pid()));
      ++ticks;
      clock.advance(pause);
    }
    // The frames stop: the stage goes idle.
    stage.consumer->idle();
    const double secs = kMinutes * 60.0;
    const double keyframes = double(stage.keyframes);
    const double pct = cpu / (secs * 1000.0) * 100.0, recall = keyframes ? recall_sum / keyframes : 0;
    state.counters["cpu_pct"] = pct;
    state.counters["target_pct"] = rotating ? 6 : 15;
    state.counters["keyframes"] = keyframes;
    state.counters["recall"] = recall;
    state.counters["ocr_runs_per_keyframe"] = keyframes ? double(stage.counted->runs) / keyframes : 0;
    state.counters["read_share"] = keyframes ? stage.counted->pixels / (keyframes * 724 * 540) : 0;
    state.counters["pss_peak_mb"] = peak_self;
    state.counters["pss_settled_mb"] = rollup_mb("Pss", std::nullopt);
    state.counters["recogniser_pss_peak_mb"] = peak_recogniser;
    state.counters["recogniser_pss_mb"] = rollup_mb("Pss", stage.served->pid());
    // Private and anonymous beside the PSS: the PSS of shared libraries moves with whoever else
    // maps them, these do not.
    state.counters["private_peak_mb"] = peak_self_private;
    state.counters["private_settled_mb"] = private_mb(std::nullopt);
    state.counters["anon_settled_mb"] = rollup_mb("Pss_Anon", std::nullopt);
    state.counters["recogniser_private_peak_mb"] = peak_recogniser_private;
    state.counters["recogniser_anon_mb"] = rollup_mb("Pss_Anon", stage.served->pid());
    state.counters["load_1m"] = bench_proc::load_1m();
    // Printed as well: a run that misses a target reports no counters.
    std::printf(
        "  %s: %.2f %% of one core (target %d), recall %.3f, %.0f keyframes, %.2f recogniser runs and "
        "%.2f of the pixels per keyframe, PSS %.1f MB peak %.1f MB settled (private %.1f peak %.1f settled, "
        "anon %.1f), recogniser %.1f MB peak (private %.1f peak, anon %.1f), load %.1f\n",
        rotating ? "rotating" : "shuffled", pct, rotating ? 6 : 15, recall, keyframes,
        state.counters["ocr_runs_per_keyframe"].value, state.counters["read_share"].value, peak_self,
        state.counters["pss_settled_mb"].value, peak_self_private, state.counters["private_settled_mb"].value,
        state.counters["anon_settled_mb"].value, peak_recogniser, peak_recogniser_private,
        state.counters["recogniser_anon_mb"].value, bench_proc::load_1m());
    const bool applies = std::thread::hardware_concurrency() >= 8;
    if (applies && (pct > (rotating ? 6 : 15) || recall < 0.99)) state.SkipWithError("a target is missed");
  }
}
BENCHMARK(BM_BusyTerminals)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// The lossless WebP preset (0 fastest .. 9 smallest) on the benchmarks' screens: encoding time
// and size, for frames that are written out (when more wait than memory keeps).
void BM_WebpLossless(benchmark::State& state) {
  std::vector<screenshot::Frame> frames{text_screen(0)};
  for (auto at : {terminal_at, chat_at, editor_at, browser_at}) {
    const test_support::Screen s = at(0);
    frames.push_back({uint32_t(s.width), uint32_t(s.height), test_support::rgba_pixels(s)});
  }
  double bytes = 0, cpu = 0;
  for (auto _ : state) {
    bytes = 0;
    const double before = cpu_ms(RUSAGE_SELF);
    for (const auto& f : frames) {
      auto r = screenshot::encode_webp(f, int(state.range(0)));
      if (!r) state.SkipWithError("encode failed");
      bytes += r ? double(r->size()) : 0;
    }
    cpu += cpu_ms(RUSAGE_SELF) - before;
  }
  state.counters["kb_per_screen"] = bytes / double(frames.size()) / 1024.0;
  state.counters["cpu_ms_per_screen"] = cpu / double(state.iterations()) / double(frames.size());
}
BENCHMARK(BM_WebpLossless)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);
