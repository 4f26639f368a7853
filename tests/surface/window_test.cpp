// The surface window under the test session's X server (Xvfb and openbox, no compositor): it
// covers the monitor, sits on every workspace, and lets clicks through outside the page's areas.
#include "surface/window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/window_defs.h"
#include "platform/linux/gtk_windows.h"
#include "platform/ui_loop.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"

// Xlib's macros (None, Bool, Status...) last, after every C++ header.
#include "support/x_click_target.h"

namespace app_lib::surface::window {
namespace {

using namespace std::chrono_literals;

using test_support::shell_output;

void click_at(int x, int y) {
  (void)shell_output("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

TEST(SurfaceWindow, CoversTheMonitorOnEveryWorkspaceAndPassesClicksOutsideItsAreas) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto& gtk = test_support::gtk_thread();
  // Another application under the surface, covering the monitor.
  test_support::XClickTarget below(0, 0, 1920, 1080);
  ASSERT_TRUE(below.open());
  ASSERT_TRUE(test_support::eventually([&] { return below.viewable(); }, 5s));
  // The surface's page counts the clicks it gets.
  static std::atomic<int> page_clicks{0};
  page_clicks = 0;
  platform::WebViewHooks hooks;
  hooks.on_view = [](WebKitWebView* v, const std::string& label) {
    if (label != kLabel) return;
    g_signal_connect(v, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       ++page_clicks;
                       return FALSE;
                     }),
                     nullptr);
  };
  hooks.load = [](WebKitWebView* v, const std::string&) { webkit_web_view_load_html(v, "<p>x</p>", "about:blank"); };
  // The surface alone: the app's main window, shown at creation, would lie over the one below.
  std::vector<platform::WindowDef> defs;
  for (const auto& d : window_definitions())
    if (d.label == kLabel) defs.push_back(d);
  auto shell = platform::make_gtk_window_shell(gtk.ui, defs, hooks);
  std::this_thread::sleep_for(300ms);

  configure(*shell);
  show_only(*shell, {{100, 100, 200, 200}});
  ASSERT_TRUE(shell->show(kLabel));
  std::string id;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        id = shell_output("xdotool search --onlyvisible --name '^Surface$' | head -1");
        if (id.empty()) return false;
        id.pop_back();
        const std::string info = shell_output("xwininfo -id " + id);
        return info.find("Width: 1920") != std::string::npos && info.find("Height: 1080") != std::string::npos &&
               info.find("Absolute upper-left X:  0") != std::string::npos &&
               info.find("Absolute upper-left Y:  0") != std::string::npos;
      },
      5s))
      << shell_output("xwininfo -id " + id);
  // On every workspace: openbox keeps the desktop "all" and drops the sticky state it does not know.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const std::string p = shell_output("xprop -id " + id + " _NET_WM_STATE _NET_WM_DESKTOP");
        return p.find("_NET_WM_STATE_STICKY") != std::string::npos ||
               p.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos;
      },
      3s))
      << shell_output("xprop -id " + id + " _NET_WM_STATE _NET_WM_DESKTOP");
  std::this_thread::sleep_for(300ms);

  // Click-through: inside the area too, while the mouse is not over it.
  click_at(150, 150);
  EXPECT_TRUE(test_support::eventually([&] { return below.clicks() == 1; }, 3s))
      << shell_output("xwininfo -root -tree");
  EXPECT_EQ(page_clicks, 0);
  // Over the area the surface takes the mouse (as the cursor monitor switches it); elsewhere the
  // window is not there at all without a compositor.
  ASSERT_FALSE(shell->set_ignore_cursor_events(kLabel, false));
  std::this_thread::sleep_for(200ms);
  click_at(150, 150);
  EXPECT_TRUE(test_support::eventually([] { return page_clicks == 1; }, 3s));
  EXPECT_EQ(below.clicks(), 1);
  click_at(50, 50);
  EXPECT_TRUE(test_support::eventually([&] { return below.clicks() == 2; }, 3s));
  EXPECT_EQ(page_clicks, 1);
  shell.reset();
}

}  // namespace
}  // namespace app_lib::surface::window
