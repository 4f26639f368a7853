// Crash-safe JSON state files: temporary file and rename, quarantine of unparsable files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "apps/app_identifier.h"
#include "json/atomic_io.h"
#include "base/logging.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sets the umask for one scope.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(umask(m)) {}
  ~ScopedUmask() { umask(old); }
  mode_t old;
};

// Makes a folder read-only for its lifetime. Tests run as root, for whom mode bits do not stop
// writes, so the folder is marked immutable where the file system allows it.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    immutable_ = set_immutable(true);
    if (!immutable_) fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  ~ReadOnlyFolder() {
    if (immutable_) set_immutable(false);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  // False when the folder still takes new files (then the test cannot run here).
  bool effective() const {
    int fd = ::open((dir_ / "probe").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink((dir_ / "probe").c_str());
    return false;
  }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  fs::path dir_;
  bool immutable_ = false;
};

}  // namespace

TEST(AtomicWrite, CreatesPrivateFolderChainAndLeavesNoTemporaryFile) {
  TempDir tmp;
  ScopedUmask um(022);
  const auto target = tmp / "a" / "b" / "settings.json";
  ASSERT_TRUE(atomic_io::write_json_atomic(target, UserProfile{}));
  EXPECT_EQ(names_in(tmp / "a" / "b"), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(target), 0644u);  // 0666 less umask
  // No final line break; empty list and object written as [] and {}.
  ASSERT_TRUE(atomic_io::write_json_atomic(target, AppCategoriesConfig{}));
  EXPECT_EQ(read_file(target), "{\n  \"categories\": {},\n  \"non_work_categories\": []\n}");
}

TEST(AtomicWrite, ExplicitModeWinsOverUmask) {
  TempDir tmp;
  ScopedUmask um(0);
  ASSERT_TRUE(atomic_io::write_json_atomic(tmp / "secrets.json", UserProfile{}, 0600));
  EXPECT_EQ(mode_of(tmp / "secrets.json"), 0600u);
  ASSERT_TRUE(atomic_io::write_json_atomic(tmp / "open.json", UserProfile{}));
  EXPECT_EQ(mode_of(tmp / "open.json"), 0666u);
}

TEST(AtomicWrite, FailedRenameNamesBothPathsAndRemovesTemporaryFile) {
  TempDir tmp;
  const auto target = tmp / "x.json";
  fs::create_directories(target / "inner");  // a non-empty folder cannot be replaced by a file
  auto r = atomic_io::write_json_atomic(target, UserProfile{});
  ASSERT_FALSE(r);
  const std::string msg = r.error().message();
  const std::string tmp_prefix = "rename \"" + (tmp / "x.json.tmp").string();
  EXPECT_EQ(msg.rfind(tmp_prefix, 0), 0u) << msg;
  EXPECT_TRUE(msg.ends_with("\" \u2192 \"" + target.string() + "\"")) << msg;
  EXPECT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"x.json"});
}

TEST(AtomicWrite, FailedWriteKeepsOldFileAndNoTemporaryFile) {
  TempDir tmp;
  const auto target = tmp / "settings.json";
  write_file(target, "{\"interval_secs\": 7}");
  // Writes beyond 8 bytes fail (also for root, who ignores a read-only folder's mode bits).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = atomic_io::write_json_atomic(target, AppSettings{});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("write to temp file \"", 0), 0u) << r.error().message();
  EXPECT_EQ(read_file(target), "{\"interval_secs\": 7}");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicWrite, ReadOnlyFolderKeepsOldFileAndRefusedQuarantineIsLogged) {
  TempDir tmp;
  const auto dir = tmp / "data";
  fs::create_directories(dir);
  write_file(dir / "settings.json", "{\"interval_secs\": 7}");
  write_file(dir / "user_profile.json", "{");
  ReadOnlyFolder ro(dir);
  if (!ro.effective()) GTEST_SKIP() << "cannot make a folder read-only here";

  auto r = atomic_io::write_json_atomic(dir / "settings.json", AppSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("create temp file \"" + (dir / "settings.json.tmp").string(), 0), 0u)
      << r.error().message();
  EXPECT_EQ(read_file(dir / "settings.json"), "{\"interval_secs\": 7}");

  log::Capture logs;
  EXPECT_EQ(atomic_io::read_json_or_default<UserProfile>(dir / "user_profile.json"), UserProfile{});
  EXPECT_EQ(read_file(dir / "user_profile.json"), "{");  // stays in place
  auto lines = logs.find(log::Level::error, "\u2014 failed to rename (", "app_lib::atomic_io");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("[atomic_io] corrupt JSON \"" + (dir / "user_profile.json").string() + "\": ", 0),
            0u);
  EXPECT_TRUE(lines[0].message.ends_with("), returning default")) << lines[0].message;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "user_profile.json"}));
}

TEST(AtomicWrite, OverlappingWritesOfOneTargetNeverShareATemporaryFile) {
  TempDir tmp;
  const auto target = tmp / "status.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      UserProfile p;
      p.name = std::string(2000, static_cast<char>('a' + t));
      for (int i = 0; i < 30; ++i)
        if (!atomic_io::write_json_atomic(target, p)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"status.json"});
  auto back = json::from_text<UserProfile>(read_file(target));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name->size(), 2000u);
}

TEST(QuarantiningRead, MissingFileGivesDefaultAndCreatesNothing) {
  TempDir tmp;
  log::Capture logs;
  EXPECT_EQ(atomic_io::read_json_or_default<UserProfile>(tmp / "none" / "user_profile.json"), UserProfile{});
  EXPECT_TRUE(names_in(tmp.path()).empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST(QuarantiningRead, UnparsableFilesAreMovedAsideAndLogged) {
  struct Case {
    std::string content;
    std::string reason;  // part of the logged parse error
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object"},
      {"{\"setup_dismissed\": null}", "invalid type: null, expected a boolean"},
      {"\xff\xfe{}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto target = tmp / "user_profile.json";
    write_file(target, c.content);
    log::Capture logs;
    EXPECT_EQ(atomic_io::read_json_or_default<UserProfile>(target), UserProfile{});
    auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("user_profile.json.corrupted-", 0), 0u) << names[0];
    EXPECT_EQ(read_file(tmp / names[0]), c.content);
    auto lines = logs.find(log::Level::error,
                           "[atomic_io] corrupt JSON \"" + target.string() + "\": ", "app_lib::atomic_io");
    ASSERT_EQ(lines.size(), 1u) << c.reason;
    EXPECT_NE(lines[0].message.find(c.reason), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find(" \u2014 saved as \"" + (tmp / names[0]).string() + "\""), std::string::npos)
        << lines[0].message;
  }
}

TEST(QuarantiningRead, TwoQuarantinesWithinOneSecondKeepBothCopies) {
  TempDir tmp;
  const auto target = tmp / "settings.json";
  write_file(target, "first");
  (void)atomic_io::read_json_or_default<AppSettings>(target);
  write_file(target, "second");
  (void)atomic_io::read_json_or_default<AppSettings>(target);
  auto names = names_in(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> contents{read_file(tmp / names[0]), read_file(tmp / names[1])};
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

TEST(QuarantiningRead, UnreadableFileIsReportedNotTreatedAsMissing) {
  TempDir tmp;
  const auto target = tmp / "settings.json";
  fs::create_directories(target);  // a folder in place of the file cannot be read
  log::Capture logs;
  auto checked = atomic_io::read_json_checked<AppSettings>(target);
  ASSERT_FALSE(checked);
  EXPECT_EQ(atomic_io::read_json_or_default<AppSettings>(target), AppSettings{});
  EXPECT_TRUE(
      logs.contains(log::Level::error, "[atomic_io] cannot read \"" + target.string() + "\"", "app_lib::atomic_io"));
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(AtomicPaths, TemporaryAndQuarantineNames) {
  EXPECT_EQ(atomic_io::tmp_path("/d/settings.json"), fs::path("/d/settings.json.tmp"));
  EXPECT_EQ(atomic_io::tmp_path("settings.json"), fs::path("./settings.json.tmp"));
  EXPECT_EQ(atomic_io::tmp_path("/d/"), fs::path("/d/atomic.tmp"));
  EXPECT_EQ(atomic_io::quarantine_path("/d/s.json", 1700000000), fs::path("/d/s.json.corrupted-1700000000"));
  EXPECT_EQ(atomic_io::quarantine_path("/d/", 5), fs::path("/d/file.corrupted-5"));
  EXPECT_EQ(atomic_io::quoted("/a \"b\"\\c\n\xff\u00e9"), "\"/a \\\"b\\\"\\\\c\\n\\xFF\u00e9\"");
}
