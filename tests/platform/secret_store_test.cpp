#include "platform/secret_store.h"
#define SECRET_WITH_UNSTABLE 1
#include <libsecret/secret.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/fake/memory_secret_store.h"
#include "support/test_support.h"

using namespace app_lib::platform;
using test_support::TempDir;

namespace {

// Only the private session of scripts/test-session.sh: never the user's own keyring.
bool private_secret_service() {
  return std::getenv("ORVO_IN_TEST_SESSION") != nullptr && secret_service_available();
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The same life cycle on any store: missing, add, read, replace, delete, delete again.
void exercise_round_trip(SecretStore& store, const std::string& service) {
  const std::string account = "secrets_v1";
  auto missing = store.read(service, account);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  // Bytes beyond plain ASCII survive untouched.
  const std::string first = std::string("{\"a\":\"x\"}") + '\0' + "\xff\xfe";
  ASSERT_TRUE(store.write(service, account, first));
  auto got = store.read(service, account);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, first);

  ASSERT_TRUE(store.write(service, account, "{\"b\":1}"));
  EXPECT_EQ(**store.read(service, account), "{\"b\":1}");
  // Another account of the same service is a separate item.
  EXPECT_FALSE(store.read(service, "access_token")->has_value());

  auto removed = store.remove(service, account);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(store.read(service, account)->has_value());
  auto again = store.remove(service, account);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

}  // namespace

TEST(SecretServiceStore, StoresReadsReplacesAndDeletes) {
  if (!private_secret_service()) GTEST_SKIP() << "no Secret Service in a private test session";
  auto store = make_secret_service_store();
  exercise_round_trip(*store, "orvo-test-" + std::to_string(::getpid()));
}

TEST(MemorySecretStore, StoresReadsReplacesAndDeletes) {
  app_lib::platform::fake::MemorySecretStore store;
  exercise_round_trip(store, "tallowen");
}

TEST(FileSecretStore, RoundTripWithPrivateModes) {
  TempDir tmp;
  FileSecretStore store(tmp / "secrets");
  exercise_round_trip(store, "tallowen");

  ASSERT_TRUE(store.write("tallowen", "secrets_v1", "v"));
  EXPECT_EQ(mode_of(tmp / "secrets"), 0700u);
  EXPECT_EQ(mode_of(store.item_path("tallowen", "secrets_v1")), 0600u);
  // No temporary files are left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(tmp / "secrets")) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

TEST(FileSecretStore, TightensAnExistingLooseFolderAndKeepsNamesInside) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "secrets");
  ::chmod((tmp / "secrets").c_str(), 0755);
  FileSecretStore store(tmp / "secrets");
  ASSERT_TRUE(store.write("tallowen", "../escape", "v"));
  EXPECT_EQ(mode_of(tmp / "secrets"), 0700u);
  EXPECT_EQ(store.item_path("tallowen", "../escape").parent_path(), tmp / "secrets");
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape.secret"));
  EXPECT_EQ(**store.read("tallowen", "../escape"), "v");
}

TEST(FileSecretStore, UnusableFolderIsAnError) {
  TempDir tmp;
  test_support::write_file(tmp / "blocker", "not a folder");
  FileSecretStore store(tmp / "blocker" / "secrets");
  auto w = store.write("tallowen", "secrets_v1", "v");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, SecretStoreError::Kind::Unavailable);
}

TEST(DefaultSecretStore, WithoutASessionBusFallsBackToFileAndWarnsOnce) {
  TempDir tmp;
  test_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test_support::ScopedEnv run("XDG_RUNTIME_DIR", (tmp / "no-runtime").string());
  test_support::ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  app_lib::log::Capture cap;
  auto store = make_default_secret_store(default_fallback_dir());
  EXPECT_EQ(store->kind(), "file");
  EXPECT_EQ(cap.find(app_lib::log::Level::warn, "no Secret Service").size(), 1u);
  ASSERT_TRUE(store->write("tallowen", "secrets_v1", "data"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "ORVO.AI" / "secrets"));
}

TEST(DefaultSecretStore, ServiceFindsItemsLeftInTheFallbackFolder) {
  if (!private_secret_service()) GTEST_SKIP() << "no Secret Service in a private test session";
  TempDir tmp;
  const std::string service = "orvo-test-fb-" + std::to_string(::getpid());
  FileSecretStore file(tmp / "secrets");
  ASSERT_TRUE(file.write(service, "secrets_v1", "from-file"));

  auto store = make_default_secret_store(tmp / "secrets");
  EXPECT_EQ(store->kind(), "secret-service");
  EXPECT_EQ(**store->read(service, "secrets_v1"), "from-file");
  // A write moves the item into the service; the file copy goes.
  ASSERT_TRUE(store->write(service, "secrets_v1", "in-service"));
  EXPECT_FALSE(file.read(service, "secrets_v1")->has_value());
  EXPECT_EQ(**make_secret_service_store()->read(service, "secrets_v1"), "in-service");
  EXPECT_TRUE(*store->remove(service, "secrets_v1"));
  EXPECT_FALSE(store->read(service, "secrets_v1")->has_value());
}

// A locked item must read as an error, never as missing (a writer would then replace it). The item
// goes into a collection of its own, made without a prompt through gnome-keyring's master-password
// call, so locking it leaves the session's default keyring alone.
TEST(SecretServiceStore, LockedItemIsAnErrorNotMissing) {
  if (!private_secret_service()) GTEST_SKIP() << "no Secret Service in a private test session";
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  ASSERT_NE(svc, nullptr);
  GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(svc));
  SecretValue* pw = secret_value_new("pw", 2, "text/plain");
  GVariant* master = secret_service_encode_dbus_secret(svc, pw);
  secret_value_unref(pw);
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "org.freedesktop.Secret.Collection.Label",
                        g_variant_new_string("orvo lock test"));
  GVariant* made = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
      g_variant_new("(a{sv}@(oayays))", &props, master), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!made) {
    std::string why = err ? err->message : "?";
    g_clear_error(&err);
    g_object_unref(svc);
    GTEST_SKIP() << "this Secret Service cannot make a collection without a prompt: " << why;
  }
  const gchar* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  SecretCollection* coll = secret_collection_new_for_dbus_path_sync(
      svc, path, SECRET_COLLECTION_NONE, nullptr, &err);
  g_variant_unref(made);
  ASSERT_NE(coll, nullptr);

  const std::string service = "orvo-test-lock-" + std::to_string(::getpid());
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer)service.c_str());
  g_hash_table_insert(attrs, (gpointer) "account", (gpointer) "secrets_v1");
  SecretValue* v = secret_value_new("v", 1, "text/plain");
  SecretSchema schema = {"ai.orvo.Secret", SECRET_SCHEMA_NONE,
                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  SecretItem* item = secret_item_create_sync(coll, &schema, attrs, "lock test", v,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &err);
  secret_value_unref(v);
  g_hash_table_unref(attrs);
  ASSERT_NE(item, nullptr) << (err ? err->message : "");
  g_object_unref(item);

  auto store = make_secret_service_store();
  EXPECT_EQ(**store->read(service, "secrets_v1"), "v");

  GList* objs = g_list_append(nullptr, coll);
  ASSERT_GT(secret_service_lock_sync(svc, objs, nullptr, nullptr, &err), 0);
  g_list_free(objs);
  auto r = store->read(service, "secrets_v1");
  if (r) {
    ADD_FAILURE() << "a locked item read as " << (r->has_value() ? "present" : "missing");
  } else {
    EXPECT_EQ(r.error().kind, SecretStoreError::Kind::Unavailable);
  }
  secret_collection_delete_sync(coll, nullptr, nullptr);
  g_object_unref(coll);
  g_object_unref(svc);
}
