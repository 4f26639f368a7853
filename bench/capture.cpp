// Cost of one capture tick on a 1920x1080 screen of text: capture, difference hash, WebP encode;
// and the CPU time of one ocrtool run on the saved frame.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/frame_hash.h"
#include "capture/ocr_bridge.h"
#include "platform/window_system.h"
#include "capture/screenshot.h"
#include "support/rendered_screens.h"
#include "capture/worker.h"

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
  const char* words[] = {"capture", "frame", "window", "the", "quick", "brown", "fox", "jumps", "over",
                         "lazy", "dog", "memory", "focus", "record", "search", "index", "value", "return"};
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
  ~SceneWindow() {
    XDestroyWindow(dpy, win);
    XFreePixmap(dpy, pm);
    XCloseDisplay(dpy);
  }
};

const char* kWords[] = {"planning", "budget", "review", "migration", "invoice", "meeting", "release", "customer",
                        "schedule", "report", "feedback", "priority", "deadline", "contract", "roadmap", "design"};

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

}  // namespace

void BM_WorkingSession(benchmark::State& state) {
  std::shared_ptr<platform::WindowSystem> ws = x11_or_skip(state);
  if (!ws) return;
  const char* env = std::getenv("ORVO_OCRTOOL");
  const fs::path tool = env ? fs::path(env) : fs::path(ORVO_SOURCE_DIR) / "build" / "tools" / "ocrtool" / "ocrtool";
  const bool bands = state.range(0) == 1;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove_all(bench_dir() / "session", ec);
    WorkerConfig cfg;
    cfg.recording = true;
    cfg.data_dir = bench_dir() / "session";
    worker::WorkerDeps deps;
    deps.config = std::make_shared<SharedWorkerConfig>(cfg);
    deps.ocrtool = std::make_shared<worker::SharedToolPath>();
    deps.ocrtool->path = tool;
    deps.ws = ws;
    deps.processes = platform::posix_process_launcher();
    deps.names = std::make_shared<active_window::AppNames>();
    deps.names->set_entries({});
    std::string last_text;
    size_t keyframes = 0;
    deps.hooks.insert_keyframe = [&](const fs::path&, const OcrRecord& r) -> Res<void> {
      last_text = r.ocr_text;
      ++keyframes;
      return {};
    };
    auto need_whole = std::make_shared<worker::NeedWholeFrame>(true);
    auto q = std::make_shared<worker::OcrQueue>(16);
    worker::CaptureLoop loop(deps, q, need_whole);
    worker::OcrConsumer consumer(deps, need_whole);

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
          if (bands == false) need_whole->store(true);
          const double before = cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN);
          (void)loop.tick(CancellationToken::none());
          const size_t had = keyframes;
          if (auto job = q->try_recv()) consumer.handle(*job);
          cpu += cpu_ms(RUSAGE_SELF) + cpu_ms(RUSAGE_CHILDREN) - before;
          if (keyframes > had) recall_sum += test_support::recall(s.words(), last_text);
          ++ticks;
        }
      }
    state.counters["ticks"] = ticks;
    state.counters["keyframes"] = double(keyframes);
    state.counters["cpu_share_pct"] = cpu / (ticks * 5000.0) * 100.0;
    state.counters["cpu_ms_per_tick"] = cpu / ticks;
    state.counters["recall"] = keyframes ? recall_sum / double(keyframes) : 0;
  }
}
BENCHMARK(BM_WorkingSession)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
