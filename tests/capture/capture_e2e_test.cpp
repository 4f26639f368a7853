// The whole capture road under the test session's X server: a real window showing known text,
// the capture loop, the real ocrtool, and the encrypted records.db.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "worker.h"
#include "worker_db.h"

// X11 headers last: their macros (None, Bool) break C++ headers.
#include <cairo-xlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace app_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A window whose background pixmap shows the text, so the server repaints it by itself.
struct TextWindow {
  Display* dpy = nullptr;
  Window win = 0;
  Pixmap pm = 0;
  TextWindow(const char* cls, const char* title, const std::vector<std::string>& lines) {
    dpy = XOpenDisplay(nullptr);
    // A long test session may have let the server's screen saver start: wake the display.
    XForceScreenSaver(dpy, ScreenSaverReset);
    int scr = DefaultScreen(dpy);
    const int w = 1000, h = 500;
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 100, 100, w, h, 0, 0, 0xffffff);
    pm = XCreatePixmap(dpy, win, w, h, DefaultDepth(dpy, scr));
    cairo_surface_t* s = cairo_xlib_surface_create(dpy, pm, DefaultVisual(dpy, scr), w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 44);
    double y = 90;
    for (auto& l : lines) {
      cairo_move_to(cr, 40, y);
      cairo_show_text(cr, l.c_str());
      y += 80;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    XSetWindowBackgroundPixmap(dpy, win, pm);
    XClassHint hint{const_cast<char*>("orvo-e2e"), const_cast<char*>(cls)};
    XSetClassHint(dpy, win, &hint);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    // Not our pid (our own windows are never captured), yet unique to this test process.
    long pid = 0x40000000L + getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, win);
    XClearWindow(dpy, win);
    XSync(dpy, False);
  }
  ~TextWindow() {
    XDestroyWindow(dpy, win);
    XFreePixmap(dpy, pm);
    XCloseDisplay(dpy);
  }
};

size_t files_under(const fs::path& p) {
  size_t n = 0;
  std::error_code ec;
  if (!fs::exists(p, ec)) return 0;
  for (auto& e : fs::recursive_directory_iterator(p, ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// Passes everything to the real window system and counts pixel reads made in a tick whose probe
// found `watched` in front (other tests of the session may move the focus meanwhile).
struct WatchingWindowSystem : platform::WindowSystem {
  std::shared_ptr<platform::WindowSystem> real;
  platform::WindowId watched = 0;
  std::atomic<platform::WindowId> probed{0};
  std::atomic<int> reads_while_watched{0};
  std::atomic<int> probes_of_watched{0};
  void note() {
    if (probed.load() == watched) ++reads_while_watched;
  }
  Result<void, std::string> ensure_connected() override { return real->ensure_connected(); }
  std::optional<platform::WindowId> active_window() override {
    auto w = real->active_window();
    probed = w.value_or(0);
    if (w == watched) ++probes_of_watched;
    return w;
  }
  std::optional<uint32_t> window_pid(platform::WindowId w) override { return real->window_pid(w); }
  std::optional<std::string> window_title(platform::WindowId w) override { return real->window_title(w); }
  std::optional<std::string> window_class(platform::WindowId w) override { return real->window_class(w); }
  Result<std::vector<platform::WindowInfo>, std::string> list_windows() override { return real->list_windows(); }
  Result<std::vector<platform::MonitorInfo>, std::string> list_monitors() override { return real->list_monitors(); }
  Result<platform::PixelBuffer, std::string> capture_window(platform::WindowId w) override {
    note();
    return real->capture_window(w);
  }
  Result<platform::PixelBuffer, std::string> capture_area(int32_t x, int32_t y, uint32_t w, uint32_t h) override {
    note();
    return real->capture_area(x, y, w, h);
  }
  bool activate_window(platform::WindowId w) override { return real->activate_window(w); }
  bool display_asleep() override { return real->display_asleep(); }
};

class CaptureE2E : public ::testing::Test {
 protected:
  std::optional<test_support::DisplayLock> display;
  test_support::TempDir tmp;
  std::optional<test_support::ScopedEnv> home;
  std::optional<db_test::FakeKeys> keys;
  std::shared_ptr<platform::WindowSystem> ws;
  fs::path tool = fs::path(ORVO_BINARY_DIR) / "tools" / "ocrtool" / "ocrtool";

  void SetUp() override {
    display = test_support::lock_display();
    if (!display) GTEST_SKIP() << "needs an X display";
    ASSERT_TRUE(fs::exists(tool)) << tool;
    home.emplace("HOME", tmp.path().string());
    keys.emplace();
    ws = platform::open_x11_window_system();
    ASSERT_TRUE(ws);
  }

  worker::WorkerDeps deps(const fs::path& data_dir, std::function<void(WorkerConfig&)> tweak = {}) {
    WorkerConfig cfg;
    cfg.data_dir = data_dir;
    cfg.recording = true;
    cfg.interval_secs = 1;
    cfg.ocrtool_path = tool;
    if (tweak) tweak(cfg);
    worker::WorkerDeps d;
    d.config = std::make_shared<SharedWorkerConfig>(cfg);
    d.ocrtool = std::make_shared<worker::SharedToolPath>();
    d.ocrtool->path = tool;
    d.ws = ws;
    d.processes = platform::posix_process_launcher();
    d.names = std::make_shared<active_window::AppNames>();
    d.names->set_entries({});
    sqlite::KeySource source = *keys;
    worker::attach_db(d,
                      std::make_shared<db_conn_holder::DbConnHolder>(
                          [source](const fs::path& dir) { return records_db::open_db(dir, source); }),
                      source);
    return d;
  }

  void activate(const TextWindow& w) {
    for (int i = 0; i < 300 && ws->active_window() != platform::WindowId(w.win); ++i) {
      ws->activate_window(w.win);
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(ws->active_window(), platform::WindowId(w.win));
  }
};

}  // namespace

TEST_F(CaptureE2E, KeyframeWithRecognisedTextAndHeartbeats) {
  TextWindow w("OrvoE2E", "Quarterly Report", {"Orbital capture pipeline", "lavender keyframe"});
  activate(w);
  const fs::path data = tmp / ".tallowen";
  auto d = deps(data);
  const std::string today = worker::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");

  CancellationToken token;
  std::thread loop([&] { worker::run_worker(d, token); });
  auto conn = records_db::open_db(data, *keys);
  ASSERT_TRUE(conn) << conn.error().to_string();
  // Other tests of the session may cover or focus their own windows meanwhile, so the test waits
  // for a keyframe of this window with the words, and for heartbeats of this window.
  auto has_words = [](const OcrRecord& r) {
    return r.app == "OrvoE2E" && r.ocr_text.find("capture") != std::string::npos &&
           r.ocr_text.find("keyframe") != std::string::npos;
  };
  std::optional<OcrRecord> found;
  size_t heartbeats = 0;
  for (int i = 0; i < 160 && !(found && heartbeats >= 2); ++i) {
    std::this_thread::sleep_for(250ms);
    auto k = records_db::load_records_for_date(*conn, today, true);
    auto a = records_db::load_records_for_date(*conn, today, false);
    if (!k || !a) continue;
    for (auto& r : *k)
      if (has_words(r)) found = r;
    size_t mine_all = 0, mine_key = 0;
    for (auto& r : *a) mine_all += r.app == "OrvoE2E";
    for (auto& r : *k) mine_key += r.app == "OrvoE2E";
    heartbeats = mine_all - mine_key;
    ws->activate_window(w.win);
  }
  token.cancel();
  loop.join();

  ASSERT_TRUE(found) << "no keyframe of the window with its text";
  const OcrRecord& r = *found;
  EXPECT_EQ(r.window_title, "Quarterly Report");
  EXPECT_EQ(r.datetime.substr(0, 10), today);
  EXPECT_EQ(r.screenshot_path, "");
  EXPECT_FALSE(r.ocr_blocks.empty());
  EXPECT_GE(heartbeats, 2u) << "unchanged ticks leave heartbeats";

  auto hits = records_db::search_fts(*conn, "lavender", 10);
  ASSERT_TRUE(hits) << hits.error().to_string();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().app, "OrvoE2E");
  EXPECT_EQ(hits->front().window_title, "Quarterly Report");
  EXPECT_EQ(files_under(data / "screenshots"), 0u);
}

TEST_F(CaptureE2E, BlockedApplicationLeavesNothing) {
  TextWindow w("OrvoSecret", "Bank", {"account 12345"});
  activate(w);
  const fs::path data = tmp / ".tallowen";
  auto d = deps(data, [](WorkerConfig& c) { c.blocked_apps = {{AppIdentifier::Kind::WmClass, "OrvoSecret"}}; });
  auto watching = std::make_shared<WatchingWindowSystem>();
  watching->real = ws;
  watching->watched = w.win;
  d.ws = watching;
  CancellationToken token;
  std::thread loop([&] { worker::run_worker(d, token); });
  // Positive control: the loop must have found the blocked window in front, more than once.
  for (int i = 0; i < 240 && watching->probes_of_watched.load() < 3; ++i) {
    std::this_thread::sleep_for(250ms);
    ws->activate_window(w.win);
  }
  token.cancel();
  loop.join();
  EXPECT_GE(watching->probes_of_watched.load(), 3) << "no tick ever probed the blocked window";
  EXPECT_EQ(watching->reads_while_watched.load(), 0);
  EXPECT_EQ(files_under(data / "screenshots"), 0u);
  std::error_code ec;
  if (fs::exists(data / "records.db", ec)) {
    auto conn = records_db::open_db(data, *keys);
    ASSERT_TRUE(conn);
    auto rows = records_db::load_recent_records(*conn, 100, false);
    ASSERT_TRUE(rows);
    for (auto& r : *rows) EXPECT_NE(r.app, "OrvoSecret");
  }
}
