#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

using namespace app_lib;
namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FileIo, ReplaceAtomicSetsTheAskedModeWhateverTheUmaskAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path target = tmp / "secret";
  test_support::write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  const mode_t old_mask = ::umask(0077);
  ASSERT_TRUE(file_io::replace_atomic(target, "new", 0640));
  ::umask(old_mask);
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"secret"});
}

TEST(FileIo, FailedReplaceKeepsTheTargetAndSomeoneElsesFiles) {
  TempDir tmp;
  // The target's folder does not exist: nothing is created, nothing else removed.
  auto r = file_io::replace_atomic(tmp / "missing" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("create temp file \"" + (tmp / "missing" / "x.json.tmp").string(), 0), 0u)
      << r.error().message();
  EXPECT_EQ(file_io::os_code(r.error()), ENOENT);

  // A folder where the file should be: the rename fails, the temporary file goes.
  fs::create_directories(tmp / "d" / "x.json" / "inside");
  r = file_io::replace_atomic(tmp / "d" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("rename ", 0), 0u) << r.error().message();
  EXPECT_EQ(names_in(tmp / "d"), std::vector<std::string>{"x.json"});
}

TEST(FileIo, ReadIfExists) {
  TempDir tmp;
  auto missing = file_io::read_if_exists(tmp / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  const std::string bytes = std::string("a\0b", 3) + std::string(40000, 'x');
  test_support::write_file(tmp / "f", bytes);
  EXPECT_EQ(**file_io::read_if_exists(tmp / "f"), bytes);

  auto dir = file_io::read_if_exists(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(file_io::os_code(dir.error()), EISDIR);
  EXPECT_EQ(dir.error().message(), "Is a directory (os error 21)");

  fs::create_symlink(tmp / "f", tmp / "link");
  EXPECT_EQ(file_io::os_code(file_io::read_if_exists(tmp / "link", O_NOFOLLOW).error()), ELOOP);
}

TEST(FileIo, UniqueFdOwnsOneDescriptor) {
  TempDir tmp;
  test_support::write_file(tmp / "f", "x");
  auto fd = file_io::open(tmp / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  const int raw = fd->get();
  file_io::UniqueFd moved = std::move(*fd);
  EXPECT_FALSE(*fd);
  EXPECT_EQ(moved.get(), raw);
  EXPECT_NE(::fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
  moved = file_io::UniqueFd();  // closes
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
