// The tray: the menu and tooltip drawn from the state, the icons, and what clicks and items do.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/tray.h"
#include "app/window_actions.h"
#include "platform/tray.h"
#include "support/app_fixture.h"
#include "support/db_test_support.h"
#include "support/dbus_menu.h"
#include "support/main_page.h"
#include "support/seeded_data.h"
#include "support/gtk_thread.h"
#include "support/real_app.h"
#include "support/test_support.h"

using namespace app_lib;
using platform::TrayClick;
using test_support::RealApp;

namespace {
std::vector<std::string> texts(const TrayView& v) {
  std::vector<std::string> out;
  for (auto& i : v.items) out.push_back(i.separator ? "--" : i.text);
  return out;
}
}  // namespace

TEST(TrayView, MenuForEachState) {
  struct Case {
    bool rec, surf;
    std::optional<std::int64_t> today;
    std::optional<TrayPomodoro> pomo;
    std::vector<std::string> menu;
  };
  const std::vector<std::string> tail_off{"--", "Show Window",    "Recording On", "Surface On",
                                          "--", "Start Pomodoro", "--",           "Quit ORVO.AI"};
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {false, false, std::nullopt, std::nullopt, with({"○ Not recording"}, tail_off)},
      {true,
       true,
       59,
       std::nullopt,
       {"● Recording + Surface", "Today: 59m", "--", "Show Window", "Recording Off", "Surface Off", "--",
        "Start Pomodoro", "--", "Quit ORVO.AI"}},
      {false, false, 60, std::nullopt, with({"○ Not recording", "Today: 1h 0m"}, tail_off)},
      {false, false, 125, std::nullopt, with({"○ Not recording", "Today: 2h 5m"}, tail_off)},
      {true,
       false,
       std::nullopt,
       std::nullopt,
       {"● Recording", "--", "Show Window", "Recording Off", "Surface On", "--", "Start Pomodoro", "--",
        "Quit ORVO.AI"}},
      {false,
       true,
       0,
       TrayPomodoro{425, "focus"},
       {"○ Surface only", "Today: 0m", "Focus · 07:05", "--", "Show Window", "Recording On", "Surface Off", "--",
        "Open Timer", "Pause / Resume", "Skip Phase", "Reset", "--", "Quit ORVO.AI"}},
  };
  for (const auto& c : cases) {
    auto v = build_tray_view(c.rec, c.surf, c.today, c.pomo);
    EXPECT_EQ(texts(v), c.menu);
    EXPECT_EQ(v.tooltip, c.rec ? "Quorvant Memory — Recording" : "Quorvant Memory — Not recording");
    EXPECT_FALSE(v.items[0].enabled);
  }
  EXPECT_EQ(build_tray_view(false, false, {}, TrayPomodoro{59, "short_break"}).items[1].text, "Break · 00:59");
}

// Recording that saves nothing, or waits for the display, says so in the status row and the
// tooltip; with recording off there is nothing to say.
TEST(TrayView, FailingAndPausedRecording) {
  const capture_health::View full{"Not saving: the disk is full", false};
  const capture_health::View asleep{std::nullopt, true};
  auto v = build_tray_view(true, false, {}, {}, full);
  EXPECT_EQ(v.items[0].text, "⚠ Not saving: the disk is full");
  EXPECT_EQ(v.tooltip, "Quorvant Memory — Not saving: the disk is full");
  EXPECT_EQ(texts(v)[2], "Show Window");
  v = build_tray_view(true, true, {}, {}, asleep);
  EXPECT_EQ(v.items[0].text, "◌ Paused while the display sleeps");
  EXPECT_EQ(v.tooltip, "Quorvant Memory — Paused while the display sleeps");
  EXPECT_EQ(build_tray_view(false, false, {}, {}, full).items[0].text, "○ Not recording");
  EXPECT_EQ(
      build_tray_view(true, false, {}, {}, capture_health::View{"Not saving: the disk is full", true}).items[0].text,
      "⚠ Not saving: the disk is full");
}

TEST(TrayView, IconsDrawnFromTheGlyph) {
  auto idle = tray_silhouette_rgba();
  ASSERT_EQ(idle.size(), 44u * 44 * 4);
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < idle.size(); i += 4) opaque += idle[i] != 0;
  EXPECT_GT(opaque, 100u) << "the embedded glyph decodes";

  const std::uint8_t junk[] = {1, 2, 3};
  auto blank = tray_silhouette_from_png(junk);
  EXPECT_EQ(blank, std::vector<std::uint8_t>(44 * 44 * 4, 0));
  auto dot = tray_recording_from(blank);
  auto px = [&](int col, int row) {
    return std::vector<int>(&dot[(row * 44 + col) * 4], &dot[(row * 44 + col) * 4 + 4]);
  };
  EXPECT_EQ(px(37, 37), (std::vector<int>{52, 199, 89, 255}));
  EXPECT_EQ(px(37 + 5, 37), (std::vector<int>{52, 199, 89, 255}));
  EXPECT_EQ(px(37 + 6, 37), (std::vector<int>{255, 255, 255, 153}));  // (1 - 0.5/1.5) * 230
  EXPECT_EQ(px(37, 37 - 7), (std::vector<int>{0, 0, 0, 0}));          // d = 7: alpha 0 is not above 0
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 0, 0}));

  auto rec = tray_recording_rgba();
  for (std::size_t i = 0; i < rec.size(); i += 4) {
    if (idle[i + 3] != 0 && rec[i + 3] == idle[i + 3] && rec[i] != 255) {
      EXPECT_EQ(rec[i + 1], 199);
    }
  }
}

namespace {

struct Rgb {
  double r, g, b;
};

double luminance(Rgb c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(Rgb a, Rgb b) {
  double la = luminance(a), lb = luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// Pixels of the icon that, laid over `panel`, stand out from it by the 3:1 contrast asked of
// graphics.
int standing_out(const std::vector<std::uint8_t>& rgba, Rgb panel) {
  int n = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const double a = rgba[i + 3] / 255.0;
    const Rgb over{rgba[i] * a + panel.r * (1 - a), rgba[i + 1] * a + panel.g * (1 - a),
                   rgba[i + 2] * a + panel.b * (1 - a)};
    n += contrast(over, panel) >= 3.0;
  }
  return n;
}

// The pixels of a PNG file as RGBA rows.
std::vector<std::uint8_t> read_png(const std::filesystem::path& file) {
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), &err);
  if (!pb) {
    std::string m = err ? err->message : "?";
    g_clear_error(&err);
    throw std::runtime_error("cannot read " + file.string() + ": " + m);
  }
  std::vector<std::uint8_t> out;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const int n = gdk_pixbuf_get_n_channels(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + std::ptrdiff_t(y) * stride + x * n;
      out.insert(out.end(), {p[0], p[1], p[2], std::uint8_t(n == 4 ? p[3] : 255)});
    }
  g_object_unref(pb);
  return out;
}

}  // namespace

// The icons as the panel gets them (the PNG files the real tray writes) stand out from dark and
// light panels in both states; the bare black glyph does not on a dark one.
TEST(TrayIcon, ReadsOnDarkAndLightPanels) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  const Rgb dark_panels[] = {{0, 0, 0}, {30, 30, 30}, {46, 52, 54}, {49, 54, 59}};
  const Rgb light_panels[] = {{255, 255, 255}, {246, 245, 244}, {239, 240, 241}, {220, 220, 220}};
  EXPECT_LT(standing_out(tray_silhouette_rgba(), dark_panels[1]), 20) << "the check tells the old glyph apart";

  auto tray = platform::make_appindicator_tray(test_support::gtk_thread().ui, "orvo-tray-contrast-test");
  ASSERT_TRUE(tray) << tray.error();
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                       ("orvo-tray-" + std::to_string(::getpid()));
  const auto shots = test_support::screenshot_dir("tray");
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "paused");
    auto drawn = tray_panel_icon_rgba(recording);
    ASSERT_TRUE((*tray)->set_icon(drawn, kTrayIconSize, kTrayIconSize, false));
    std::filesystem::path png;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().extension() == ".png") png = e.path();
    ASSERT_FALSE(png.empty()) << "the tray wrote no icon file in " << folder;
    std::filesystem::copy_file(png, shots / (recording ? "recording.png" : "paused.png"),
                               std::filesystem::copy_options::overwrite_existing);
    const auto pixels = read_png(png);
    ASSERT_EQ(pixels.size(), drawn.size());
    int opaque = 0;
    for (std::size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] > 127;
    for (const auto& panels : {std::span<const Rgb>(dark_panels), std::span<const Rgb>(light_panels)})
      for (const Rgb& panel : panels)
        EXPECT_GE(standing_out(pixels, panel), opaque / 3)
            << "panel " << panel.r << "," << panel.g << "," << panel.b << ": of " << opaque << " drawn pixels";
  }
  // The two states differ where the status sign is.
  EXPECT_NE(tray_panel_icon_rgba(true), tray_panel_icon_rgba(false));
}

TEST(TrayActions, RefreshClicksAndItems) {
  test_support::FakeApp f;
  refresh_tray(f.app);
  EXPECT_EQ(f.tray->current_tooltip(), "Quorvant Memory — Not recording");
  EXPECT_EQ(f.tray->icon, tray_panel_icon_rgba(false));
  EXPECT_FALSE(f.tray->icon_template);  // drawn in its own colours, with its outline

  // Left release toggles the main window; other clicks do nothing.
  f.app->shell.tray->on_icon_event([&](TrayClick c) { on_tray_icon_event(f.app, c); });
  f.app->shell.tray->on_menu_event([&](const std::string& id) { on_tray_menu_event(f.app, id); });
  f.tray->click(TrayClick::Right);
  f.tray->click(TrayClick::Double);
  EXPECT_TRUE(*f.windows->is_visible("main"));
  f.tray->click(TrayClick::LeftUp);
  EXPECT_FALSE(*f.windows->is_visible("main"));
  f.tray->select("show_hide");
  EXPECT_TRUE(f.windows->state("main").visible && f.windows->state("main").focused);

  // Recording on, then off: the latch stays set and the menu follows.
  f.tray->select("toggle_record");
  ASSERT_TRUE(f.eventually([&] { return f.tray->current_tooltip() == "Quorvant Memory — Recording"; }));
  EXPECT_TRUE(f.app->state->capture_started->load());
  EXPECT_EQ(f.tray->icon, tray_panel_icon_rgba(true));
  f.tray->select("toggle_record");
  ASSERT_TRUE(f.eventually([&] { return f.tray->current_tooltip() == "Quorvant Memory — Not recording"; }));
  EXPECT_TRUE(f.app->state->capture_started->load());
  EXPECT_FALSE(f.app->state->worker_config->snapshot().recording);
  // The refresh and each change told every window to read the recording state again.
  const auto page_events = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& e : f.windows->events())
      if (e.first != "capture-status") out.push_back(e);
    return out;
  };
  EXPECT_EQ(f.windows->events(), (std::vector<std::pair<std::string, std::string>>(3, {"capture-status", "null"})));

  f.tray->select("surface_toggle");
  // The apply announces the new state last.
  ASSERT_TRUE(f.eventually([&] { return page_events().size() == 1; }));
  EXPECT_EQ(page_events()[0].first, "surface-state-changed");
  EXPECT_TRUE(f.app->state->worker_config->snapshot().surface_enabled);
  EXPECT_TRUE(*f.windows->is_visible("surface"));

  f.tray->select("pomo_skip");
  f.tray->select("pomo_open");
  auto ev = page_events();
  ev.erase(ev.begin());
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (std::pair<std::string, std::string>{"pomo-cmd", "\"skip\""}));
  EXPECT_EQ(ev[1].first, "pomo-window-shown");

  f.tray->select("quit");
  EXPECT_EQ(f.exit_code.load(), 0);
}

// The tray item, the shortcut and the commands change the surface one at a time: while the
// commands' apply runs, the tray's and the shortcut's wait for it.
TEST(TrayActions, SurfaceAppliesFromTheTrayTheShortcutAndTheCommandsRunOneAtATime) {
  test_support::FakeApp f;
  const auto for_commands = surface_apply_deps(f.app);  // what start-up hands the commands
  auto applied = [&] {
    int n = 0;
    for (auto& e : f.windows->events()) n += e.first == "surface-state-changed";
    return n;
  };
  {
    std::lock_guard during(*for_commands.serial);
    on_tray_menu_event(f.app, "surface_toggle");
    handle_global_shortcut(f.app, "surface", platform::ShortcutState::Pressed);
    EXPECT_FALSE(test_support::eventually([&] { return applied() > 0; }, std::chrono::milliseconds(300)))
        << "an apply ran beside the commands' one";
  }
  ASSERT_TRUE(f.eventually([&] { return applied() == 2; }));
  // On, then off again: each toggle saw the other's result.
  EXPECT_FALSE(f.app->state->surface->get().settings.enabled);
  EXPECT_FALSE(*f.windows->is_visible("surface"));
}

TEST(TrayActions, PomodoroCommandNeedsTheWindow) {
  auto defs = window_definitions();
  std::erase_if(defs, [](auto& d) { return d.label == "pomodoro"; });
  test_support::FakeApp f(defs);
  on_tray_menu_event(f.app, "pomo_toggle");
  on_tray_menu_event(f.app, "pomo_open");
  EXPECT_TRUE(f.windows->events().empty());
}

// The tray's "Recording On" clicked as a panel clicks it (over the session bus): the sidebar and
// Settings' capture status follow at once, as the tray does; and back off.
TEST(TrayActions, RecordingSwitchedFromThePanelShowsInTheWindow) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  test_support::settle_first_run();
  db_test::FakeKeys keys;
  const RealApp::Options shown = RealApp::Options::signed_in_main_window();
  RealApp real(tmp / "data", keys.source(), shown);
  const AppHandle& app = real.app();
  auto tray = platform::make_appindicator_tray(test_support::gtk_thread().ui, "main-tray");
  ASSERT_TRUE(tray) << tray.error();
  app->shell.tray = std::move(*tray);
  app->shell.tray->on_menu_event([app](const std::string& id) { on_tray_menu_event(app, id); });
  refresh_tray(app);

  const char* kSidebar = "document.querySelector('[data-testid=\"capture\"]')?.dataset.state ?? ''";
  ASSERT_TRUE(RealApp::wait_until([&] { return real.eval("main", kSidebar) == "off"; }, std::chrono::seconds(60)))
      << real.eval("main", "document.body.innerText").value_or("");
  char* owner = nullptr;
  GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(own);
  owner = g_strdup(g_dbus_connection_get_unique_name(own));
  test_support::DbusMenu menu(owner, "/org/ayatana/NotificationItem/main_tray/Menu");
  g_free(owner);
  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        const auto l = menu.labels();
        return std::find(l.begin(), l.end(), "Recording On") != l.end();
      },
      std::chrono::seconds(20)));

  ASSERT_TRUE(menu.click("Recording On"));
  EXPECT_TRUE(RealApp::wait_until([&] { return real.eval("main", kSidebar) == "on"; }, std::chrono::seconds(20)))
      << real.eval("main", "document.querySelector('[data-testid=\"capture\"]').textContent").value_or("");
  EXPECT_TRUE(app->state->worker_config->snapshot().recording);
  ASSERT_TRUE(test_support::main_page::open_view(real, "settings"));
  const char* kLine = "document.querySelector('[data-testid=\"capture-line\"]')?.textContent ?? ''";
  EXPECT_TRUE(RealApp::wait_until([&] { return real.eval("main", kLine).value_or("").starts_with("Memory is on"); },
                                  std::chrono::seconds(20)));

  ASSERT_TRUE(RealApp::wait_until(
      [&] {
        const auto l = menu.labels();
        return std::find(l.begin(), l.end(), "Recording Off") != l.end();
      },
      std::chrono::seconds(20)));
  ASSERT_TRUE(menu.click("Recording Off"));
  EXPECT_TRUE(RealApp::wait_until([&] { return real.eval("main", kLine).value_or("").starts_with("Memory is off"); },
                                  std::chrono::seconds(20)));
  EXPECT_TRUE(RealApp::wait_until([&] { return real.eval("main", kSidebar) == "off"; }, std::chrono::seconds(20)));
  g_object_unref(own);
}
