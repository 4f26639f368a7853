#pragma once
// The application's seven windows with their real pages, page bridge and command dispatcher, on a
// GTK thread of their own under the test session's X server, over a given data folder. Window
// actions (shortcuts, tray items) run against `app()` exactly as in the running application.
//
//   RealApp real(data_dir, keys);
//   app_lib::handle_global_shortcut(real.app(), "pomodoro", platform::ShortcutState::Pressed);
//   real.wait_until([&] { return !real.calls("pomodoro").empty(); });
//   auto shot = real.snapshot("pomodoro", dir / "pomodoro.png");
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "app/app_handle.h"
#include "platform/launcher.h"
#include "platform/microphone.h"
#include "sqlite/key_source.h"

typedef struct _WebKitWebView WebKitWebView;

namespace app_lib {
class PageHost;
}

namespace test_support {

// What a window's picture shows, roughly.
struct Snapshot {
  int width = 0, height = 0;
  int colours = 0;         // distinct colours, counted up to 4096
  double mean_luma = 0.0;  // 0 black .. 255 white
};

class RealApp {
 public:
  struct Options {
    bool show_main = false;  // else every window starts hidden
    bool signed_in = false;  // an access token in the (in-memory) secret record
    // The secret record the commands use; none: one in memory, never the user's keyring.
    std::optional<app_lib::keychain::Deps> secrets;
    // Opens links and the sign-in page; none: opening answers "no launcher".
    std::shared_ptr<app_lib::platform::Launcher> launcher;
    // The X server's global shortcuts, every kind bound from the record as at start-up: a real key
    // press (xdotool) reaches the app's handlers.
    bool shortcuts = false;
    // The input the recorder and the live transcriber open; none: they have no microphone.
    std::shared_ptr<app_lib::platform::Microphone> microphone;
    // UI thread: each view once the page bridge is attached, before its page loads.
    std::function<void(WebKitWebView*, const std::string& label)> on_view;

    // A settled, signed-in user's main window.
    static Options signed_in_main_window() {
      Options shown;
      shown.show_main = true;
      shown.signed_in = true;
      return shown;
    }
  };
  // Needs DISPLAY (hold test_support::lock_display()). The windows exist, hidden but "main" when
  // `show_main`.
  RealApp(const std::filesystem::path& data_dir, app_lib::sqlite::KeySource keys, Options options);
  RealApp(const std::filesystem::path& data_dir, app_lib::sqlite::KeySource keys)
      : RealApp(data_dir, std::move(keys), Options{}) {}
  ~RealApp();
  RealApp(const RealApp&) = delete;
  RealApp& operator=(const RealApp&) = delete;

  const app_lib::AppHandle& app() const;
  app_lib::PageHost& pages();
  // The (in-memory) secret record the commands use.
  const app_lib::keychain::Deps& secrets() const;

  // The commands the page of `label` has called so far, in order.
  std::vector<std::string> calls(const std::string& label) const;
  // Whether the window's view exists, is not loading and shows a page of the app scheme.
  bool loaded(const std::string& label) const;
  // Runs `script` in the page of `label`; its value as text, nothing on an error or after 30 s.
  std::optional<std::string> eval(const std::string& label, const std::string& script);
  // Writes the visible part of the window's page to `png`; nothing when no picture came.
  std::optional<Snapshot> snapshot(const std::string& label, const std::filesystem::path& png);
  // Polls `cond` every 50 ms until it holds or `limit` passes.
  static bool wait_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(90));

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Presses an accelerator text ("CmdOrCtrl+Shift+N") on the test desktop's keyboard (xdotool).
bool press_accelerator(const std::string& accelerator);

// Where the test run writes pictures for review: <build>/screenshots/<sub>, created.
std::filesystem::path screenshot_dir(const std::string& sub);

}  // namespace test_support
