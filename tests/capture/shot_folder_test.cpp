// The companion windows' private screenshot folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "capture/shot_folder.h"
#include "support/test_support.h"

using app_lib::look_capture::ShotFolder;
namespace fs = std::filesystem;

TEST(ShotFolder, PrivateFolderUnderTheFirstParentThatTakesItNamesNeverRepeatGoneWithItsOwner) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "taken", "a file where the first parent would be");
  fs::path dir;
  {
    ShotFolder shots({tmp / "taken" / "ORVO.AI", tmp / "cache" / "ORVO.AI"});
    std::vector<std::thread> threads;
    std::mutex mu;
    std::set<fs::path> names;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 250; ++i) {
          auto p = shots.next("overlay");
          ASSERT_TRUE(p) << p.error().message();
          std::lock_guard lk(mu);
          names.insert(*p);
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(names.size(), 1000u) << "two captures shared a name";
    dir = names.begin()->parent_path();
    EXPECT_EQ(dir.parent_path(), tmp / "cache" / "ORVO.AI");
    EXPECT_EQ(names.begin()->extension(), ".webp");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    test_support::write_file(*names.begin(), "left behind");
  }
  EXPECT_FALSE(fs::exists(dir)) << "the folder outlived its owner";
}

TEST(ShotFolder, NoParentTakesItIsAnError) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "taken", "x");
  ShotFolder shots({tmp / "taken" / "a"});
  auto p = shots.next("entities");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("no private folder for screenshots"), std::string::npos) << p.error().message();
}
