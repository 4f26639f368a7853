#pragma once
// Hands a link to the desktop's default handler (the user's browser).
#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the handler with `target` as its single argument (no shell); does not wait for it.
  virtual Result<void, std::string> open(const std::string& target) = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
// `xdg-open` with the target as its one argument; the child is reaped without waiting for it.
std::unique_ptr<Launcher> make_xdg_launcher();
}  // namespace app_lib::platform
