#pragma once
// The tray's view of a running pomodoro phase: written by the pages, read when the tray is rebuilt.
#include <cstdint>
#include <optional>
#include <string>

#include "base/locked.h"

namespace app_lib {

struct TrayPomodoro {
  std::uint64_t remaining_secs = 0;
  std::string phase;
  bool operator==(const TrayPomodoro&) const = default;
};

using TrayPomodoroCell = Locked<std::optional<TrayPomodoro>>;

}  // namespace app_lib
