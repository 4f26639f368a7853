// The application's windows with the real page wiring under the test session's X server: each view
// is bridged, loads its page from the embedded pages over the app scheme, and reaches the commands.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/page_host.h"
#include "app/window_defs.h"
#include "platform/linux/gtk_windows.h"
#include "platform/ui_loop.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace std::chrono_literals;

TEST(PageHost, EveryWindowLoadsItsEmbeddedPageAndReachesTheCommands) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto& gtk = test_support::gtk_thread();
  WorkerConfig cfg = WorkerConfig::defaults();
  cfg.interval_secs = 7;
  SharedWorkerConfig worker(cfg);
  runtime::Runtime rt;
  PageHostDeps deps;
  deps.state.worker_config = &worker;
  deps.rt = &rt;
  PageHost pages(deps);
  platform::WebViewHooks hooks = pages.hooks();
  std::map<std::string, WebKitWebView*> views;  // UI thread
  auto on_view = hooks.on_view;
  hooks.on_view = [&](WebKitWebView* v, const std::string& label) {
    on_view(v, label);
    views[label] = v;
  };
  auto shell = platform::make_gtk_window_shell(gtk.ui, window_definitions(), hooks);
  for (const auto& l : shell->labels()) shell->show(l);

  // Each page reports its window label and the capture interval through the dispatcher.
  const char* probe =
      "window.__ORVO__.invoke('get_status').then("
      "s => { document.title = 'status ' + window.__ORVO__.windowLabel + ' ' + s.interval_secs; },"
      "e => { document.title = 'error ' + e; });";
  std::map<std::string, std::string> titles, uris;
  for (int i = 0; i < 1800; ++i) {
    bool all = gtk.ui->call([&] {
      bool done = true;
      for (auto& [label, v] : views) {
        const char* t = webkit_web_view_get_title(v);
        const char* u = webkit_web_view_get_uri(v);
        titles[label] = t ? t : "";
        uris[label] = u ? u : "";
        if (titles[label].rfind("status ", 0) == 0 || titles[label].rfind("error ", 0) == 0) continue;
        done = false;
        if (!webkit_web_view_is_loading(v) && uris[label].rfind("orvo://", 0) == 0)
          webkit_web_view_evaluate_javascript(v, probe, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
      return done;
    });
    if (all) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(views.size(), 7u);
  for (auto& [label, v] : views) {
    EXPECT_EQ(uris[label].rfind("orvo://app/", 0), 0u) << label << " " << uris[label];
    EXPECT_EQ(titles[label], "status " + label + " 7") << label;
  }
  shell.reset();
}
