#pragma once
// What command bodies receive besides their decoded arguments: the shared state and the
// application handle, as one struct of dependencies filled in at start-up. A member left empty
// means that part of the shell is not wired yet; bodies needing it answer so instead of crashing.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/tray_pomodoro.h"
#include "base/result.h"
#include "worker_config.h"

namespace app_lib {

// The application handle as commands use it.
struct AppHandle {
  // Sends an event to the pages of one window (empty label: every window).
  std::function<void(const std::string& label, const std::string& event, const std::string& payload_json)> emit;
  // Hides a window; false when no window has the label.
  std::function<bool(const std::string& label)> hide_window;
  std::function<bool(const std::string& label)> has_window;
  // Rebuilds the tray from the current state.
  std::function<void()> refresh_tray;
  // Runs the exit steps and starts a new instance; never returns.
  std::function<void()> restart;
  // Opens an http(s) or mailto address in the user's browser.
  std::function<Res<void>(const std::string& url)> open_url;
};

// The shared state as commands use it.
struct SharedState {
  SharedWorkerConfig* worker_config = nullptr;
  TrayPomodoroCell* tray_pomodoro = nullptr;
  // The application that was frontmost when a companion window was last shown.
  std::function<std::optional<std::string>()> remembered_frontmost;
  std::function<void(const std::string& app_name)> activate_app;
  // Releases a live-transcriber owner ("notice", "tovra").
  std::function<void(const std::string& owner)> release_transcriber_owner;
};

struct CommandContext {
  std::string_view command;  // the running command's name
  const SharedState& state;
  const AppHandle& app;
};

}  // namespace app_lib
