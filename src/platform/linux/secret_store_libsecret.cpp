// Secret store on the freedesktop Secret Service (libsecret). Items carry the attributes
// service and account under our own schema, in the default collection.
#include <gio/gio.h>
#define SECRET_WITH_UNSTABLE 1  // collections by D-Bus path
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/paths.h"
#include "platform/secret_store.h"

namespace app_lib::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"ai.orvo.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
};

struct AttrTable {
  GHashTable* t;
  std::string service, account;
  AttrTable(std::string_view s, std::string_view a) : service(s), account(a) {
    t = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(t, const_cast<char*>("service"), service.data());
    g_hash_table_insert(t, const_cast<char*>("account"), account.data());
  }
  ~AttrTable() { g_hash_table_unref(t); }
};

SecretStoreError to_error(const GError* e) {
  SecretStoreError out;
  out.message = e ? e->message : "unknown error";
  out.kind = SecretStoreError::Kind::Failure;
  if (!e) return out;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_NO_SERVER: out.kind = SecretStoreError::Kind::Unavailable; break;
      default: break;
    }
  } else if (e->domain == G_IO_ERROR) {
    // No bus address, closed connection and the like.
    if (e->code != G_IO_ERROR_CANCELLED && e->code != G_IO_ERROR_PERMISSION_DENIED)
      out.kind = SecretStoreError::Kind::Unavailable;
  } else if (e->domain == SECRET_ERROR) {
    if (e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT)
      out.kind = SecretStoreError::Kind::Unavailable;
  }
  return out;
}

// libsecret's service proxy is shared; serialise our calls on it.
std::mutex g_mu;

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(SecretServiceOptions options) : options_(std::move(options)) {}

  Result<std::optional<std::string>, SecretStoreError> read(std::string_view service,
                                                            std::string_view account) override {
    std::lock_guard lock(g_mu);
    GErrorPtr err;
    AttrTable attrs(service, account);
    // Searching (rather than a plain lookup) tells a locked item from a missing one: a locked
    // item must never read as missing, or a writer would replace it. A read never asks to unlock:
    // a prompt nobody expects would hold the caller until it is answered.
    GList* items = search(attrs, SECRET_SEARCH_LOAD_SECRETS, &err.e);
    if (err.e) {
      g_list_free_full(items, g_object_unref);
      return unexpected(to_error(err.e));
    }
    Result<std::optional<std::string>, SecretStoreError> out = std::optional<std::string>{};
    if (items) {
      auto* item = static_cast<SecretItem*>(items->data);
      SecretValue* v = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
      if (!v) {
        out = unexpected(
            SecretStoreError{SecretStoreError::Kind::Unavailable, "the keyring holding the item is locked"});
      } else {
        gsize len = 0;
        const gchar* data = secret_value_get(v, &len);
        out = std::optional<std::string>(std::string(data ? data : "", data ? len : 0));
        secret_value_unref(v);
      }
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  Result<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                       std::string_view data) override {
    std::lock_guard lock(g_mu);
    AttrTable attrs(service, account);
    std::string label = "ORVO.AI " + attrs.service + " " + attrs.account;
    SecretValue* v = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    GErrorPtr err;
    // An item with the same attributes is replaced; otherwise one is added.
    const char* collection = options_.collection.empty() ? SECRET_COLLECTION_DEFAULT : options_.collection.c_str();
    gboolean ok = secret_password_storev_binary_sync(schema(), attrs.t, collection, label.c_str(), v, nullptr, &err.e);
    secret_value_unref(v);
    if (!ok || err.e) return unexpected(to_error(err.e));
    return {};
  }

  Result<bool, SecretStoreError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(g_mu);
    AttrTable attrs(service, account);
    GErrorPtr err;
    if (options_.collection.empty()) {
      gboolean removed = secret_password_clearv_sync(schema(), attrs.t, nullptr, &err.e);
      if (err.e) return unexpected(to_error(err.e));
      return removed != FALSE;
    }
    GList* items = search(attrs, SECRET_SEARCH_ALL, &err.e);
    bool removed = false;
    for (GList* l = items; l && !err.e; l = l->next)
      removed = secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &err.e) || removed;
    g_list_free_full(items, g_object_unref);
    if (err.e) return unexpected(to_error(err.e));
    return removed;
  }

  std::string_view kind() const override { return "secret-service"; }

 private:
  // Items of ours with these attributes, in the configured collection or in all of them. The
  // caller holds g_mu.
  GList* search(const AttrTable& attrs, SecretSearchFlags flags, GError** err) {
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, err);
    if (!svc) return nullptr;
    GList* items = nullptr;
    if (options_.collection.empty()) {
      items = secret_service_search_sync(svc, schema(), attrs.t, flags, nullptr, err);
    } else {
      SecretCollection* coll = secret_collection_new_for_dbus_path_sync(svc, options_.collection.c_str(),
                                                                        SECRET_COLLECTION_NONE, nullptr, err);
      if (coll) {
        items = secret_collection_search_sync(coll, schema(), attrs.t, flags, nullptr, err);
        g_object_unref(coll);
      }
    }
    g_object_unref(svc);
    return items;
  }

  SecretServiceOptions options_;
};

// A session bus we may talk to without GLib starting one (autolaunch) on our behalf.
bool session_bus_configured() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (auto r = system_paths().runtime_dir()) {
    std::error_code ec;
    return std::filesystem::is_socket(*r / "bus", ec);
  }
  return false;
}

bool name_known(GDBusConnection* bus, const char* method, const char* name) {
  GErrorPtr err;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", name) : nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err.e);
  if (!reply) return false;
  bool found = false;
  if (std::string_view(method) == "NameHasOwner") {
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    found = has;
  } else {
    GVariantIter* it = nullptr;
    const gchar* n = nullptr;
    g_variant_get(reply, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &n))
      if (std::string_view(n) == name) found = true;
    g_variant_iter_free(it);
  }
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool secret_service_on_bus() {
  if (!session_bus_configured()) return false;
  GErrorPtr err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
  if (!bus) return false;
  const char* name = "org.freedesktop.secrets";
  bool known = name_known(bus, "NameHasOwner", name) || name_known(bus, "ListActivatableNames", name);
  g_object_unref(bus);
  return known;
}

bool secret_service_available() {
  if (!secret_service_on_bus()) return false;
  // Present or activatable; make sure it actually answers.
  std::lock_guard lock(g_mu);
  GErrorPtr serr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &serr.e);
  if (!svc) return false;
  g_object_unref(svc);
  return true;
}

std::unique_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options) {
  return std::make_unique<SecretServiceStore>(std::move(options));
}

}  // namespace app_lib::platform
