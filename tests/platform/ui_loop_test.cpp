// GTK's UI loop: work posted from another thread runs on the UI thread, also when it is posted
// before that thread has entered its loop (nobody owns GTK's context yet).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/ui_loop.h"

using namespace app_lib::platform;

TEST(GtkUiLoop, PostedWorkWaitsForTheUiThreadEvenBeforeItsLoopRuns) {
  // Needs GTK's context free: not when an earlier test of this process left its UI thread running.
  if (!g_main_context_acquire(g_main_context_default())) GTEST_SKIP() << "GTK's loop already runs here";
  g_main_context_release(g_main_context_default());
  std::promise<std::shared_ptr<UiLoop>> made;
  std::promise<void> go;
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  std::thread ui_thread([&] {
    made.set_value(make_gtk_ui_loop());
    go.get_future().wait();
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
  });
  auto ui = made.get_future().get();
  EXPECT_FALSE(ui->on_ui_thread());
  ui->post([&] {
    ran_on = std::this_thread::get_id();
    done.store(true);
  });
  EXPECT_FALSE(done.load()) << "ran at once on the posting thread";
  const auto ui_id = ui_thread.get_id();
  go.set_value();
  ui_thread.join();
  EXPECT_EQ(ran_on, ui_id);
}
