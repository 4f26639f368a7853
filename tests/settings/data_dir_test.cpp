// The data folder: created private by whichever opener gets there first, and the key-loss texts
// the openers show.
#include "settings/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "analytics/db/analytics_db.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
}  // namespace

TEST(DataDirCreation, EveryOpenerCreatesAPrivateFolder) {
  using Open = std::function<bool(const fs::path&, const sqlite::KeySource&)>;
  struct Case {
    const char* name;
    Open open;
  } cases[] = {
      {"records.db", [](auto& d, auto& k) { return records_db::open_db(d, k).has_value(); }},
      {"analytics.db", [](auto& d, auto& k) { return analytics_db::open_db(d, k).has_value(); }},
      {"data_dir", [](auto& d, auto&) { return storage::create_data_dir(d).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    db_test::FakeKeys keys;
    const fs::path data = tmp / "home" / ".tallowen";
    ASSERT_TRUE(c.open(data, keys));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(tmp / "home"), 0700u);
  }
}

// The texts name this system's key store and what happens on it, not another system's.
TEST(DataDirCreation, KeyLossTextsSpeakOfTheKeyring) {
  for (std::string text : {records_db::kKeyLossMessage, analytics_db::kKeyLossMessage}) {
    SCOPED_TRACE(text);
    for (const char* foreign : {"Mac", "macOS", "Keychain", "Migration Assistant", "re-sign"})
      EXPECT_EQ(text.find(foreign), std::string::npos) << foreign;
    EXPECT_NE(text.find("keyring"), std::string::npos);
  }
}
