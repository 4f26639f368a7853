#pragma once
// The global shortcuts: binding every kind at start-up, and the front end's view of them (read
// all seven, change one). Changing one keeps the shortcut record, the system-wide binding and the
// settings file in step; hotkey commands run one at a time under the record's lock.
//
//   hotkey_commands::Deps deps{app->state->hotkeys.get(), app->shell.shortcuts.get(), make_handler};
//   auto r = hotkey_commands::set_hotkey(deps, "notice", "Ctrl+Alt+N");  // error text for the page
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "base/error.h"
#include "json/json.h"
#include "platform/global_shortcuts.h"

namespace app_lib::hotkey_commands {

// Longer shortcut texts are refused before anything else happens.
inline constexpr std::size_t kMaxShortcutBytes = 256;

// The kinds, in the record's order. A kind outside them acts as, and is stored as, "text".
inline constexpr std::array<std::string_view, 7> kKinds = {"text",        "voice",  "pomodoro", "entities",
                                                           "transcriber", "notice", "surface"};

struct Deps {
  Locked<HotkeySet>* hotkeys = nullptr;
  platform::GlobalShortcuts* shortcuts = nullptr;
  // The handler a shortcut of this kind runs.
  std::function<std::function<void(platform::ShortcutState)>(const std::string& kind)> handler_for;
};

// Start-up: binds the shortcut of every kind of the record (an empty text binds nothing). A kind
// whose shortcut cannot be registered is noted in the record's `unbound` and handed to `report`
// with the reason; the others bind all the same.
using Report = std::function<void(const std::string& kind, const std::string& shortcut, const std::string& why)>;
void bind_all(const Deps& deps, const Report& report);

// {"entities":…,"notice":…,"pomodoro":…,"surface":…,"text":…,"transcriber":…,"voice":…}
json::Value get_hotkeys(Locked<HotkeySet>& hotkeys);
// {kind: why} for each kind whose shortcut is not registered now; {} when all are.
json::Value get_unbound_hotkeys(Locked<HotkeySet>& hotkeys);

// Binds the new shortcut in place of the kind's old one: "Invalid key combination: <reason>" when
// the text does not parse or the key is in use, and the old shortcut is then bound again, the
// record and the settings file keeping it. On success all seven are saved to the settings; a
// failed save answers its message while the record and the binding keep the new shortcut.
Res<void> set_hotkey(const Deps& deps, const std::string& kind, const std::string& shortcut);

}  // namespace app_lib::hotkey_commands
