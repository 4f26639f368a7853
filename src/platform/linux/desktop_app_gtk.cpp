// The desktop application as a GtkApplication on the session bus; stop signals through GLib's
// Unix signal sources, so the hook runs on the UI thread and not inside a signal handler.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <csignal>
#include <utility>

#include "platform/desktop_app.h"
#include "platform/linux/x11_display_loss.h"

namespace app_lib::platform {

void set_program_name(const std::string& name) { g_set_prgname(name.c_str()); }

bool activate_running_instance(const std::string& app_id) {
  GApplication* probe = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  const bool remote = g_application_register(probe, nullptr, nullptr) && g_application_get_is_remote(probe);
  if (remote) g_application_activate(probe);
  g_object_unref(probe);
  return remote;
}

bool instance_on_bus(const std::string& app_id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  auto call = [&](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                       nullptr);
  };
  bool other = false;
  if (GVariant* owner = call("GetNameOwner", g_variant_new("(s)", app_id.c_str()), "(s)")) {
    const gchar* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    // This very process before it ran itself again (a restart): its old connection goes with it.
    guint32 pid = 0;
    if (GVariant* p = call("GetConnectionUnixProcessID", g_variant_new("(s)", unique), "(u)")) {
      g_variant_get(p, "(u)", &pid);
      g_variant_unref(p);
    }
    other = pid != guint32(::getpid());
    g_variant_unref(owner);
  }
  g_object_unref(bus);
  return other;
}

namespace {

struct Running {
  DesktopAppHooks hooks;
  GApplication* app = nullptr;
};

}  // namespace

int run_desktop_app(const std::string& app_id, DesktopAppHooks hooks) {
  Running run{std::move(hooks), G_APPLICATION(gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS))};
  g_signal_connect(run.app, "startup", G_CALLBACK(+[](GApplication* ga, gpointer p) {
                     g_application_hold(ga);  // lives on with every window hidden
                     auto& h = static_cast<Running*>(p)->hooks;
                     // GTK has opened its display by now: ours ends the process if it is lost.
                     if (h.display_lost) on_toolkit_display_lost(h.display_lost);
                     if (h.startup) h.startup();
                   }),
                   &run);
  g_signal_connect(run.app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto& h = static_cast<Running*>(p)->hooks;
                     if (h.activate) h.activate();
                   }),
                   &run);
  guint sources[3] = {0, 0, 0};
  int i = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sources[i++] = g_unix_signal_add(
        sig,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Running*>(p);
          if (r->hooks.stop_signal) r->hooks.stop_signal();
          g_application_quit(r->app);
          return G_SOURCE_CONTINUE;
        },
        &run);
  }
  const int status = g_application_run(run.app, 0, nullptr);
  for (guint s : sources) g_source_remove(s);
  g_object_unref(run.app);
  return status;
}

}  // namespace app_lib::platform
