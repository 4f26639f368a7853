#include <glib.h>

#include "platform/launcher.h"

namespace app_lib::platform {
namespace {

class XdgLauncher final : public Launcher {
 public:
  Result<void, std::string> open(const std::string& target) override {
    // GLib reaps the child through an intermediate process, so nothing is left waiting.
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
    GError* err = nullptr;
    const GSpawnFlags flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &err)) return {};
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return unexpected(msg);
  }
};

}  // namespace

std::unique_ptr<Launcher> make_xdg_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace app_lib::platform
