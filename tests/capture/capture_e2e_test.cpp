// The whole capture road under the test session's X server: a real window showing known text,
// the capture loop, the real ocrtool, and the encrypted records.db.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"
#include "capture/worker.h"
#include "capture/worker_db.h"
#include "base/logging.h"
#include "settings/settings_file.h"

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
  struct Place {
    int x = 100, y = 100, w = 1000, h = 500;
    bool above = false;      // kept above other windows by the window manager
    bool popup = false;      // override-redirect: a menu or tooltip the window manager never sees
    bool classless = false;  // no WM_CLASS (then only its process names its application)
    long pid_offset = 0;     // tells the test's processes apart
  };
  TextWindow(const char* cls, const char* title, const std::vector<std::string>& lines)
      : TextWindow(cls, title, lines, Place{}) {}
  TextWindow(const char* cls, const char* title, const std::vector<std::string>& lines, Place place) {
    dpy = XOpenDisplay(nullptr);
    // A long test session may have let the server's screen saver start: wake the display.
    XForceScreenSaver(dpy, ScreenSaverReset);
    int scr = DefaultScreen(dpy);
    const int w = place.w, h = place.h;
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), place.x, place.y, w, h, 0, 0, 0xffffff);
    if (place.popup) {
      XSetWindowAttributes attrs{};
      attrs.override_redirect = True;
      XChangeWindowAttributes(dpy, win, CWOverrideRedirect, &attrs);
    }
    if (place.above) {
      Atom above = XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False);
      XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&above), 1);
    }
    // Placed where asked, not where the window manager would put it.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = place.x;
    hints.y = place.y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy, win, &hints);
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
    if (!place.classless) XSetClassHint(dpy, win, &hint);
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    // Not our pid (our own windows are never captured), yet unique to this test process.
    long pid = 0x40000000L + getpid() + place.pid_offset;
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, win);
    if (place.popup) XRaiseWindow(dpy, win);
    XClearWindow(dpy, win);
    XSync(dpy, False);
  }
  // Draws one more line of text into the window's picture.
  void add_line(const std::string& text, int y) {
    draw("DejaVu Sans", 28, [&](cairo_t* cr) {
      cairo_move_to(cr, 40, y);
      cairo_show_text(cr, text.c_str());
    });
  }
  // Paints the whole picture again: `lines` from the top, `step` px apart, as a terminal shows them.
  void show_lines(const std::vector<std::string>& lines, double size, double step) {
    draw("DejaVu Sans Mono", size, [&](cairo_t* cr) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      for (size_t i = 0; i < lines.size(); ++i) {
        cairo_move_to(cr, 20, 10 + size + step * double(i));
        cairo_show_text(cr, lines[i].c_str());
      }
    });
  }
  // Draws black text with `paint` into the window's picture and shows it.
  template <class Paint>
  void draw(const char* font, double size, Paint paint) {
    int scr = DefaultScreen(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, win, &a);
    cairo_surface_t* s = cairo_xlib_surface_create(dpy, pm, DefaultVisual(dpy, scr), a.width, a.height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, font, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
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
  Result<std::vector<platform::WindowInfo>, std::string> list_unmanaged_windows() override {
    return real->list_unmanaged_windows();
  }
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

// The capture loop on its own thread, stopped and joined also when an assertion ends the test
// early (a joinable std::thread going out of scope would abort the whole process).
struct RunningWorker {
  RunningWorker(const worker::WorkerDeps& d, CancellationToken& t)
      : token(t), thread([d, &t] { worker::run_worker(d, t); }) {}
  ~RunningWorker() {
    token.cancel();
    join();
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  CancellationToken& token;
  std::thread thread;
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
    worker::attach_db(d, std::make_shared<db_conn_holder::DbConnHolder>([source](const fs::path& dir) {
                        return records_db::open_db(dir, source);
                      }),
                      source);
    return d;
  }

  // The loop's window system, counting what it does while `w` is in front.
  std::shared_ptr<WatchingWindowSystem> watch(worker::WorkerDeps& d, const TextWindow& w) {
    auto watching = std::make_shared<WatchingWindowSystem>();
    watching->real = ws;
    watching->watched = w.win;
    d.ws = watching;
    return watching;
  }
  // Keeps `w` in front until the loop has probed it `times` (other tests may take the focus).
  void until_probed(WatchingWindowSystem& watching, const TextWindow& w, int times = 3) {
    for (int i = 0; i < 240 && watching.probes_of_watched.load() < times; ++i) {
      std::this_thread::sleep_for(250ms);
      ws->activate_window(w.win);
    }
  }

  // A managed window is in the window manager's list only once it has taken it in, some time after
  // the map request.
  void until_listed(const TextWindow& w) {
    auto listed = [&] {
      auto wins = ws->list_windows();
      if (!wins) return false;
      for (auto& i : *wins)
        if (i.id == platform::WindowId(w.win)) return true;
      return false;
    };
    // Generous: with several test sessions on the machine the window manager can lag seconds.
    for (int i = 0; i < 1500 && !listed(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(listed());
  }
  // A window the manager has not taken in yet cannot be activated.
  void activate(const TextWindow& w) {
    until_listed(w);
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
  RunningWorker loop(d, token);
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
  auto watching = watch(d, w);
  CancellationToken token;
  RunningWorker loop(d, token);
  // Positive control: the loop must have found the blocked window in front, more than once.
  until_probed(*watching, w);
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

namespace {

// Keyframes of `app` so far, read afresh.
std::vector<OcrRecord> keyframes_of(const fs::path& data, const sqlite::KeySource& keys, const std::string& app) {
  std::vector<OcrRecord> out;
  auto conn = records_db::open_db(data, keys);
  if (!conn) return out;
  auto k = records_db::load_records_for_date(*conn, worker::format_local(std::chrono::system_clock::now(), "%Y-%m-%d"),
                                             true);
  if (!k) return out;
  for (auto& r : *k)
    if (r.app == app) out.push_back(r);
  return out;
}

}  // namespace

TEST_F(CaptureE2E, RefusedWindowsNeverReachTheRecord) {
  struct Case {
    const char* name;
    TextWindow::Place secret_place;
    CaptureMode mode;
  };
  // Over the focused window (read from the screen, as without a compositor), and beside it when
  // the whole screen is taken.
  const Case cases[] = {
      {"covering", {300, 330, 700, 250, true}, CaptureMode::ActiveWindow},
      {"beside, full screen", {1150, 100, 700, 400, false}, CaptureMode::FullScreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextWindow allowed("OrvoAllowed", "Notes", {"harmless orchard notes", "plain marmalade recipe"},
                       {100, 100, 1000, 500});
    TextWindow secret("OrvoSecret", "Bank", {"PASSWORD zebra", "BALANCE walrus"}, c.secret_place);
    activate(allowed);
    const fs::path data = tmp / (std::string(".tallowen-") + (c.mode == CaptureMode::ActiveWindow ? "w" : "f"));
    auto d = deps(data, [&](WorkerConfig& cfg) {
      cfg.blocked_apps = {{AppIdentifier::Kind::WmClass, "OrvoSecret"}};
      cfg.capture_mode = c.mode;
    });
    CancellationToken token;
    RunningWorker loop(d, token);
    std::vector<OcrRecord> mine;
    for (int i = 0; i < 160; ++i) {
      std::this_thread::sleep_for(250ms);
      mine = keyframes_of(data, *keys, "OrvoAllowed");
      bool read = false;
      for (auto& r : mine) read |= r.ocr_text.find("marmalade") != std::string::npos;
      if (read) break;
      ws->activate_window(allowed.win);
    }
    token.cancel();
    loop.join();
    bool read = false;
    for (auto& r : mine) {
      read |= r.ocr_text.find("marmalade") != std::string::npos;
      for (const char* word : {"PASSWORD", "zebra", "BALANCE", "walrus", "Bank"})
        EXPECT_EQ(r.ocr_text.find(word), std::string::npos) << word << " in: " << r.ocr_text;
    }
    // Positive control: the allowed window's own words were read.
    EXPECT_TRUE(read) << "the allowed window was never recorded";
    EXPECT_TRUE(keyframes_of(data, *keys, "OrvoSecret").empty());
  }
}

TEST_F(CaptureE2E, NewLinesOfTextAreNewKeyframes) {
  // A line typed into an editor, a line appended to a terminal: a few words on an otherwise
  // unchanged window must each give a keyframe holding them.
  TextWindow w("OrvoEditor", "notes.txt", {"first steady line", "second steady line"});
  activate(w);
  const fs::path data = tmp / ".tallowen";
  auto d = deps(data);
  CancellationToken token;
  RunningWorker loop(d, token);
  auto wait_for_words = [&](const char* word) {
    for (int i = 0; i < 160; ++i) {
      for (auto& r : keyframes_of(data, *keys, "OrvoEditor"))
        if (r.ocr_text.find(word) != std::string::npos) return true;
      std::this_thread::sleep_for(250ms);
      ws->activate_window(w.win);
    }
    return false;
  };
  EXPECT_TRUE(wait_for_words("steady"));
  w.add_line("pelican typed", 250);
  EXPECT_TRUE(wait_for_words("pelican"));
  w.add_line("$ ls quokka", 330);
  EXPECT_TRUE(wait_for_words("quokka"));
  token.cancel();
  loop.join();
  // Each change is its own keyframe, and the last still holds the old lines too.
  auto frames = keyframes_of(data, *keys, "OrvoEditor");
  ASSERT_GE(frames.size(), 3u);
  EXPECT_NE(frames.back().ocr_text.find("steady"), std::string::npos) << frames.back().ocr_text;
}

TEST_F(CaptureE2E, PopupsOfRefusedApplicationsNeverReachTheRecord) {
  // Menus and tooltips are in no window manager's list; wherever the whole monitor is taken they
  // must be painted out like the windows of their application.
  struct Case {
    const char* name;
    CaptureMode mode;
    TextWindow::Place allowed_place;
    TextWindow::Place popup_place;
  };
  const Case cases[] = {
      {"full screen, popup with its class",
       CaptureMode::FullScreen,
       {100, 100, 1000, 500},
       {1150, 120, 700, 300, false, true}},
      {"window under the size floor",
       CaptureMode::ActiveWindow,
       {100, 100, 1000, 120},
       {1150, 120, 700, 300, false, true}},
      {"full screen, popup named by its process",
       CaptureMode::FullScreen,
       {100, 100, 1000, 500},
       {1150, 120, 700, 300, false, true, true, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextWindow allowed("OrvoAllowed", "Notes", {"plain marmalade recipe"}, c.allowed_place);
    // The refused application's own window, elsewhere on the screen: its process owns the popup.
    TextWindow secret_main("OrvoSecret", "Bank", {"vault"}, {1300, 800, 400, 200, false, false, false, 1});
    TextWindow popup("OrvoSecret", "", {"PASSWORD zebra", "BALANCE walrus"}, c.popup_place);
    // A popup is named by its process only through a listed window of that process.
    until_listed(secret_main);
    if (HasFatalFailure()) return;
    activate(allowed);
    XRaiseWindow(popup.dpy, popup.win);
    XSync(popup.dpy, False);
    const fs::path data = tmp / (std::string(".tallowen-popup-") + std::to_string(&c - cases));
    auto d = deps(data, [&](WorkerConfig& cfg) {
      cfg.blocked_apps = {{AppIdentifier::Kind::WmClass, "OrvoSecret"}};
      cfg.capture_mode = c.mode;
    });
    CancellationToken token;
    RunningWorker loop(d, token);
    std::vector<OcrRecord> mine;
    bool read = false;
    for (int i = 0; i < 160 && !read; ++i) {
      std::this_thread::sleep_for(250ms);
      mine = keyframes_of(data, *keys, "OrvoAllowed");
      for (auto& r : mine) read |= r.ocr_text.find("marmalade") != std::string::npos;
      ws->activate_window(allowed.win);
      XRaiseWindow(popup.dpy, popup.win);
      XSync(popup.dpy, False);
    }
    token.cancel();
    loop.join();
    EXPECT_TRUE(read) << "the allowed window was never recorded";
    for (auto& r : mine)
      for (const char* word : {"PASSWORD", "zebra", "BALANCE", "walrus", "vault"})
        EXPECT_EQ(r.ocr_text.find(word), std::string::npos) << word << " in: " << r.ocr_text;
    EXPECT_TRUE(keyframes_of(data, *keys, "OrvoSecret").empty());
  }
}

TEST_F(CaptureE2E, ADamagedSettingsFileNeverWidensWhatIsRecorded) {
  // A hand-edited settings file with one bad value: the block list still holds.
  TextWindow secret("OrvoSecret", "Bank", {"PASSWORD zebra"}, {100, 100, 1000, 500});
  TextWindow allowed("OrvoAllowed", "Notes", {"plain marmalade recipe"}, {100, 650, 1000, 300});
  const fs::path data = tmp / ".tallowen";
  fs::create_directories(data);
  test_support::write_file(data / "settings.json", R"({
  "interval_secs": "5",
  "privacy_mode": "blacklist",
  "blocked_apps": [{"type": "WmClass", "value": "OrvoSecret"}]
})");
  const AppSettings loaded = storage::load_settings();
  ASSERT_EQ(loaded.blocked_apps, std::vector<AppIdentifier>{AppIdentifier::wm_class("OrvoSecret")})
      << test_support::read_file(data / "settings.json");
  auto d = deps(data, [&](WorkerConfig& cfg) {
    cfg.apply_settings(loaded);
    cfg.interval_secs = 1;
  });
  d.hooks.capture_held = [] { return storage::capture_held_by_settings_repair(); };
  activate(secret);
  auto watching = watch(d, secret);
  CancellationToken token;
  RunningWorker loop(d, token);
  until_probed(*watching, secret);
  // Positive control: the allowed window is recorded once it is in front.
  bool read = false;
  for (int i = 0; i < 160 && !read; ++i) {
    ws->activate_window(allowed.win);
    std::this_thread::sleep_for(250ms);
    for (auto& r : keyframes_of(data, *keys, "OrvoAllowed")) read |= r.ocr_text.find("marmalade") != std::string::npos;
  }
  token.cancel();
  loop.join();
  EXPECT_GE(watching->probes_of_watched.load(), 3) << "no tick ever probed the blocked window";
  EXPECT_EQ(watching->reads_while_watched.load(), 0);
  EXPECT_TRUE(read) << "the allowed window was never recorded";
  EXPECT_TRUE(keyframes_of(data, *keys, "OrvoSecret").empty());
}

TEST_F(CaptureE2E, UnreadablePrivacySettingsHoldCaptureUntilSeen) {
  TextWindow allowed("OrvoAllowed", "Notes", {"plain marmalade recipe"});
  const fs::path data = tmp / ".tallowen";
  fs::create_directories(data);
  // The block list itself does not read: nothing may be recorded until the user has seen that.
  test_support::write_file(data / "settings.json", R"({"blocked_apps": "OrvoSecret"})");
  const AppSettings loaded = storage::load_settings();
  ASSERT_TRUE(storage::capture_held_by_settings_repair());
  auto d = deps(data, [&](WorkerConfig& cfg) {
    cfg.apply_settings(loaded);
    cfg.interval_secs = 1;
  });
  d.hooks.capture_held = [] { return storage::capture_held_by_settings_repair(); };
  auto watching = watch(d, allowed);
  activate(allowed);
  log::Capture logs;
  CancellationToken token;
  RunningWorker loop(d, token);
  for (int i = 0; i < 100 && !logs.contains(log::Level::warn, "Capture waits"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(logs.contains(log::Level::warn, "Capture waits"));
  // Three ticks' worth of holding: the window was never probed nor read.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(watching->probes_of_watched.load(), 0);
  EXPECT_EQ(watching->reads_while_watched.load(), 0);
  // Seen: capture goes on.
  ASSERT_TRUE(storage::dismiss_settings_repair());
  bool read = false;
  for (int i = 0; i < 160 && !read; ++i) {
    std::this_thread::sleep_for(250ms);
    ws->activate_window(allowed.win);
    for (auto& r : keyframes_of(data, *keys, "OrvoAllowed")) read |= r.ocr_text.find("marmalade") != std::string::npos;
  }
  token.cancel();
  loop.join();
  EXPECT_TRUE(read) << "capture never resumed";
}

namespace {

// Reads with the serving tool and counts the pixels it was given.
struct CountingRecogniser : ocr_bridge::Recogniser {
  ocr_bridge::ServedOcr served;
  uint64_t pixels = 0;
  explicit CountingRecogniser(const fs::path& tool) : served(platform::posix_process_launcher(), tool) {}
  Result<ocr_bridge::OcrOutput, Error> recognise(const ocr_bridge::OcrImage& image) override {
    if (image.pixels) pixels += uint64_t(image.pixels->width) * image.pixels->height;
    return served.recognise(image);
  }
};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

TEST_F(CaptureE2E, ScrolledWindowIsReadThroughItsNewRowsOnly) {
  // A terminal printing two more lines: every line moves up, two come in at the bottom.
  const char* words[] = {"alpha",  "bravo", "charlie", "delta", "echo",     "foxtrot", "golf", "hotel",  "india",
                         "juliet", "kilo",  "lima",    "mike",  "november", "oscar",   "papa", "quebec", "romeo"};
  std::vector<std::string> lines;
  for (int i = 0; i < 18; ++i)
    lines.push_back("$ echo " + std::string(words[i]) + " " + std::to_string(100 + i * 7) + " " + words[(i * 5) % 18]);
  TextWindow w("OrvoTerm", "bash", {});
  w.show_lines(std::vector<std::string>(lines.begin(), lines.begin() + 16), 18, 28);
  activate(w);
  auto d = deps(tmp / ".tallowen");
  auto reader = std::make_shared<CountingRecogniser>(tool);
  d.recogniser = reader;
  std::vector<OcrRecord> records;
  d.hooks.insert_keyframe = [&](const fs::path&, const OcrRecord& r) -> Res<void> {
    records.push_back(r);
    return {};
  };
  auto need_whole = std::make_shared<worker::NeedWholeFrame>(true);
  auto q = std::make_shared<worker::OcrQueue>(16);
  worker::CaptureLoop loop(d, q, need_whole);
  worker::OcrConsumer consumer(d, need_whole);
  // Other tests of the session may take the focus meanwhile: a tick counts when it read this window.
  auto next_job = [&]() -> std::optional<worker::OcrJob> {
    for (int i = 0; i < 100; ++i) {
      activate(w);
      (void)loop.tick(CancellationToken::none());
      if (auto job = q->try_recv(); job && job->app == "OrvoTerm") return std::move(*job);
    }
    return std::nullopt;
  };
  auto first = next_job();
  ASSERT_TRUE(first);
  consumer.handle(*first);
  ASSERT_EQ(records.size(), 1u);

  w.show_lines(std::vector<std::string>(lines.begin() + 2, lines.end()), 18, 28);
  auto scrolled = next_job();
  ASSERT_TRUE(scrolled);
  ASSERT_TRUE(scrolled->scroll) << "the frame was not taken for a scroll";
  EXPECT_EQ(scrolled->scroll->dy, 56);
  ASSERT_TRUE(scrolled->frame);
  const uint64_t frame_pixels = uint64_t(scrolled->frame->width) * scrolled->frame->height;
  const uint64_t before = reader->pixels;
  consumer.handle(*scrolled);
  const uint64_t read = reader->pixels - before;
  ASSERT_EQ(records.size(), 2u);
  // The two lines that came in (56 rows), their margins and the tile rows they touch: no more.
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, uint64_t(scrolled->frame->width) * (56 + 2 * worker::kBandMargin + 2 * hash::kTileSize))
      << read << " of " << frame_pixels;

  // The record holds what reading the whole frame gives: the same words in the same order.
  auto whole = reader->served.recognise(
      {{}, ocr_bridge::PixelView{scrolled->frame->width, scrolled->frame->height, scrolled->frame->rgba.data()}});
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(words_of(records[1].ocr_text), words_of(whole->text));
  EXPECT_NE(records[1].ocr_text.find("romeo"), std::string::npos) << records[1].ocr_text;
  EXPECT_EQ(records[1].ocr_text.find("alpha"), std::string::npos) << records[1].ocr_text;
}

TEST_F(CaptureE2E, ATerminalsNewLineKeepsTheLinesAboveIt) {
  // A terminal prints a banner, a line of markup, then one line at a time below them. Each line
  // stays on screen, so a word read once stays in every later keyframe, and every word a reading
  // of the whole window finds is found by a search in the newest keyframe.
  if (!fs::exists("/usr/bin/xterm")) GTEST_SKIP() << "needs xterm";
  const std::vector<std::vector<std::string>> lines = {{"walnut", "pigeon", "saffron"},
                                                       {"ember", "falcon", "juniper"},
                                                       {"meadow", "otter", "quartz"},
                                                       {"velvet", "heron", "cobalt"}};
  std::string script =
      "printf 'CAPTURE TEST banner: apricot bison cactus\\nHOSTILEMARK <script>alert(1)</script> <b>boldtext</b>\\n'; ";
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string go = (tmp / ("go" + std::to_string(i))).string();
    script += "while [ ! -e " + go + " ]; do sleep 0.1; done; printf 'line " + std::to_string(i + 1) + ": " +
              lines[i][0] + " " + lines[i][1] + " " + lines[i][2] + "\\n'; ";
  }
  script += "exec sleep 600";
  auto launcher = platform::posix_process_launcher();
  auto term = launcher->spawn({{"/usr/bin/xterm", "-class", "OrvoXTerm", "-geometry", "90x20+100+100", "-fa",
                                "DejaVu Sans Mono", "-fs", "11", "-e", "/bin/sh", "-c", script},
                               std::chrono::minutes(5)});
  ASSERT_TRUE(term);
  std::optional<platform::WindowId> win;
  for (int i = 0; i < 200 && !win; ++i) {
    std::this_thread::sleep_for(50ms);
    if (auto all = ws->list_windows())
      for (auto& w : *all)
        if (w.app_name == "OrvoXTerm") win = w.id;
  }
  ASSERT_TRUE(win) << "the terminal never showed";
  const fs::path data = tmp / ".tallowen";
  auto d = deps(data);
  CancellationToken token;
  RunningWorker loop(d, token);
  auto newest = [&] {
    auto frames = keyframes_of(data, *keys, "OrvoXTerm");
    return frames.empty() ? std::string() : frames.back().ocr_text;
  };
  auto wait_for_word = [&](const std::string& word) {
    for (int i = 0; i < 120; ++i) {
      if (newest().find(word) != std::string::npos) return true;
      ws->activate_window(*win);
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  std::vector<std::string> known = {"CAPTURE", "banner", "apricot", "bison", "cactus", "HOSTILEMARK", "boldtext"};
  for (auto& l : lines) known.insert(known.end(), l.begin(), l.end());
  ASSERT_TRUE(wait_for_word("boldtext")) << newest();
  std::string before = newest();
  for (size_t i = 0; i < lines.size(); ++i) {
    test_support::write_file(tmp / ("go" + std::to_string(i)), "");
    ASSERT_TRUE(wait_for_word(lines[i][2])) << newest();
    const std::string now = newest();
    for (const std::string& word : known) {
      if (before.find(word) == std::string::npos) continue;
      EXPECT_NE(now.find(word), std::string::npos) << "line " << i + 1 << " lost \"" << word << "\": " << now;
    }
    before = now;
  }
  token.cancel();
  loop.join();

  auto shot = ws->capture_window(*win);
  ASSERT_TRUE(shot) << shot.error();
  ocr_bridge::ServedOcr reader(platform::posix_process_launcher(), tool);
  auto whole = reader.recognise({{}, ocr_bridge::PixelView{shot->width, shot->height, shot->rgba.data()}});
  ASSERT_TRUE(whole) << whole.error().to_string();
  auto conn = records_db::open_db(data, *keys);
  ASSERT_TRUE(conn);
  const auto frames = keyframes_of(data, *keys, "OrvoXTerm");
  ASSERT_FALSE(frames.empty());
  size_t searched = 0;
  for (const std::string& word : known) {
    if (whole->text.find(word) == std::string::npos) continue;  // not even the whole window reads it
    ++searched;
    auto hits = records_db::search_fts(*conn, word, 50);
    ASSERT_TRUE(hits) << hits.error().to_string();
    bool newest_found = false;
    for (auto& h : *hits) newest_found |= h.timestamp == frames.back().timestamp;
    EXPECT_TRUE(newest_found) << "\"" << word << "\" does not find the newest keyframe: " << frames.back().ocr_text;
  }
  EXPECT_GE(searched, known.size() - 3) << whole->text;
}
