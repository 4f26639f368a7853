#pragma once
// GTK on a thread of its own, which is the UI thread for the test.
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
    auto f = ready.get_future();
    th = std::thread([&ready] {
      gtk_init(nullptr, nullptr);
      ready.set_value(app_lib::platform::make_gtk_ui_loop());
      gtk_main();
    });
    ui = f.get();
  }
  ~GtkThread() {
    ui->post([] { gtk_main_quit(); });
    th.join();
  }
  GtkThread(const GtkThread&) = delete;
  GtkThread& operator=(const GtkThread&) = delete;
};

}  // namespace test_support
