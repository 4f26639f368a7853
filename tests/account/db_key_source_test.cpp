// The key-store trouble the window shows, on a session bus of the test's own: with no Secret
// Service on it, and with one that does not answer. Neither is ever a lost key.
#include "account/db_key_source.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>

#include "analytics/db/analytics_db.h"
#include "platform/secret_store.h"
#include "records/records_db.h"
#include "support/keychain_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// A session bus with nothing on it (no service activation), ended with the test.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    const auto conf = dir / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                           "<busconfig><type>session</type><listen>unix:dir=" +
                               dir.string() +
                               "</listen>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    const std::string cmd = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + conf.string();
    FILE* out = ::popen(cmd.c_str(), "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// Databases made while the key was kept elsewhere (in a keyring of another session).
void make_databases(const std::filesystem::path& data) {
  test_support::TestKeychain earlier(data);
  ASSERT_TRUE(records_db::open_db(data, db_key::keychain_source(earlier.deps)));
  ASSERT_TRUE(analytics_db::open_db(data, db_key::keychain_source(earlier.deps)));
}

keychain::Deps application_deps(const std::filesystem::path& fallback, const std::filesystem::path& data) {
  return keychain::Deps{.store = platform::make_default_secret_store(fallback),
                        .wrap = platform::make_wrap_key_store(),
                        .data_dir = data,
                        .ask_once = true};
}

// Each opener and the window's text say the keyring cannot be read and nothing was lost.
void expect_locked_text_everywhere(const sqlite::KeySource& keys, const std::filesystem::path& data) {
  auto r = records_db::open_db(data, keys);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message(), records_db::kKeyLossMessage);
  EXPECT_NE(r.error().message().find("locked or cannot be read right now"), std::string::npos) << r.error().message();
  auto a = analytics_db::open_db(data, keys);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().message(), analytics_db::kKeyLossMessage);
  EXPECT_NE(a.error().message().find("Nothing was lost"), std::string::npos) << a.error().message();
  auto banner = db_key::keyring_problem(keys, data);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->rfind("Your data is encrypted with a key kept in your keyring", 0), 0u) << *banner;
  EXPECT_NE(banner->find("Nothing was lost"), std::string::npos) << *banner;
}

}  // namespace

TEST(KeyringProblem, SessionBusWithoutSecretServiceNeverShowsKeyLoss) {
  TempDir tmp;
  PrivateBus bus(tmp.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ASSERT_FALSE(platform::secret_service_on_bus());
  const auto data = tmp / "data";
  make_databases(data);

  auto deps = application_deps(tmp / "secrets", data);
  EXPECT_EQ(deps.store->kind(), "file");
  auto keys = db_key::keychain_source(deps);
  expect_locked_text_everywhere(keys, data);

  // A new data folder in that session has nothing to lose: no text, and it works on the file store.
  EXPECT_FALSE(db_key::keyring_problem(keys, tmp / "fresh"));
  auto fresh = records_db::open_db(tmp / "fresh", keys);
  EXPECT_TRUE(fresh) << fresh.error().to_string();
}

TEST(KeyringProblem, SecretServiceThatDoesNotServeIsNeverTheFileStore) {
  TempDir tmp;
  PrivateBus bus(tmp.path());
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv addr("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // A process that holds the Secret Service's name and never serves it (stuck or starting).
  GError* err = nullptr;
  GDBusConnection* holder = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  ASSERT_TRUE(holder) << (err ? err->message : "");
  GVariant* owned = g_dbus_connection_call_sync(
      holder, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  ASSERT_TRUE(owned) << (err ? err->message : "");
  g_variant_unref(owned);
  ASSERT_TRUE(platform::secret_service_on_bus());

  const auto data = tmp / "data";
  make_databases(data);
  auto deps = application_deps(tmp / "secrets", data);
  EXPECT_EQ(deps.store->kind(), "secret-service");
  auto keys = db_key::keychain_source(deps);
  const auto t0 = std::chrono::steady_clock::now();
  expect_locked_text_everywhere(keys, data);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_FALSE(std::filesystem::exists(tmp / "secrets")) << "nothing went to the file store";
  g_object_unref(holder);
}
