#pragma once
// The desktop application object: one per user session and application id, the process's main
// loop on the calling thread, and the session's stop signals.
//
//   if (platform::activate_running_instance(id)) return 0;   // a second start
//   return platform::run_desktop_app(id, {.startup = build, .activate = bring_forward,
//                                         .stop_signal = quit});
#include <functional>
#include <string>

namespace app_lib::platform {

struct DesktopAppHooks {
  // Once, on the UI thread, before the first activation: build windows and the tray here. The
  // application then lives on with every window hidden.
  std::function<void()> startup;
  // On each start of the application, the first included (a later start comes from another process
  // through `activate_running_instance`).
  std::function<void()> activate;
  // SIGTERM, SIGINT or SIGHUP arrived; runs on the UI thread. The application quits when it
  // returns.
  std::function<void()> stop_signal;
  // The display went away (the X server ended): the windows cannot outlive it. Runs on the thread
  // that found out, in place of the toolkit's own exit, and must end the process.
  std::function<void()> display_lost;
};

// The name the desktop shows for this process (window classes, the session's task list).
void set_program_name(const std::string& name);

// Asks the running instance registered under `app_id` to come forward; false when none answers.
bool activate_running_instance(const std::string& app_id);
// Whether a running instance holds `app_id` on the session bus, without asking it anything.
bool instance_on_bus(const std::string& app_id);

// Registers the application under `app_id` and runs its main loop until it quits; answers its exit
// status.
int run_desktop_app(const std::string& app_id, DesktopAppHooks hooks);

}  // namespace app_lib::platform
