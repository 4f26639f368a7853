#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "records/records_db.h"
#include "support/db_test_support.h"
#include "support/test_support.h"

using namespace app_lib;

// A writer killed mid-run (SIGKILL, no cleanup) leaves a database that opens with the key and
// holds every row whose insert had returned.
TEST(RecordsDbCrash, KilledWriterLosesNoCommittedRow) {
  test_support::TempDir dir;
  db_test::FakeKeys keys;
  { ASSERT_TRUE(records_db::open_db(dir.path(), keys)); }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto c = records_db::open_db(dir.path(), keys);
    if (!c) _exit(2);
    for (int i = 0; i < 10000; ++i) {
      OcrRecord r;
      r.timestamp = 1700000000 + i;
      r.datetime = "2023-11-14T22:13:20";
      r.app = "Editor";
      r.window_title = "file " + std::to_string(i);
      r.ocr_text = "committed row number " + std::to_string(i);
      r.ocr_blocks = {OcrBlock{"row", {0, 0, 10, 10}}};
      if (!records_db::insert_keyframe(*c, r)) _exit(3);
      int32_t done = i + 1;
      if (write(fds[1], &done, sizeof done) != sizeof done) _exit(4);
    }
    _exit(0);
  }
  close(fds[1]);
  int32_t committed = 0, v = 0;
  while (committed < 3000 && read(fds[0], &v, sizeof v) == sizeof v) committed = v;
  kill(pid, SIGKILL);
  while (read(fds[0], &v, sizeof v) == sizeof v) committed = v;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it was killed";
  ASSERT_GE(committed, 3000);
  ASSERT_LT(committed, 10000);

  auto c = records_db::open_db(dir.path(), keys);
  ASSERT_TRUE(c) << c.error().to_string();
  const int64_t rows = db_test::scalar(*c, "SELECT COUNT(*) FROM ocr_records");
  EXPECT_GE(rows, committed);
  EXPECT_LE(rows, committed + 1);  // the insert in flight may have committed before its report
  EXPECT_EQ(db_test::scalar(*c, "SELECT MAX(timestamp) - MIN(timestamp) + 1 FROM ocr_records"), rows);
  auto st = c->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->column_text(0), "ok");
  db_test::exec_or_throw(*c, "INSERT INTO ocr_records_fts(ocr_records_fts) VALUES('integrity-check')");
  auto found = records_db::search_fts(*c, "number " + std::to_string(committed - 1), 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
}
