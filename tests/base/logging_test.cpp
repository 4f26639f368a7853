#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "support/test_support.h"

namespace lg = app_lib::log;
using test_support::TempDir;

namespace {
// Restores the default outputs after a test that installed the file.
struct ResetLogging {
  ~ResetLogging() { lg::reset(); }
};
}  // namespace

TEST(Logging, CaptureKeepsLevelTargetAndMessage) {
  lg::Capture cap;
  lg::info("app_lib::records_db", "[records_db] opened {}", "records.db");
  lg::warn("app_lib::keyboard", "[keyboard] {} missing", 1);
  lg::error("app_lib::supervisor", "[supervisor:{}] panic #{}", "worker", 3);
  lg::debug("app_lib::x", "[x] detail");

  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, lg::Level::info);
  EXPECT_EQ(lines[0].target, "app_lib::records_db");
  EXPECT_EQ(lines[0].message, "[records_db] opened records.db");
  EXPECT_TRUE(cap.contains(lg::Level::warn, "[keyboard] 1 missing", "app_lib::keyboard"));
  EXPECT_FALSE(cap.contains(lg::Level::info, "[keyboard]"));
  EXPECT_FALSE(cap.contains(lg::Level::error, "panic", "app_lib::other"));
  EXPECT_EQ(cap.find(lg::Level::error, "[supervisor:worker] panic #3").size(), 1u);
}

TEST(Logging, FileGetsLevelFilteredLinesWithLevelAndTarget) {
  TempDir dir;
  ResetLogging restore;
  auto path = dir / "logs" / "app.log";
  ASSERT_TRUE(lg::init({.file = path, .to_stdout = false}));
  lg::info("app_lib::storage", "[storage] saved");
  lg::debug("app_lib::storage", "[storage] hidden detail");
  lg::error("app_lib", "[panic] at a.cpp:1:2: boom");

  std::string text = test_support::read_file(path);
  EXPECT_NE(text.find("[info] app_lib::storage: [storage] saved\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[error] app_lib: [panic] at a.cpp:1:2: boom\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden detail"), std::string::npos);
  EXPECT_FALSE(lg::enabled(lg::Level::debug));
}

TEST(Logging, FileIsReplacedWhenAWriteWouldPassTheLimit) {
  TempDir dir;
  ResetLogging restore;
  auto path = dir / "app.log";
  // An existing file near the limit counts towards it.
  test_support::write_file(path, std::string(39990, 'x') + "\n");
  ASSERT_TRUE(lg::init({.file = path, .to_stdout = false}));
  lg::info("app_lib::t", "[t] first line after restart");

  std::string text = test_support::read_file(path);
  EXPECT_EQ(text.find('x'), std::string::npos);  // old content gone, no older file kept
  EXPECT_NE(text.find("first line after restart"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // Many lines: the file never passes the limit, and each restart begins with just the new line.
  std::uintmax_t last = std::filesystem::file_size(path);
  int restarts = 0;
  for (int i = 0; i < 2000; ++i) {
    lg::info("app_lib::t", "[t] line {:04d} {}", i, std::string(40, 'y'));
    auto size = std::filesystem::file_size(path);
    ASSERT_LE(size, lg::kMaxLogFileBytes);
    if (size < last) {
      ++restarts;
      text = test_support::read_file(path);
      EXPECT_EQ(text.find('\n'), text.size() - 1) << "more than one line after restart";
      EXPECT_NE(text.find(fmt::format("line {:04d}", i)), std::string::npos);
    }
    last = size;
  }
  EXPECT_GE(restarts, 3);
}

TEST(Logging, InitFailsWhenFileCannotBeCreated) {
  TempDir dir;
  ResetLogging restore;
  test_support::write_file(dir / "blocker", "a file, not a folder");
  auto r = lg::init({.file = dir / "blocker" / "app.log", .to_stdout = false});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("cannot open log file"), std::string::npos);
  // Still usable: the earlier outputs stay.
  lg::Capture cap;
  lg::info("app_lib::t", "[t] still here");
  EXPECT_EQ(cap.lines().size(), 1u);
}

TEST(Logging, DefaultPathUnderTheStateFolderAndAFileIsRequired) {
  EXPECT_EQ(lg::default_log_path("/s"), std::filesystem::path("/s/ORVO.AI/logs/ORVO.AI.log"));
  ResetLogging restore;
  auto r = lg::init({.file = {}, .to_stdout = false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no log file given");
}

TEST(Logging, ConcurrentWritersLoseNoLines) {
  TempDir dir;
  ResetLogging restore;
  ASSERT_TRUE(lg::init({.file = dir / "app.log", .to_stdout = false}));
  lg::Capture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) lg::info("app_lib::t", "[t] {} {}", t, i);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cap.lines().size(), 2000u);
  // Every line in the file is whole.
  std::string text = test_support::read_file(dir / "app.log");
  std::size_t pos = 0, n = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) ++pos, ++n;
  EXPECT_GT(n, 0u);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Logging, TheLogIsTheUsersAloneAndOneHugeLineLeavesTheRestInPlace) {
  TempDir dir;
  ResetLogging restore;
  namespace fs = std::filesystem;
  // Left by an earlier version with the usual modes.
  const auto logs = dir / "logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms(0755));
  const auto path = logs / "app.log";
  test_support::write_file(path, "earlier line\n");
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(lg::init({.file = path, .to_stdout = false}));
  EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));

  lg::info("app_lib::t", "[t] before");
  // A text from outside (a 10 MB settings value, say) in one line.
  lg::warn("app_lib::t", "[t] huge {} end", std::string(10u << 20, 'z') + "é");
  std::string text = test_support::read_file(path);
  EXPECT_NE(text.find("earlier line"), std::string::npos) << "one line replaced the whole log";
  EXPECT_NE(text.find("[t] before"), std::string::npos);
  EXPECT_LT(text.size(), 2 * lg::kMaxLineBytes);
  EXPECT_NE(text.find("bytes cut]"), std::string::npos);

  // A replaced file is private too.
  fs::remove(path);
  for (int i = 0; i < 500; ++i) lg::info("app_lib::t", "[t] line {} {}", i, std::string(100, 'y'));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
}
