// Permission commands answer as granted on X11; the first-run flag is written once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "commands/permissions.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

using namespace app_lib;
using namespace app_lib::permissions;

TEST(Permissions, GrantedAndFirstRunFlag) {
  EXPECT_TRUE(check_permissions().accessibility);
  EXPECT_TRUE(request_screen_recording());
  EXPECT_TRUE(open_permission_settings("accessibility"));
  EXPECT_EQ(open_permission_settings("Accessibility").error(), "unknown permission kind: Accessibility");
  test_support::TempDir tmp;
  test_support::ScopedEnv home("HOME", tmp.path().string());
  ASSERT_TRUE(mark_first_run_setup_done());
  auto t1 = std::filesystem::last_write_time(storage::settings_path());
  std::filesystem::last_write_time(storage::settings_path(), t1 - std::chrono::hours(1));
  ASSERT_TRUE(mark_first_run_setup_done());
  EXPECT_EQ(std::filesystem::last_write_time(storage::settings_path()), t1 - std::chrono::hours(1))
      << "the second call does not rewrite the file";
  EXPECT_TRUE(storage::load_settings().first_run_setup_done.value_or(false));
}
