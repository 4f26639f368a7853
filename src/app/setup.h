#pragma once
// The one-time set-up run on the UI thread once the windows exist: logging, the panic hook, the
// keystroke counter, the eight loops, the tray, the global shortcuts, the close handlers and the
// start-up tasks.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/loops.h"
#include "base/logging.h"
#include "platform/keystroke_source.h"

namespace app_lib {

struct SetupDeps {
  std::optional<log::Options> logging;  // nothing: logging is left as it is (tests)
  std::function<Result<std::shared_ptr<platform::Tray>, std::string>()> make_tray;
  std::function<std::unique_ptr<platform::KeystrokeSource>()> make_keystroke_source;
  std::vector<LoopSpec> loops;
};

// Fails (and the application does not start) when logging or the tray cannot be set up. Binds the
// shortcut of every kind in the record (app->state->hotkeys); one that cannot be registered is
// logged, sent to the pages as "hotkey-registration-failed" ({"kind","shortcut","message"}),
// shown as a notification and kept for get_unbound_hotkeys, and set-up goes on.
Result<void, std::string> setup(const AppHandle& app, SetupDeps deps);

// Binds the shortcut of every kind in the record, reporting each one that cannot be registered as
// set-up does (step 7 of set-up).
void bind_shortcuts(const AppHandle& app);

// The start-up preparation of the entity model (a task of set-up): fetched when missing, its
// progress sent to every window, a failure logged. Without a cached model and without the
// settings to fetch it (the archive's digest and host) it is skipped with one info line.
void prefetch_ner_model(const AppHandle& app);

// Logs every escaped exception of a task as "[panic] at {location}: {message}\n{backtrace}".
void install_panic_hook();

}  // namespace app_lib
