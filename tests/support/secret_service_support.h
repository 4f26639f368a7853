#pragma once
// A collection of its own on the private test session's Secret Service, made and unlocked without
// a prompt through gnome-keyring's master-password calls, so that locking it leaves the session's
// default keyring alone. Deleted when it goes.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/secret_store.h"
#include "support/test_support.h"

namespace test_support {

// Only the private session of scripts/test-session.sh: never the user's own keyring.
inline bool private_secret_service() {
  needs_the_desktop();
  return std::getenv("ORVO_IN_TEST_SESSION") != nullptr && app_lib::platform::secret_service_available();
}

class TestCollection {
 public:
  // Empty path() when this Secret Service cannot make one (why() says why).
  TestCollection() {
    GError* err = nullptr;
    svc_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!svc_) {
      take(err);
      return;
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label", g_variant_new_string("orvo test"));
    GVariant* made = call("CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &props, master()),
                          G_VARIANT_TYPE("(o)"));
    if (!made) return;
    const gchar* p = nullptr;
    g_variant_get(made, "(&o)", &p);
    path_ = p;
    g_variant_unref(made);
    coll_ = secret_collection_new_for_dbus_path_sync(svc_, path_.c_str(), SECRET_COLLECTION_NONE, nullptr, &err);
    if (!coll_) {
      take(err);
      path_.clear();
    }
  }
  ~TestCollection() {
    if (coll_) {
      secret_collection_delete_sync(coll_, nullptr, nullptr);
      g_object_unref(coll_);
    }
    if (svc_) g_object_unref(svc_);
  }
  TestCollection(const TestCollection&) = delete;
  TestCollection& operator=(const TestCollection&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

  bool lock() {
    GList* objs = g_list_append(nullptr, coll_);
    GError* err = nullptr;
    const int n = secret_service_lock_sync(svc_, objs, nullptr, nullptr, &err);
    g_list_free(objs);
    take(err);
    return n > 0;
  }
  bool unlock() {
    GVariant* r = call("UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path_.c_str(), master()), nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  GVariant* master() {
    SecretValue* pw = secret_value_new(kPassword, -1, "text/plain");
    GVariant* v = secret_service_encode_dbus_secret(svc_, pw);
    secret_value_unref(pw);
    return v;
  }
  GVariant* call(const char* method, GVariant* args, const GVariantType* reply) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(svc_)),
                                              "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                              "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method, args,
                                              reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    take(err);
    return r;
  }
  void take(GError* err) {
    if (!err) return;
    why_ = err->message;
    g_error_free(err);
  }

  static constexpr const char* kPassword = "test";
  SecretService* svc_ = nullptr;
  SecretCollection* coll_ = nullptr;
  std::string path_;
  std::string why_;
};

}  // namespace test_support
