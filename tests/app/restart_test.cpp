#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/children.h"

namespace app_lib {
namespace {

TEST(Restart, TheProcessIsReplacedByItsOwnExecutableWithTheGivenArguments) {
  const auto args = children::own_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("orvo_tests"), std::string::npos) << args[0];
  // A run of this very test binary that selects no test ends with 0; a failed exec with 99.
  const std::vector<std::string> again{args[0], "--gtest_filter=Restart.NoSuchTest"};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    children::exec_self(again);
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace app_lib
