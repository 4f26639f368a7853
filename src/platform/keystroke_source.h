#pragma once
// A system-wide key-down counter source. It reports that a key went down, never which key.
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class KeystrokeSource {
 public:
  virtual ~KeystrokeSource() = default;
  // Starts calling `on_key_down` (from the source's own thread) once per key press until the
  // source is destroyed. Fails with a reason when the system offers no such events.
  virtual Result<void, std::string> start(std::function<void()> on_key_down) = 0;
};

// XInput2 raw key presses on the default display (the key code is dropped unread).
std::unique_ptr<KeystrokeSource> make_xi2_keystroke_source();

}  // namespace app_lib::platform
