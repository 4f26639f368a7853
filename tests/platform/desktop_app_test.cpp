// The desktop application object of the GTK backend: startup runs before the first activation, a
// stop signal runs its hook on the UI thread and then ends the loop, and an id nobody holds (or
// this process holds) has no other running instance.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/desktop_app.h"
#include "support/gtk_thread.h"
#include "support/test_support.h"

using namespace app_lib;

TEST(DesktopApp, StartsActivatesAndEndsOnAStopSignal) {
  auto display = test_support::lock_display();
  if (!display) GTEST_SKIP() << "needs an X display";
  auto& gtk = test_support::gtk_thread();
  const std::string id = "ai.orvo.DesktopAppTest.p" + std::to_string(::getpid());
  EXPECT_FALSE(gtk.ui->call([&] { return platform::activate_running_instance(id + ".nobody"); }));
  EXPECT_FALSE(platform::instance_on_bus(id + ".nobody"));

  std::vector<std::string> seen;
  const int status = gtk.ui->call([&] {
    // Bounded: a signal that never arrives ends the loop after 10 s without the "stop" step.
    GSource* bound = g_timeout_source_new_seconds(10);
    g_source_set_callback(
        bound,
        [](gpointer) -> gboolean {
          if (GApplication* a = g_application_get_default()) g_application_quit(a);
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(bound, nullptr);
    platform::DesktopAppHooks hooks;
    // Registered now, under this process: no other instance (a restart runs in the same process).
    hooks.startup = [&] { seen.push_back(platform::instance_on_bus(id) ? "another instance" : "startup"); };
    hooks.activate = [&] {
      seen.push_back("activate");
      std::raise(SIGHUP);
    };
    hooks.stop_signal = [&] { seen.push_back("stop"); };
    const int s = platform::run_desktop_app(id, std::move(hooks));
    g_source_destroy(bound);
    g_source_unref(bound);
    return s;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"startup", "activate", "stop"}));
}
