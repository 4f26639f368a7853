#include "records/db_conn_holder.h"

#include <gtest/gtest.h>

#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using db_conn_holder::DbConnHolder;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {
// Counts opens and can be told to fail.
struct CountingOpener {
  db_test::FakeKeys keys;
  std::shared_ptr<int> opens = std::make_shared<int>(0);
  std::shared_ptr<bool> broken = std::make_shared<bool>(false);
  DbConnHolder::Opener opener() {
    return [o = opens, b = broken, k = keys.source()](const fs::path& dir) -> Res<sqlite::Connection> {
      if (*b) return fail("cannot open");
      ++*o;
      return records_db::open_db(dir, k);
    };
  }
};

Res<int64_t> count_rows(sqlite::Connection& c) {
  auto v = sqlite::query_int64(c, "SELECT COUNT(*) FROM ocr_records");
  if (!v) return sqlite::fail_db(std::move(v));
  return v->value_or(0);
}
}  // namespace

TEST(DbConnHolder, ReusesTheConnectionPerFolderAndSwitchesOnlyOnSuccess) {
  TempDir a, b;
  CountingOpener counter;
  DbConnHolder holder(counter.opener());

  for (int i = 0; i < 3; ++i) {
    auto r = holder.with_conn(a.path(), [&](sqlite::Connection& c) -> Res<void> {
      return records_db::insert_heartbeat(c, 1700000000 + i, "2023-11-14T22:13:20", "A", "", 1);
    });
    ASSERT_TRUE(r);
  }
  EXPECT_EQ(*counter.opens, 1);
  // The same folder spelled with a redundant separator is the same folder.
  ASSERT_TRUE(holder.with_conn(a.path() / "", count_rows));
  EXPECT_EQ(*counter.opens, 1);

  // An operation's failure leaves the connection in place.
  auto bad = holder.with_conn(a.path(), [](sqlite::Connection& c) -> Res<void> {
    auto r = c.exec("SELECT * FROM no_such_table");
    if (!r) return sqlite::fail_db(std::move(r));
    return {};
  });
  EXPECT_FALSE(bad);
  EXPECT_EQ(holder.with_conn(a.path(), count_rows).value_or(-1), 3);
  EXPECT_EQ(*counter.opens, 1);

  // A failed open for another folder keeps the old connection.
  *counter.broken = true;
  auto failed = holder.with_conn(b.path(), count_rows);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot open");
  EXPECT_EQ(holder.cached_dir(), a.path());
  *counter.broken = false;

  EXPECT_EQ(holder.with_conn(b.path(), count_rows).value_or(-1), 0);
  EXPECT_EQ(*counter.opens, 2);
  EXPECT_EQ(holder.cached_dir(), b.path());
}

TEST(DbConnHolder, AnOperationThatThrowsPoisonsTheHolder) {
  TempDir a;
  CountingOpener counter;
  DbConnHolder holder(counter.opener());
  EXPECT_THROW(holder.with_conn(a.path(),
                                [](sqlite::Connection&) -> Res<void> { throw std::runtime_error("broken invariant"); }),
               std::runtime_error);
  try {
    (void)holder.with_conn(a.path(), count_rows);
    FAIL() << "expected a panic";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "conn mutex poisoned");
  }
}
