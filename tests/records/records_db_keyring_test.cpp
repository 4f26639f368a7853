// A locked keyring is not a lost key: the real Secret Service of the private test session.
#include <gtest/gtest.h>

#include "account/db_key_source.h"
#include "account/keychain.h"
#include "records/records_db.h"
#include "support/secret_service_support.h"
#include "support/test_support.h"

using namespace app_lib;
using test_support::TempDir;

TEST(RecordsDbKeyring, LockedKeyringFailsWithItsOwnMessageAndLosesNothing) {
  if (!test_support::private_secret_service()) GTEST_SKIP() << "no private Secret Service";
  test_support::TestCollection coll;
  if (coll.path().empty()) GTEST_SKIP() << "cannot make a collection without a prompt: " << coll.why();
  TempDir tmp;
  const auto data = tmp / "data";
  // A new process each time: the stores are the same, nothing is cached.
  auto fresh = [&] {
    keychain::Deps d;
    d.store = platform::make_secret_service_store({coll.path()});
    d.wrap = platform::make_wrap_key_store();
    d.data_dir = data;
    return db_key::keychain_source(d);
  };
  OcrRecord rec;
  rec.timestamp = 1700000000;
  rec.datetime = "2023-11-14T22:13:20";
  rec.app = "Editor";
  rec.ocr_text = "uniform whiskey";
  {
    auto c = records_db::open_db(data, fresh());
    ASSERT_TRUE(c) << c.error().to_string();
    ASSERT_TRUE(records_db::insert_keyframe(*c, rec));
  }
  const std::string before = test_support::read_file(data / "records.db");

  ASSERT_TRUE(coll.lock()) << coll.why();
  auto locked = records_db::open_db(data, fresh());
  ASSERT_FALSE(locked);
  const std::string msg = locked.error().message();
  EXPECT_NE(msg, records_db::kKeyLossMessage);
  EXPECT_NE(msg.find("locked or cannot be read"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Nothing was lost"), std::string::npos) << msg;
  EXPECT_EQ(test_support::read_file(data / "records.db"), before);

  ASSERT_TRUE(coll.unlock()) << coll.why();
  auto c = records_db::open_db(data, fresh());
  ASSERT_TRUE(c) << c.error().to_string();
  auto hits = records_db::search_fts(*c, "whiskey", 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);
}
