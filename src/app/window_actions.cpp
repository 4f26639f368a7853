#include "app/window_actions.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include "app/tray.h"
#include "base/logging.h"
#include "capture/screenshot.h"

namespace app_lib {
namespace fs = std::filesystem;

void release_transcriber_owner(const AppHandle& app, const std::string& window_label) {
  if (!app->state || !app->state->transcriber) return;
  if (window_label == "transcriber")
    app->state->transcriber->release_by_label("tovra");
  else if (window_label == "notice")
    app->state->transcriber->release_by_label("notice");
}

namespace {
constexpr const char* kOwnName = "ORVO.AI";

void remove_quietly(const std::optional<fs::path>& p) {
  std::error_code ec;
  if (p) fs::remove(*p, ec);
}

// Each name is new (a later shot replaces and deletes the one before, so two taken within the
// same second must not share a file), in the app's private folder; nothing when there is none.
std::optional<fs::path> companion_shot_path(const AppHandle& app, const char* prefix) {
  Res<fs::path> path = fail("no private folder for screenshots");
  if (app->state->companion_shots) path = app->state->companion_shots->next(prefix);
  if (!path) {
    log::warn("app_lib", "{}: save_screenshot failed: {}", prefix, path.error().to_string());
    return std::nullopt;
  }
  return *path;
}

// Captures the screen into `path`; logs with `what` as the message prefix. True when saved.
bool capture_to(const AppHandle& app, const fs::path& path, const char* what) {
  if (path.empty()) return false;  // no folder to save into: logged when the name was asked for
  if (!app->shell.ws) {
    log::warn("app_lib", "{}: capture_screen failed: {}", what, "no window system");
    return false;
  }
  auto frame = screenshot::capture_screen(*app->shell.ws);
  if (!frame) {
    log::warn("app_lib", "{}: capture_screen failed: {}", what, frame.error().to_string());
    return false;
  }
  if (auto s = screenshot::save_screenshot(*frame, path); !s) {
    log::warn("app_lib", "{}: save_screenshot failed: {}", what, s.error().to_string());
    return false;
  }
  return true;
}
}  // namespace

namespace overlay_focus {

void remember_frontmost_app(const AppHandle& app) {
  if (app->shell.ws)
    active_window::remember_frontmost_app(*app->shell.ws, *app->names, kOwnName, *app->state->previous_frontmost_app);
}

void hide_overlay_window(const AppHandle& app, const std::string& label) {
  std::optional<std::string> prev;
  {
    auto& slot = *app->state->previous_frontmost_app;
    std::lock_guard lk(slot.mu);
    prev = slot.name;
  }
  if (prev && app->shell.ws) active_window::activate_app(*app->shell.ws, *app->names, *prev);
  auto& w = app->shell.windows;
  if (!w->exists(label)) return;
  w->emit(label + "-window-hiding", "\"" + label + "\"");
  release_transcriber_owner(app, label);
  w->hide(label);
}

}  // namespace overlay_focus

void main_window::bring_to_front(const AppHandle& app) {
  auto& w = app->shell.windows;
  std::string label = "main";
  if (!w->exists(label)) {
    auto all = w->labels();
    if (all.empty()) return;
    label = all.front();
  }
  w->unminimize(label);
  w->show(label);
  w->focus(label);
}

void toggle_notice_window(const AppHandle& app) {
  auto& w = app->shell.windows;
  if (!w->exists("notice")) return;
  if (w->is_visible("notice").value_or(false)) {
    overlay_focus::hide_overlay_window(app, "notice");
    return;
  }
  overlay_focus::remember_frontmost_app(app);
  std::optional<std::uint32_t> pid;
  if (app->shell.ws) pid = active_window::frontmost_pid(*app->shell.ws);
  if (pid && *pid == std::uint32_t(::getpid())) pid.reset();
  app->state->look->set_target_pid(pid);
  w->emit("notice-reset", "null");
  w->show("notice");
  w->focus("notice");
  w->emit("notice-recapture", "null");
}

void toggle_pomodoro_window(const AppHandle& app) {
  auto& w = app->shell.windows;
  if (!w->exists("pomodoro")) return;
  if (w->is_visible("pomodoro").value_or(false)) {
    overlay_focus::hide_overlay_window(app, "pomodoro");
    return;
  }
  overlay_focus::remember_frontmost_app(app);
  w->show("pomodoro");
  w->focus("pomodoro");
  w->emit("pomo-window-shown", "null");
}

void toggle_transcriber_window(const AppHandle& app) {
  auto& w = app->shell.windows;
  if (!w->exists("transcriber")) return;
  if (w->is_visible("transcriber").value_or(false)) {
    overlay_focus::hide_overlay_window(app, "transcriber");
    return;
  }
  overlay_focus::remember_frontmost_app(app);
  w->show("transcriber");
  w->focus("transcriber");
}

void toggle_surface_from_hotkey(const AppHandle& app) {
  if (auto r = surface::apply::toggle(surface_apply_deps(app)); !r)
    log::warn("app_lib", "surface hotkey toggle failed: {}", r.error());
}

void discard_overlay_screenshot(const AppHandle& app) {
  remove_quietly(app->state->companion_screenshot->exchange(std::nullopt));
}

void replace_overlay_screenshot(const AppHandle& app, const fs::path& path) {
  remove_quietly(app->state->companion_screenshot->exchange(path));
}

namespace {
void wait_shown(const std::shared_future<void>& shown) {
  if (shown.valid()) (void)shown.wait_for(std::chrono::seconds(5));
}
}  // namespace

void recapture_for_entities(const AppHandle& app, const fs::path& path, const std::shared_future<void>& shown) {
  if (capture_to(app, path, "entities overlay")) replace_overlay_screenshot(app, path);
  wait_shown(shown);
  if (app->shell.windows->exists("entities")) app->shell.windows->emit("entities-recapture", "null");
}

void capture_for_overlay_followup(const AppHandle& app, const fs::path& path, bool voice,
                                  const std::shared_future<void>& shown) {
  if (capture_to(app, path, "overlay")) replace_overlay_screenshot(app, path);
  wait_shown(shown);
  if (app->shell.windows->exists("overlay"))
    app->shell.windows->emit(voice ? "followup-voice" : "followup-text", "null");
}

namespace {
void open_companion(const AppHandle& app, const char* label, const char* prefix, bool reset_event,
                    std::function<void(const fs::path&, const std::shared_future<void>&)> capture) {
  discard_overlay_screenshot(app);
  overlay_focus::remember_frontmost_app(app);
  const fs::path path = companion_shot_path(app, prefix).value_or(fs::path());
  // A capture done before the window is first shown would tell a page not there yet.
  struct Shown {
    std::promise<void> p;
    ~Shown() { p.set_value(); }
  } shown;
  app->spawn(prefix, [capture, path, f = shown.p.get_future().share()] { capture(path, f); });
  auto& w = app->shell.windows;
  if (!w->exists(label)) return;
  if (reset_event) w->emit(std::string(label) + "-reset", "null");
  if (!w->is_visible(label).value_or(false)) {
    w->show(label);
    w->center(label);
    w->focus(label);
  }
}
}  // namespace

void open_entities_window(const AppHandle& app) {
  open_companion(app, "entities", "entities", true, [app](const fs::path& p, const std::shared_future<void>& shown) {
    recapture_for_entities(app, p, shown);
  });
}

void open_overlay_window(const AppHandle& app, bool voice) {
  open_companion(app, "overlay", "overlay", false,
                 [app, voice](const fs::path& p, const std::shared_future<void>& shown) {
                   capture_for_overlay_followup(app, p, voice, shown);
                 });
}

void attach_close_handlers(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  auto& w = app->shell.windows;
  for (const char* label : kCloseHandledWindows) {
    if (!w->exists(label)) continue;
    const std::string l = label;
    w->on_close_requested(l, [weak, l] {
      auto a = weak.lock();
      if (!a) return;
      if (l == "transcriber") a->shell.windows->emit("transcriber-window-hiding", "null");
      release_transcriber_owner(a, l);
      a->shell.windows->hide(l);
    });
  }
}

void on_notice_hotkey(const AppHandle& app, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  app->spawn("notice_hotkey", [app] { toggle_notice_window(app); });
}

void on_surface_hotkey(const AppHandle& app, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  app->spawn("surface_hotkey", [app] { toggle_surface_from_hotkey(app); });
}

void handle_global_shortcut(const AppHandle& app, const std::string& kind, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  if (kind == "notice")
    app->spawn("shortcut", [app] { toggle_notice_window(app); });
  else if (kind == "surface")
    app->spawn("shortcut", [app] { toggle_surface_from_hotkey(app); });
  else if (kind == "pomodoro")
    app->spawn("shortcut", [app] { toggle_pomodoro_window(app); });
  else if (kind == "entities")
    app->spawn("shortcut", [app] { open_entities_window(app); });
  else if (kind == "voice")
    app->spawn("shortcut", [app] { open_overlay_window(app, true); });
  else if (kind == "transcriber")
    app->spawn("shortcut", [app] { toggle_transcriber_window(app); });
  else
    app->spawn("shortcut", [app] { open_overlay_window(app, false); });
}

hotkey_commands::Deps hotkey_deps(const AppHandle& app) {
  std::weak_ptr<App> weak = app;
  auto handler_for = [weak](const std::string& kind) -> std::function<void(platform::ShortcutState)> {
    return [weak, kind](platform::ShortcutState s) {
      auto a = weak.lock();
      if (!a) return;
      if (kind == "notice")
        on_notice_hotkey(a, s);
      else if (kind == "surface")
        on_surface_hotkey(a, s);
      else
        handle_global_shortcut(a, kind, s);
    };
  };
  return {app->state->hotkeys.get(), app->shell.shortcuts.get(), std::move(handler_for)};
}

}  // namespace app_lib
