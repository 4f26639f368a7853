#pragma once
// System-wide keyboard shortcuts in the accelerator syntax "CmdOrCtrl+Shift+N".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app_lib::platform {

enum Modifier : std::uint32_t { kShift = 1, kCtrl = 2, kAlt = 4, kSuper = 8 };

struct Accelerator {
  std::uint32_t modifiers = 0;
  std::string key;  // X keysym name: "N", "space", "F5", "Up"
  bool operator==(const Accelerator&) const = default;
};

// Modifiers (any order, case-insensitive) then exactly one key. "CmdOrCtrl"/"CommandOrControl"
// mean Ctrl here; "Cmd", "Super" and "Meta" the Super key; "Option" is Alt. Fails with the reason.
Result<Accelerator, std::string> parse_accelerator(std::string_view text);

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the text does not parse or another client holds the key. The handler runs on the
  // UI thread.
  virtual Result<void, std::string> register_shortcut(const std::string& text,
                                                      std::function<void(ShortcutState)> handler) = 0;
  virtual Result<void, std::string> unregister(const std::string& text) = 0;
  virtual bool is_registered(const std::string& text) const = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
class UiLoop;
// Key grabs on the X root window; handlers are posted to `ui`.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<UiLoop> ui);
}  // namespace app_lib::platform
