#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sqlite/sqlite_db.h"
#include "support/test_support.h"

using namespace app_lib;
using sqlite::Connection;

namespace {

// A second writer waits for the first instead of failing at once, and gives up with the engine's
// "database is locked" when the first never lets go.
TEST(SqliteConnection, SecondWriterWaitsForTheFirstAndGivesUpAtTheTimeout) {
  test_support::TempDir dir;
  const auto path = dir.path() / "w.db";
  auto a = Connection::open(path);
  auto b = Connection::open(path);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"));

  ASSERT_TRUE(a->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(a->exec("COMMIT"));
  });
  auto waited = b->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (2); COMMIT");
  release.join();
  ASSERT_TRUE(waited) << waited.error().message;

  ASSERT_TRUE(a->exec("BEGIN IMMEDIATE"));
  const auto t0 = std::chrono::steady_clock::now();
  auto refused = b->exec("BEGIN IMMEDIATE");
  const auto spent = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "database is locked");
  EXPECT_GE(spent, std::chrono::milliseconds(4900));
  ASSERT_TRUE(a->exec("ROLLBACK"));
}

}  // namespace
