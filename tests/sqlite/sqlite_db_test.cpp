#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sqlite/blob_io.h"
#include "sqlite/snapshot.h"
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

  // Given up at its limit (5 s unless the opener sets one).
  auto quick = Connection::open(path, std::chrono::milliseconds(300));
  ASSERT_TRUE(quick);
  ASSERT_TRUE(a->exec("BEGIN IMMEDIATE"));
  const auto t0 = std::chrono::steady_clock::now();
  auto refused = quick->exec("BEGIN IMMEDIATE");
  const auto spent = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "database is locked");
  EXPECT_GE(spent, std::chrono::milliseconds(290));
  ASSERT_TRUE(a->exec("ROLLBACK"));
}

}  // namespace

namespace {

// A zero blob's room is filled in place; a write longer than the room, or to a missing row, fails
// with the engine's error and changes nothing.
TEST(SqliteBlob, WritesFillAZeroBlobInPlace) {
  test_support::TempDir dir;
  auto c = Connection::open(dir.path() / "b.db");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t(name TEXT, data BLOB)"));
  std::vector<uint8_t> bytes(20'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  auto insert = c->prepare("INSERT INTO t VALUES ('a', ?1)");
  ASSERT_TRUE(insert && sqlite::bind_zeroblob(*insert, 1, bytes.size()) && insert->run());
  const int64_t row = c->last_insert_rowid();
  auto read = [&] {
    auto st = c->prepare("SELECT data FROM t WHERE rowid = ?1");
    EXPECT_TRUE(st && st->bind(1, row) && *st->step());
    return st ? st->column_blob(0) : std::vector<uint8_t>{};
  };
  EXPECT_EQ(read(), std::vector<uint8_t>(bytes.size(), 0));
  ASSERT_TRUE(sqlite::write_blob(*c, "t", "data", row, {bytes.data(), bytes.size()}));
  EXPECT_EQ(read(), bytes);

  const std::vector<uint8_t> longer(bytes.size() + 1, 7);
  auto too_long = sqlite::write_blob(*c, "t", "data", row, {longer.data(), longer.size()});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code & 0xff, 1 /* SQLITE_ERROR */);
  EXPECT_EQ(read(), bytes);
  EXPECT_FALSE(sqlite::write_blob(*c, "t", "data", row + 1, {bytes.data(), 1}));
}

}  // namespace

namespace {

// A snapshot taken in one connection's read transaction is what others opened on it read, also
// after a commit in between; once a checkpoint has reset the log it can no longer be opened, and
// the failed join leaves no transaction behind.
TEST(SqliteSnapshot, OthersReadWhatTheFirstReadsUntilTheLogIsReset) {
  test_support::TempDir dir;
  const auto path = dir.path() / "s.db";
  auto first = Connection::open(path), writer = Connection::open(path), other = Connection::open(path);
  ASSERT_TRUE(first && writer && other);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
  auto count = [](Connection& c) { return sqlite::query_int64(c, "SELECT count(*) FROM t")->value_or(-1); };

  ASSERT_TRUE(first->exec("BEGIN"));
  ASSERT_EQ(count(*first), 1);
  auto snap = sqlite::ReadSnapshot::of(*first);
  ASSERT_TRUE(snap) << snap.error().message;
  ASSERT_TRUE(writer->exec("INSERT INTO t VALUES (2)"));
  {
    auto reading = snap->read_on(*other);
    ASSERT_TRUE(reading) << reading.error().message;
    EXPECT_EQ(count(*other), 1);
    EXPECT_TRUE(other->in_transaction());
  }
  EXPECT_FALSE(other->in_transaction());
  EXPECT_EQ(count(*other), 2);

  ASSERT_TRUE(first->exec("COMMIT"));
  ASSERT_TRUE(writer->exec("PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES (3)"));
  EXPECT_FALSE(snap->read_on(*other));
  EXPECT_FALSE(other->in_transaction());
  EXPECT_EQ(count(*other), 3);
}

}  // namespace
