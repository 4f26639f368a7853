#pragma once
// The application handle: the shared state plus the desktop shell it drives. Shortcut, tray and
// window handlers run on the UI thread and hand anything slow to tasks on `rt`; the shell
// marshals what tasks do to the UI thread.
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "base/runtime.h"
#include "platform/clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "platform/microphone.h"
#include "platform/ui_loop.h"
#include "platform/window_system.h"
#include "platform/windows.h"

namespace app_lib {

struct Shell {
  std::shared_ptr<platform::UiLoop> ui;
  std::shared_ptr<platform::WindowShell> windows;
  std::shared_ptr<platform::Tray> tray;  // null until the setup step builds it
  std::shared_ptr<platform::GlobalShortcuts> shortcuts;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Launcher> launcher;
  std::shared_ptr<platform::Microphone> microphone;  // null: no recording
  std::shared_ptr<platform::WindowSystem> ws;        // frontmost application, screen capture; may be null
  std::function<void(int code)> exit;                // ends the application with this code
};

struct App {
  std::shared_ptr<AppState> state;
  Shell shell;
  runtime::Runtime* rt = &runtime::global();
  std::shared_ptr<active_window::AppNames> names = std::make_shared<active_window::AppNames>();

  // Starts a detached task.
  template <class F>
  void spawn(const char* name, F&& f) {
    rt->spawn(std::forward<F>(f), runtime::TaskOptions{.name = name}).detach();
  }
};
using AppHandle = std::shared_ptr<App>;

}  // namespace app_lib
