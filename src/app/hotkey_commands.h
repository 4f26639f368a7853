#pragma once
// The front end's view of the global shortcuts: read all seven, change one. Changing one keeps the
// shortcut record, the system-wide binding (for the kinds bound here) and the settings file in
// step; hotkey commands run one at a time under the record's lock.
//
//   hotkey_commands::Deps deps{app->state->hotkeys.get(), app->shell.shortcuts.get(), make_handler};
//   auto r = hotkey_commands::set_hotkey(deps, "notice", "Ctrl+Alt+N");  // error text for the page
#include <functional>
#include <string>

#include "app/app_state.h"
#include "base/error.h"
#include "json/json.h"
#include "platform/global_shortcuts.h"

namespace app_lib::hotkey_commands {

// Longer shortcut texts are refused before anything else happens.
inline constexpr std::size_t kMaxShortcutBytes = 256;

struct Deps {
  Locked<HotkeySet>* hotkeys = nullptr;
  platform::GlobalShortcuts* shortcuts = nullptr;
  // The handler a rebound shortcut of this kind runs.
  std::function<std::function<void(platform::ShortcutState)>(const std::string& kind)> handler_for;
};

// {"entities":…,"notice":…,"pomodoro":…,"surface":…,"text":…,"transcriber":…,"voice":…}
json::Value get_hotkeys(Locked<HotkeySet>& hotkeys);

// Only "notice", "surface" and unknown kinds (which act as "text") are bound here, so only their
// shortcut texts are checked: "Invalid key combination: <reason>" when the text does not parse or
// the key is in use. The other kinds are stored as given. All seven are then saved to the settings;
// a failed save answers its message while the record and the binding keep the new shortcut.
Res<void> set_hotkey(const Deps& deps, const std::string& kind, const std::string& shortcut);

}  // namespace app_lib::hotkey_commands
