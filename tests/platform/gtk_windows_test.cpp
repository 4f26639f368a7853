// The GTK windows under the test session's X server: one visible window at start, pages loaded on
// first show, closing hides, and one web process serving every view.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/window_defs.h"
#include "platform/linux/gtk_windows.h"
#include "platform/ui_loop.h"

#include <webkit2/webkit2.h>
#include "support/gtk_thread.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> web_processes() {
  std::vector<std::string> out;
  for (const char* t : {"/proc/self/task"}) {
    for (auto& e : std::filesystem::directory_iterator(t)) {
      std::ifstream f(e.path() / "children");
      pid_t p;
      while (f >> p) {
        std::ifstream c("/proc/" + std::to_string(p) + "/cmdline");
        std::string cmd;
        std::getline(c, cmd, '\0');
        if (cmd.find("WebKitWebProcess") != std::string::npos) out.push_back(cmd);
      }
    }
  }
  return out;
}

int visible_x_windows() {
  std::string cmd = "xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  int n = -1;
  if (p) {
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

}  // namespace

TEST(GtkWindows, SevenWindowsOneShownOneWebProcess) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto& gtk = test_support::gtk_thread();
  std::mutex mu;
  std::multiset<std::string> loaded;
  std::atomic<int> finished{0};
  platform::WebViewHooks hooks;
  hooks.load = [&](WebKitWebView* v, const std::string& page) {
    {
      std::lock_guard lk(mu);
      loaded.insert(page);
    }
    g_signal_connect(v, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<std::atomic<int>*>(p);
                     }),
                     &finished);
    webkit_web_view_load_html(v, "<p>page</p>", "about:blank");
  };
  auto shell = platform::make_gtk_window_shell(gtk.ui, window_definitions(), hooks);
  ASSERT_EQ(shell->labels().size(), 7u);
  for (auto& l : shell->labels()) EXPECT_EQ(*shell->is_visible(l), l == "main") << l;
  EXPECT_FALSE(shell->is_visible("nope"));
  EXPECT_FALSE(shell->show("nope"));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(loaded, (std::multiset<std::string>{"index.html"})) << "companions load on first show";
  }
  bool one = false;
  for (int i = 0; i < 200 && !(one = visible_x_windows() == 1); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(one) << "exactly one mapped window at start";

  for (auto& l : shell->labels()) shell->show(l);
  shell->hide("notice");
  shell->show("notice");
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(loaded.size(), 7u) << "each page loads once";
  }
  // Related views share one web process: once every page has finished loading, each has the
  // process it will keep.
  for (int i = 0; i < 1200 && finished.load() < 7; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(finished.load(), 7) << "every page finishes loading";
  EXPECT_EQ(web_processes().size(), 1u);

  // The close button runs the handler instead of destroying the window.
  std::atomic<int> closes{0};
  shell->on_close_requested("pomodoro", [&] { ++closes; });
  gtk.ui->call([&] {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (std::string(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == "Focus Timer") {
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        gboolean handled = FALSE;
        g_signal_emit_by_name(l->data, "delete-event", ev, &handled);
        gdk_event_free(ev);
      }
    g_list_free(tops);
    return 0;
  });
  EXPECT_EQ(closes.load(), 1);
  EXPECT_TRUE(*shell->is_visible("pomodoro"));
  EXPECT_EQ(shell->labels().size(), 7u);
  shell.reset();
}
