#include "platform/secret_store.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "platform/fake/memory_secret_store.h"
#include "support/secret_service_support.h"
#include "support/test_support.h"

using namespace app_lib::platform;
using test_support::private_secret_service;
using test_support::TempDir;

namespace {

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

// A locked item must read as an error, never as missing (a writer would then replace it).
TEST(SecretServiceStore, LockedItemIsAnErrorNotMissing) {
  if (!private_secret_service()) GTEST_SKIP() << "no Secret Service in a private test session";
  test_support::TestCollection coll;
  if (coll.path().empty()) GTEST_SKIP() << "cannot make a collection without a prompt: " << coll.why();
  const std::string service = "orvo-test-lock-" + std::to_string(::getpid());
  auto store = make_secret_service_store({coll.path()});
  ASSERT_TRUE(store->write(service, "secrets_v1", "v"));
  EXPECT_EQ(**store->read(service, "secrets_v1"), "v");

  ASSERT_TRUE(coll.lock()) << coll.why();
  auto r = store->read(service, "secrets_v1");
  if (r) {
    ADD_FAILURE() << "a locked item read as " << (r->has_value() ? "present" : "missing");
  } else {
    EXPECT_EQ(r.error().kind, SecretStoreError::Kind::Unavailable);
  }
  ASSERT_TRUE(coll.unlock()) << coll.why();
  EXPECT_EQ(**store->read(service, "secrets_v1"), "v");
  EXPECT_TRUE(*store->remove(service, "secrets_v1"));
  EXPECT_FALSE(store->read(service, "secrets_v1")->has_value());
}
