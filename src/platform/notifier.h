#pragma once
// Desktop notifications, shown at once.
#include <memory>
#include <string>

#include "base/result.h"

namespace app_lib::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

}  // namespace app_lib::platform

namespace app_lib::platform {
// libnotify on the session bus; fails to show without a notification server.
std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name);
}  // namespace app_lib::platform
