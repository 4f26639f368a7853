// Cost of one capture tick on a 1920x1080 screen of text: capture, difference hash, WebP encode;
// and the CPU time of one ocrtool run on the saved frame.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hash.h"
#include "ocr_bridge.h"
#include "platform/window_system.h"
#include "screenshot.h"
#include "worker.h"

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
