// The set-up step over fake shell pieces, and the real loops writing keyframes once recording is
// switched on from the tray.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "analytics/ner/instance.h"
#include "app/children.h"
#include "app/loops.h"
#include "app/setup.h"
#include "app/tray.h"
#include "mcp/server_state.h"
#include "records/records_db.h"
#include "support/app_fixture.h"
#include "support/db_test_support.h"
#include "support/keychain_test_support.h"
#include "support/mcp_fixture.h"
#include "capture/worker.h"

// X11 headers last: their macros break C++ headers.
#include <cairo-xlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

struct LoopLog {
  std::mutex mu;
  std::set<std::string> started;
};

SetupDeps fake_deps(test_support::FakeApp& f, std::shared_ptr<LoopLog> log) {
  SetupDeps d;
  d.make_tray = [t = f.tray]() -> Result<std::shared_ptr<platform::Tray>, std::string> { return t; };
  for (const char* n :
       {"worker", "surface", "surface_cursor", "phase1", "hourly", "recording_remind", "daily_image", "voice_inbox"})
    d.loops.push_back({n, [log, name = std::string(n)](const CancellationToken& t) {
                         {
                           std::lock_guard lk(log->mu);
                           log->started.insert(name);
                         }
                         system_clock().sleep_until(Clock::kNever, t);
                       }});
  return d;
}

}  // namespace

TEST(Setup, BuildsTrayShortcutsLoopsAndHandlers) {
  test_support::FakeApp f;
  auto loops = std::make_shared<LoopLog>();
  ASSERT_TRUE(setup(f.app, fake_deps(f, loops)));
  // Every kind is bound, each on a key of its own.
  for (const char* key : {"CmdOrCtrl+Shift+N", "CmdOrCtrl+Shift+S", "Ctrl+Alt+Space", "Ctrl+Alt+Shift+Space",
                          "CmdOrCtrl+Alt+P", "Ctrl+Alt+E", "Ctrl+Alt+R"})
    EXPECT_TRUE(f.shortcuts->is_registered(key)) << key;
  EXPECT_TRUE(f.app->state->hotkeys->get().unbound.empty());
  EXPECT_TRUE(f.windows->has_close_handler("main"));
  ASSERT_TRUE(f.eventually([&] {
    std::lock_guard lk(loops->mu);
    return loops->started.size() == 8;
  }));
  // The start-up refresh replaces the initial menu with the full one.
  ASSERT_TRUE(f.eventually([&] { return f.tray->current_tooltip() == "Quorvant Memory — Not recording"; }));
  EXPECT_EQ(f.tray->current_menu().back().id, "quit");
  EXPECT_EQ(f.tray->icon_w, 44u);
  f.shortcuts->press("CmdOrCtrl+Shift+N");
  ASSERT_TRUE(f.eventually([&] { return f.windows->state("notice").visible; }));
  f.shortcuts->press("Ctrl+Alt+E");
  ASSERT_TRUE(f.eventually([&] { return f.windows->state("entities").visible; }));
}

TEST(Setup, UnusableShortcutIsReportedAndTheAppStillStarts) {
  test_support::FakeApp f;
  f.shortcuts->taken = {"CmdOrCtrl+Shift+N"};
  f.app->state->hotkeys->with([](HotkeySet& keys) { keys.surface = "Ctrl+Shift"; });  // a modifier with no key
  log::Capture logs;
  ASSERT_TRUE(setup(f.app, fake_deps(f, std::make_shared<LoopLog>())));
  EXPECT_TRUE(logs.contains(log::Level::warn, "global shortcut notice (CmdOrCtrl+Shift+N) could not be registered"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "global shortcut surface (Ctrl+Shift) could not be registered"));
  int reported = 0;
  for (auto& [ev, payload] : f.windows->events())
    if (ev == "hotkey-registration-failed") {
      ++reported;
      EXPECT_NE(payload.find("\"kind\":"), std::string::npos);
    }
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(f.notifier->shown.size(), 2u);
  EXPECT_TRUE(f.app->shell.tray);
  // Kept for the settings page, which opens later than the event is sent.
  const auto unbound = f.app->state->hotkeys->get().unbound;
  EXPECT_EQ(unbound.size(), 2u);
  EXPECT_NE(unbound.at("notice").find("already taken"), std::string::npos);
  EXPECT_TRUE(f.shortcuts->is_registered("Ctrl+Alt+E")) << "the other kinds still bind";
}

TEST(Setup, TrayFailureFailsTheBuild) {
  test_support::FakeApp f;
  auto d = fake_deps(f, std::make_shared<LoopLog>());
  d.make_tray = []() -> Result<std::shared_ptr<platform::Tray>, std::string> { return unexpected(std::string("no")); };
  auto r = setup(f.app, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tray: no");
}

// The autostart starts the server when enabled and logs a failure's text; it writes no setting.
TEST(Setup, McpAutostart) {
  for (bool port_taken : {false, true}) {
    SCOPED_TRACE(port_taken);
    test_support::FakeApp f;
    test_support::TestKeychain kc;
    auto& st = f.app->state->mcp;
    st = mcp_server::create_server_state({.secrets = &kc.deps, .rt = &f.rt});
    st->port = mcp_test::free_port();
    std::unique_ptr<mcp_server::Listener> holder;
    if (port_taken) holder = std::move(*mcp_server::Listener::bind(st->port));
    ASSERT_TRUE(storage::update_settings([](AppSettings& s) { s.mcp_enabled = true; }));
    log::Capture logs;
    ASSERT_TRUE(setup(f.app, fake_deps(f, std::make_shared<LoopLog>())));
    if (port_taken) {
      const std::string text = fmt::format("[mcp] autostart failed: Port {} is already in use. Try another port.",
                                           st->port);
      EXPECT_TRUE(f.eventually([&] { return logs.contains(log::Level::warn, text, "app_lib"); }));
      EXPECT_FALSE(mcp_server::get_mcp_status(*st).running);
    } else {
      EXPECT_TRUE(f.eventually([&] { return mcp_server::get_mcp_status(*st).running; }));
      EXPECT_TRUE(mcp_test::exchange(st->port, "GET /health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));
    }
    st.reset();
  }
}

// Without the entity model's digest the start-up preparation is skipped with one info line: no
// error event and no warning at every start. Asked for directly, the model still says why not
// (without an error event: nothing failed).
TEST(Setup, NerPrefetchWithoutADigestIsSkippedQuietly) {
  test_support::FakeApp f;
  log::Capture logs;
  ASSERT_TRUE(setup(f.app, fake_deps(f, std::make_shared<LoopLog>())));
  const std::string why = "no SHA-256 configured for gliner-v1.tgz";
  ASSERT_TRUE(f.eventually(
      [&] { return logs.contains(log::Level::info, "[ner] eager GLiNER prefetch skipped: " + why, "app_lib"); }));
  EXPECT_FALSE(logs.contains(log::Level::warn, "eager GLiNER prefetch failed"));
  for (auto& [ev, payload] : f.windows->events()) EXPECT_NE(ev, "ner-model-progress") << payload;

  std::vector<std::string> sent;
  archive_download::Deps d;
  d.emit = [&](std::string_view ev, const std::string& payload) { sent.push_back(std::string(ev) + " " + payload); };
  d.rt = &f.rt;
  auto r = ner::instance::get_or_init(d, worker_data_dir(*f.app->state));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), why);
  EXPECT_TRUE(sent.empty()) << "a model not set up is no failed download: " << sent[0];
}

namespace {
// A window showing known words, with a pid that is not ours (our own windows are never captured).
struct WordsWindow {
  Display* dpy = XOpenDisplay(nullptr);
  Window win = 0;
  Pixmap pm = 0;
  explicit WordsWindow(const char* cls) {
    XForceScreenSaver(dpy, ScreenSaverReset);
    int scr = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 50, 50, 900, 300, 0, 0, 0xffffff);
    pm = XCreatePixmap(dpy, win, 900, 300, DefaultDepth(dpy, scr));
    cairo_surface_t* s = cairo_xlib_surface_create(dpy, pm, DefaultVisual(dpy, scr), 900, 300);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 44);
    cairo_move_to(cr, 40, 120);
    cairo_show_text(cr, "tray toggled recording");
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    XSetWindowBackgroundPixmap(dpy, win, pm);
    XClassHint hint{const_cast<char*>("orvo-app-test"), const_cast<char*>(cls)};
    XSetClassHint(dpy, win, &hint);
    long pid = 0x50000000L + getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, win);
    XSync(dpy, False);
  }
  ~WordsWindow() {
    XDestroyWindow(dpy, win);
    XFreePixmap(dpy, pm);
    XCloseDisplay(dpy);
  }
};
}  // namespace

TEST(Setup, TrayToggleMakesTheCaptureLoopWriteKeyframes) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  const auto tool = std::filesystem::path(ORVO_BINARY_DIR) / "tools" / "ocrtool" / "ocrtool";
  ASSERT_TRUE(std::filesystem::exists(tool));
  test_support::FakeApp f;
  f.app->state->worker_config->update([&](WorkerConfig& c) {
    c.interval_secs = 1;
    c.ocrtool_path = tool;
  });
  f.app->state->ocrtool_path->path = tool;
  std::shared_ptr<platform::WindowSystem> ws = platform::open_x11_window_system();
  ASSERT_TRUE(ws);
  WordsWindow w("OrvoTrayTest");
  for (int i = 0; i < 300 && ws->active_window() != platform::WindowId(w.win); ++i) {
    ws->activate_window(w.win);
    std::this_thread::sleep_for(20ms);
  }
  SetupDeps d;
  d.make_tray = [t = f.tray]() -> Result<std::shared_ptr<platform::Tray>, std::string> { return t; };
  d.loops = make_loops(f.app, ws);
  ASSERT_TRUE(setup(f.app, std::move(d)));

  const auto data = f.app->state->worker_config->snapshot().data_dir;
  const std::string today = worker::format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
  auto keyframes = [&]() -> std::size_t {
    auto conn = records_db::open_db(data, f.keys);
    if (!conn) return 0;
    auto k = records_db::load_records_for_date(*conn, today, true);
    std::size_t n = 0;
    if (k)
      for (auto& r : *k) n += r.app == "OrvoTrayTest";
    return n;
  };
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(keyframes(), 0u) << "nothing is captured before recording is switched on";
  f.tray->select("toggle_record");
  bool found = false;
  for (int i = 0; i < 240 && !found; ++i) {
    ws->activate_window(w.win);
    std::this_thread::sleep_for(250ms);
    found = keyframes() > 0;
  }
  EXPECT_TRUE(found) << "no keyframe after switching recording on from the tray";
  EXPECT_EQ(f.tray->current_tooltip(), "Quorvant Memory — Recording");
}

TEST(Children, QuitKillsAndReapsEveryChild) {
  // Runs in a child of the test so the sweep sees only the processes it started.
  pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    for (int i = 0; i < 3; ++i)
      if (fork() == 0) {
        execlp("sleep", "sleep", "600", nullptr);
        _exit(127);
      }
    const int n = children::kill_and_reap_all();
    // Nothing left to wait for: every child was reaped.
    _exit(n == 3 && waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(helper, &st, 0), helper);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
