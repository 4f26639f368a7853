#pragma once
// Hands a link to the desktop's default handler (the user's browser).
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the handler with `target` as its single argument (no shell). Without `settle` it is not
  // waited for. With it, a handler that fails within that time is reported with its reason (one
  // still running then counts as started): the caller blocks that long at most, so pass it only
  // off the UI thread.
  virtual Result<void, std::string> open(const std::string& target, std::chrono::milliseconds settle = {}) = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
// `xdg-open` with the target as its one argument; the child is reaped without waiting for it. Its
// failures within the settle time name xdg-open's exit status and what it means.
std::unique_ptr<Launcher> make_xdg_launcher();
}  // namespace app_lib::platform
