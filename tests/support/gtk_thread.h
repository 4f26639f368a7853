#pragma once
// GTK on a thread of its own, which is the UI thread of the tests. The loop handle is handed out
// only once that thread runs its main loop, and the thread quits and is joined on destruction.
// GTK and WebKit stay bound to the first thread that initialised them for the life of the
// process, so tests share one, started on first use:
//
//   auto& gtk = test_support::gtk_thread();
//   gtk.ui->call([] { gtk_widget_show(...); return 0; });
#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/ui_loop.h"

namespace test_support {

struct GtkThread {
  std::shared_ptr<app_lib::platform::UiLoop> ui;
  std::thread th;

  GtkThread() {
    std::promise<std::shared_ptr<app_lib::platform::UiLoop>> ready;
    auto running = ready.get_future();
    th = std::thread([&ready] {
      gtk_init(nullptr, nullptr);
      auto loop = app_lib::platform::make_gtk_ui_loop();
      // Handed out from inside the loop: everything the test posts finds GTK's context owned.
      loop->post([&ready, loop] { ready.set_value(loop); });
      gtk_main();
    });
    ui = running.get();
  }
  ~GtkThread() {
    ui->post([] { gtk_main_quit(); });
    th.join();
  }
  GtkThread(const GtkThread&) = delete;
  GtkThread& operator=(const GtkThread&) = delete;
};

inline GtkThread& gtk_thread() {
  static GtkThread thread;
  return thread;
}

}  // namespace test_support
