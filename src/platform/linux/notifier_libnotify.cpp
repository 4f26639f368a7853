#include <libnotify/notify.h>

#include <mutex>

#include "platform/notifier.h"

namespace app_lib::platform {
namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app) : app_(std::move(app)) {}
  Result<void, std::string> show(const std::string& title, const std::string& body) override {
    {
      std::lock_guard lk(mu_);
      if (!notify_is_initted() && !notify_init(app_.c_str())) return unexpected(std::string("notify_init failed"));
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* err = nullptr;
    const bool ok = notify_notification_show(n, &err);
    g_object_unref(n);
    if (ok) return {};
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return unexpected(msg);
  }

 private:
  std::string app_;
  std::mutex mu_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace app_lib::platform
