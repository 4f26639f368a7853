#include "records/storage_cleanup.h"

#include <gtest/gtest.h>

#include "base/logging.h"
#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;
using db_test::FakeKeys;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// 2025-03-10 14:00:00 UTC.
constexpr int64_t kNow = 1741615200;

struct Fixture {
  TempDir dir;
  FakeKeys keys;
  db_test::TzScope tz{"UTC"};
  records_db::Connection conn;
  int64_t next_ts = 1600000000;
  storage::VacuumRecord vacuum;
  uint64_t seed = 1;

  Fixture() {
    auto c = records_db::open_db(dir.path(), keys);
    if (!c) throw std::runtime_error(c.error().to_string());
    conn = std::move(*c);
  }
  void rows(const std::string& day, int n, bool keyframe, size_t text_bytes = 10) {
    db_test::exec_or_throw(conn, "BEGIN");
    for (int i = 0; i < n; ++i) {
      OcrRecord r;
      r.timestamp = next_ts++;
      r.datetime = day + "T10:00:00";
      r.app = "App";
      r.ocr_text = noise(text_bytes) + " " + std::to_string(r.timestamp);
      auto ok = keyframe ? records_db::insert_keyframe(conn, r)
                         : records_db::insert_heartbeat(conn, r.timestamp, r.datetime, r.app, "", 1);
      if (!ok) throw std::runtime_error(ok.error().message());
    }
    db_test::exec_or_throw(conn, "COMMIT");
  }
  // One word of letters and digits that keeps most of its size on disk (stored text is packed).
  std::string noise(size_t bytes) {
    std::string s(bytes, ' ');
    for (char& ch : s) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      ch = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[(seed >> 33) % 62];
    }
    return s;
  }
  void shot(const std::string& folder, size_t bytes) {
    fs::create_directories(dir / "screenshots" / folder);
    test_support::write_file(dir / "screenshots" / folder / "10-00-00.webp", std::string(bytes, 'w'));
  }
  int64_t count(const std::string& where) {
    return db_test::scalar(conn, "SELECT COUNT(*) FROM ocr_records WHERE " + where);
  }
  Res<void> run(uint64_t limit, int64_t now = kNow, uint64_t vacuum_min = 1ull << 30) {
    return storage::cleanup_old_data(dir.path(), keys, limit, vacuum, storage::CleanupOptions{now, vacuum_min});
  }
  bool has_shots(const std::string& folder) { return fs::exists(dir / "screenshots" / folder); }
};

}  // namespace

TEST(StorageCleanup, HeartbeatsOlderThanFiveDaysGoKeyframesStay) {
  Fixture f;
  f.rows("2025-03-04", 2, false);
  f.rows("2025-03-05", 3, false);
  f.rows("2025-03-01", 1, true);
  log::Capture cap;
  ASSERT_TRUE(f.run(UINT64_MAX));
  EXPECT_EQ(f.count("date='2025-03-04'"), 0);
  EXPECT_EQ(f.count("date='2025-03-05'"), 3);
  EXPECT_EQ(f.count("date='2025-03-01'"), 1);
  EXPECT_TRUE(cap.contains(log::Level::info, "Cleanup: pruned 2 heartbeat rows older than 2025-03-05 (5 days)",
                           "app_lib::storage"));
  cap.clear();
  ASSERT_TRUE(f.run(UINT64_MAX));
  EXPECT_FALSE(cap.contains(log::Level::info, "pruned"));
}

TEST(StorageCleanup, LimitIsExclusiveAndOnlyTheOldestNeededDayGoes) {
  Fixture f;
  f.rows("2025-03-08", 5, true);
  f.rows("2025-03-09", 5, true);
  f.rows("2025-03-10", 5, true);
  f.shot("2025-03-08", 300000);
  f.shot("2025-03-09", 300000);
  f.shot("2025-03-10", 300000);
  const uint64_t size = storage::measured_size(f.dir.path(), f.keys);

  log::Capture cap;
  ASSERT_TRUE(f.run(size));
  EXPECT_TRUE(cap.find(log::Level::info, "Cleanup: removed").empty());
  EXPECT_EQ(f.count("1"), 15);

  ASSERT_TRUE(f.run(size - 1));
  auto removed = cap.find(log::Level::info, "Cleanup: removed ");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NE(removed[0].message.find("Cleanup: removed 2025-03-08 — storage now ~"), std::string::npos);
  EXPECT_FALSE(f.has_shots("2025-03-08"));
  EXPECT_TRUE(f.has_shots("2025-03-09"));
  EXPECT_TRUE(f.has_shots("2025-03-10"));
  EXPECT_EQ(f.count("date='2025-03-08'"), 0);
  EXPECT_EQ(f.count("date='2025-03-09'"), 5);
}

// Deleted rows free pages but the file keeps its size: measured by its file, the database would
// stay over the limit after every day and the loop would wipe the whole history.
TEST(StorageCleanup, DatabaseIsMeasuredByItsUsedPages) {
  Fixture f;
  f.rows("2025-03-01", 300, true, 2000);
  f.rows("2025-03-02", 300, true, 2000);
  f.rows("2025-03-10", 10, true);
  const uint64_t size = storage::measured_size(f.dir.path(), f.keys);
  ASSERT_TRUE(f.run(size - 200000));
  EXPECT_EQ(f.count("date='2025-03-01'"), 0);
  EXPECT_EQ(f.count("date='2025-03-02'"), 300);
  EXPECT_EQ(f.count("date='2025-03-10'"), 10);
}

// A small oldest day frees no whole page; the large day after it must still go.
TEST(StorageCleanup, ADayThatFreesNothingDoesNotEndTheCleanup) {
  Fixture f;
  f.rows("2025-03-01", 1, true);
  f.rows("2025-03-02", 300, true, 2000);
  f.rows("2025-03-10", 10, true);
  const uint64_t size = storage::measured_size(f.dir.path(), f.keys);
  ASSERT_TRUE(f.run(size - 200000));
  EXPECT_EQ(f.count("date='2025-03-01'"), 0);
  EXPECT_EQ(f.count("date='2025-03-02'"), 0);
  EXPECT_EQ(f.count("date='2025-03-10'"), 10);
}

TEST(StorageCleanup, NoDayIsDeletedForDataThatIsNotHistory) {
  Fixture f;
  f.rows("2025-03-01", 5, true);
  f.rows("2025-03-02", 5, true);
  fs::create_directories(f.dir / ".whisper_cache");
  test_support::write_file(f.dir / ".whisper_cache" / "ggml-base.bin", std::string(2000000, 'm'));
  log::Capture cap;
  ASSERT_TRUE(f.run(1000000));
  EXPECT_EQ(f.count("1"), 10);
  EXPECT_TRUE(cap.contains(log::Level::warn, "is not capture history"));
}

TEST(StorageCleanup, OrphanPassRemovesOnlyUnknownDayFolders) {
  Fixture f;
  TempDir outside;
  test_support::write_file(outside / "keep.webp", "precious");
  f.rows("2025-03-10", 3, true);  // records only for today
  f.shot("2025-03-10", 1000);
  f.shot("2024-01-01", 5000);
  f.shot("not-a-day", 1000);
  f.shot("2024-1-01", 1000);
  test_support::write_file(f.dir / "screenshots" / "notes.txt", "x");
  fs::create_directory_symlink(outside.path(), f.dir / "screenshots" / "2024-01-02");

  log::Capture cap;
  ASSERT_TRUE(f.run(storage::measured_size(f.dir.path(), f.keys) - 1));
  EXPECT_FALSE(f.has_shots("2024-01-01"));
  EXPECT_TRUE(cap.contains(log::Level::info, "Cleanup: removed orphan screenshots/2024-01-01"));
  for (const char* stays : {"2025-03-10", "not-a-day", "2024-1-01", "notes.txt", "2024-01-02"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(f.dir / "screenshots" / stays))) << stays;
  EXPECT_EQ(test_support::read_file(outside / "keep.webp"), "precious");
  EXPECT_EQ(f.count("1"), 3);
}

TEST(StorageCleanup, FilesTheCaptureDidNotWriteStay) {
  // A data folder that also holds the user's own pictures (an older version accepted any folder):
  // deleting a day or an orphan folder takes the capture's files only.
  Fixture f;
  f.rows("2025-03-08", 5, true);
  f.rows("2025-03-10", 5, true);
  f.shot("2025-03-08", 300000);
  f.shot("2024-01-01", 300000);
  test_support::write_file(f.dir / "screenshots" / "2025-03-08" / "beach.webp", "sand");
  test_support::write_file(f.dir / "screenshots" / "2024-01-01" / "10-00-00-1.webp", "band");
  test_support::write_file(f.dir / "screenshots" / "2024-01-01" / "IMG_0001.webp", "sun");
  fs::create_directories(f.dir / "screenshots" / "holiday");
  test_support::write_file(f.dir / "screenshots" / "holiday" / "beach.webp", "waves");
  ASSERT_TRUE(f.run(1));
  EXPECT_EQ(f.count("date='2025-03-08'"), 0);
  EXPECT_FALSE(fs::exists(f.dir / "screenshots" / "2025-03-08" / "10-00-00.webp"));
  EXPECT_FALSE(fs::exists(f.dir / "screenshots" / "2024-01-01" / "10-00-00.webp"));
  EXPECT_FALSE(fs::exists(f.dir / "screenshots" / "2024-01-01" / "10-00-00-1.webp"));
  EXPECT_EQ(test_support::read_file(f.dir / "screenshots" / "2025-03-08" / "beach.webp"), "sand");
  EXPECT_EQ(test_support::read_file(f.dir / "screenshots" / "2024-01-01" / "IMG_0001.webp"), "sun");
  EXPECT_EQ(test_support::read_file(f.dir / "screenshots" / "holiday" / "beach.webp"), "waves");
}

TEST(StorageCleanup, UnreadableDayListDeletesNothing) {
  Fixture f;
  f.rows("2025-03-01", 3, true);
  f.shot("2025-03-01", 50000);
  f.shot("2024-01-01", 50000);
  db_test::exec_or_throw(f.conn,
                         "INSERT INTO ocr_records (timestamp, datetime, date, app, screen_hash) "
                         "VALUES (1, '2025-03-01T00:00:00', x'00', 'A', 0)");
  ASSERT_TRUE(f.run(1000));
  EXPECT_TRUE(f.has_shots("2025-03-01"));
  EXPECT_TRUE(f.has_shots("2024-01-01"));
  EXPECT_EQ(f.count("1"), 4);
}

TEST(StorageCleanup, VacuumNeedsEnoughFreePagesAndAWeek) {
  Fixture f;
  f.rows("2025-03-01", 200, true, 4000);
  db_test::exec_or_throw(f.conn, "DELETE FROM ocr_records");
  const int64_t free_bytes = db_test::scalar(f.conn, "PRAGMA freelist_count") *
                             db_test::scalar(f.conn, "PRAGMA page_size");
  ASSERT_GT(free_bytes, 400000);

  log::Capture cap;
  ASSERT_TRUE(f.run(UINT64_MAX, kNow, free_bytes + 1));
  EXPECT_EQ(f.vacuum.last.load(), 0);

  ASSERT_TRUE(f.run(UINT64_MAX, kNow, 4096));
  EXPECT_EQ(f.vacuum.last.load(), kNow);
  EXPECT_TRUE(cap.contains(log::Level::info, "Cleanup: VACUUM done (~" + std::to_string(free_bytes / 1000000) + " MB"));
  EXPECT_EQ(db_test::scalar(f.conn, "PRAGMA freelist_count"), 0);

  f.rows("2025-03-02", 200, true, 3000);
  db_test::exec_or_throw(f.conn, "DELETE FROM ocr_records");
  ASSERT_TRUE(f.run(UINT64_MAX, kNow + 604799, 4096));
  EXPECT_EQ(f.vacuum.last.load(), kNow);
  ASSERT_TRUE(f.run(UINT64_MAX, kNow + 604800, 4096));
  EXPECT_EQ(f.vacuum.last.load(), kNow + 604800);
}

TEST(StorageCleanup, UnopenableDatabaseDoesNothingSilently) {
  Fixture f;
  f.rows("2025-03-01", 3, false);
  f.shot("2024-01-01", 10);
  f.keys.set_stored(false);
  log::Capture cap;
  ASSERT_TRUE(f.run(0));
  for (const auto& line : cap.lines()) EXPECT_NE(line.target, "app_lib::storage") << line.message;
  EXPECT_TRUE(f.has_shots("2024-01-01"));
}

TEST(StorageCleanup, DirSizeNeverFollowsLinks) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  test_support::write_file(dir / "a" / "one", std::string(100, '1'));
  test_support::write_file(dir / "a" / "b" / "two", std::string(20, '2'));
  fs::create_directory_symlink(dir.path(), dir / "a" / "b" / "loop");
  fs::create_symlink(dir / "a" / "one", dir / "a" / "one-again");
  EXPECT_EQ(storage::dir_size(dir.path()), 120u);
  EXPECT_EQ(storage::dir_size(dir / "a" / "one"), 0u);
  EXPECT_EQ(storage::dir_size(dir / "missing"), 0u);
}

TEST(StorageCleanup, DayNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"2025-03-10", true}, {"2025-3-10", false},  {"2025-03-1a", false},
                        {"../../etc", false}, {"2025/03/10", false}, {"2025-03-100", false}};
  for (const auto& tc : cases) EXPECT_EQ(storage::is_day_name(tc.name), tc.ok) << tc.name;
}

TEST(StorageCleanup, ScreenshotNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"10-00-00.webp", true},   {"23-59-59-3.webp", true},  {"10-00-00-12.webp", true},
                        {"10-00-00.png", false},   {"beach.webp", false},      {"10-00-0a.webp", false},
                        {"10-00-00-.webp", false}, {"10-00-00-x.webp", false}, {"1-00-00.webp", false},
                        {".webp", false}};
  for (const auto& tc : cases) EXPECT_EQ(storage::is_screenshot_name(tc.name), tc.ok) << tc.name;
}
