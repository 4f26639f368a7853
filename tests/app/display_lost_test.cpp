// The X server going away under the running application: it ends through its own handler (not
// GDK's, which exits with 1 and cleans nothing), with the frames waiting for recognition and its
// children gone.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "app/run.h"
#include "base/local_time.h"
#include "support/app_process.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Children of this process other than `except` (orphans of the app come here as its subreaper).
std::vector<pid_t> children_except(pid_t except) {
  std::vector<pid_t> out;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test_support::read_file(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && std::stoi(name) != except && state != "Z") out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

TEST(DisplayLost, KillingTheXServerEndsTheAppCleanly) {
  if (!fs::exists(fs::path(ORVO_BINARY_DIR) / "bin" / "orvo")) GTEST_SKIP() << "the app is not built";
  test_support::TempDir home;
  test_support::PrivateXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // Whatever the app leaves running comes to this process when it ends.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path data = home / ".tallowen";
  test_support::AppProcess app(
      {"DISPLAY=" + x.display(), "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_STATE_HOME=" + (home / "state").string(),
       "XDG_CACHE_HOME=" + (home / "cache").string()});
  ASSERT_TRUE(app.wait_for_output("[app] started", 60s)) << app.output();

  // Frames saved and waiting for text recognition when the display goes.
  const fs::path day = data / "screenshots" / app_lib::local_time::day(std::time(nullptr));
  fs::create_directories(day);
  for (const char* f : {"10-00-00.webp", "10-00-05-1.webp"}) test_support::write_file(day / f, "frame");

  x.kill();
  const auto status = app.wait_exit(20s);
  ASSERT_TRUE(status) << "the app outlived its display:\n" << app.output();
  EXPECT_EQ(*status, app_lib::kExitDisplayLost) << app.output();
  EXPECT_NE(app.output().find("display lost"), std::string::npos) << app.output();
  EXPECT_FALSE(fs::exists(day / "10-00-00.webp"));
  EXPECT_FALSE(fs::exists(day / "10-00-05-1.webp"));
  EXPECT_TRUE(children_except(-1).empty());
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}
