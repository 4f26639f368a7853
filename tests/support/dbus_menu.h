#pragma once
// The tray's menu as a panel reaches it: the com.canonical.dbusmenu object the indicator exports
// on the session bus, read and clicked over a connection of the test's own.
//
//   test_support::DbusMenu menu(bus_name, "/org/ayatana/NotificationItem/main_tray/Menu");
//   menu.labels();              // {"○ Not recording", "Show Window", "Recording On", ...}
//   menu.click("Recording On");
#include <gio/gio.h>

#include <string>
#include <vector>

namespace test_support {

class DbusMenu {
 public:
  DbusMenu(std::string bus_name, std::string path) : name_(std::move(bus_name)), path_(std::move(path)) {
    bus_ = g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
  }
  ~DbusMenu() {
    if (bus_) g_object_unref(bus_);
  }
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // The labels of the menu's items in order (separators have none).
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& [id, label] : items()) out.push_back(label);
    return out;
  }
  // Sends the "clicked" event a panel sends for the item with this label; false when none has it.
  bool click(const std::string& label) {
    for (const auto& [id, l] : items()) {
      if (l != label) continue;
      GVariant* r = g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "Event",
                                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (!r) return false;
      g_variant_unref(r);
      return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<int, std::string>> items() {
    std::vector<std::pair<int, std::string>> out;
    if (!bus_) return out;
    const gchar* props[] = {"label", nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus_, name_.c_str(), path_.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                              g_variant_new("(ii^as)", 0, -1, props), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, nullptr);
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);  // (ia{sv}av)
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* attrs = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(attrs, "label", "&s", &label) && label) out.emplace_back(id, label);
      g_variant_unref(attrs);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }

  std::string name_, path_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace test_support
