#pragma once
// Opening, toggling and hiding the companion windows; the shortcut handlers that start them; the
// close handlers that turn closing into hiding.
#include <filesystem>
#include <future>
#include <string>

#include "app/app_handle.h"
#include "app/hotkey_commands.h"

namespace app_lib {

// Window labels with a close handler, in the order they are attached.
inline constexpr const char* kCloseHandledWindows[] = {"main", "entities", "notice", "pomodoro", "transcriber"};

namespace overlay_focus {
// The one way a companion window is hidden (its toggles and close commands alike): re-activates
// the application that was in front, then tells the window's pages and hides it. A missing window
// gets only the re-activation.
void hide_overlay_window(const AppHandle& app, const std::string& label);
// Remembers the frontmost application unless it is this one.
void remember_frontmost_app(const AppHandle& app);
}  // namespace overlay_focus

namespace main_window {
void bring_to_front(const AppHandle& app);
}

void toggle_notice_window(const AppHandle& app);
void toggle_pomodoro_window(const AppHandle& app);
void toggle_transcriber_window(const AppHandle& app);
void toggle_surface_from_hotkey(const AppHandle& app);
void open_entities_window(const AppHandle& app);
// The capture's event goes to the page once `shown` is ready (the action's show step has run, at
// most a few seconds): a window shown for the first time only then has a page to hold it.
void recapture_for_entities(const AppHandle& app, const std::filesystem::path& path,
                            const std::shared_future<void>& shown = {});
void open_overlay_window(const AppHandle& app, bool voice);
void capture_for_overlay_followup(const AppHandle& app, const std::filesystem::path& path, bool voice,
                                  const std::shared_future<void>& shown = {});
void discard_overlay_screenshot(const AppHandle& app);
void replace_overlay_screenshot(const AppHandle& app, const std::filesystem::path& path);

// Hiding or closing the transcriber window lets go of the live transcriber's owner "tovra", the
// notice window of "notice"; other windows hold none.
void release_transcriber_owner(const AppHandle& app, const std::string& window_label);

// Close handlers of the listed windows (a missing window is skipped).
void attach_close_handlers(const AppHandle& app);

// Shortcut handlers: act on pressed only, starting a task.
void on_notice_hotkey(const AppHandle& app, platform::ShortcutState state);
void on_surface_hotkey(const AppHandle& app, platform::ShortcutState state);
void handle_global_shortcut(const AppHandle& app, const std::string& kind, platform::ShortcutState state);
// The shortcut record and facility of the app, with these handlers: the notice and surface ones for
// their kinds, the kind handler for the others.
hotkey_commands::Deps hotkey_deps(const AppHandle& app);

}  // namespace app_lib
