#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "platform/fake/process_fake.h"

using namespace app_lib::platform;
using namespace std::chrono_literals;

namespace {

// One behaviour, written once as a shell script for the real launcher and once as a fake
// program. Tests use /bin/sh as the program; the launcher itself never goes through a shell.
struct Script {
  const char* name;
  const char* sh;  // run as: /bin/sh -c <sh> sh <args...>
  FakeRun fake;
};

const Script kScripts[] = {
    {"echo", "printf '%s|' \"$@\"", {}},
    {"fail", "printf 'bad input' >&2; printf 'partial'; exit 3", {3, "partial", "bad input"}},
    {"silent-hang", "exec >&- 2>&-; exec sleep 60", {0, "", "", true}},
    {"talk-then-hang", "printf 'started'; exec sleep 60", {0, "started", "", true}},
    {"flood", "exec yes xxxxxxxxxxxxxxx", {0, std::string(5000, 'x'), "", false}},
    // Far more than a pipe holds on each stream: read one-by-one, the child would block.
    {"both-streams",
     "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o",
     {0, std::string(300000, 'o'), std::string(300000, 'e'), false}},
};

class ProcessContract : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      launcher_ = posix_process_launcher();
      return;
    }
    auto fake = std::make_shared<FakeProcessLauncher>();
    for (const Script& s : kScripts)
      fake->add_program(s.name, [s](const std::vector<std::string>& argv) {
        FakeRun r = s.fake;
        if (std::string(s.name) == "echo")
          for (size_t i = 1; i < argv.size(); ++i) r.out += argv[i] + "|";
        return r;
      });
    launcher_ = fake;
  }
  ProcessSpec spec(const char* name, std::vector<std::string> args = {},
                   std::chrono::milliseconds limit = 20s) {
    ProcessSpec s;
    if (GetParam()) {
      for (const Script& sc : kScripts)
        if (std::string(sc.name) == name) s.argv = {"/bin/sh", "-c", sc.sh, "sh"};
    } else {
      s.argv = {name};
    }
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.time_limit = limit;
    return s;
  }
  std::shared_ptr<ProcessLauncher> launcher_;
};

TEST_P(ProcessContract, ArgumentsArriveVerbatimAndOutputIsCollected) {
  // Nothing in an argument is interpreted: no splitting, no quotes, no substitution.
  auto r = launcher_->run(spec("echo", {"two words", "it's", "$(touch /tmp/x)", ""}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "two words|it's|$(touch /tmp/x)||");
  EXPECT_TRUE(r->succeeded());
}

TEST_P(ProcessContract, FailureKeepsStatusAndBothStreams) {
  auto r = launcher_->run(spec("fail"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->out, "partial");
  EXPECT_EQ(r->err, "bad input");
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->succeeded());
}

TEST_P(ProcessContract, BothStreamsAreDrainedTogether) {
  auto r = launcher_->run(spec("both-streams"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->out, std::string(300000, 'o'));
  EXPECT_EQ(r->err, std::string(300000, 'e'));
}

TEST_P(ProcessContract, TimeLimitCoversReadingAndWaiting) {
  // One child hangs after closing its outputs, one while they are open: both end at the limit.
  for (const char* name : {"silent-hang", "talk-then-hang"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = launcher_->run(spec(name, {}, 300ms));
    ASSERT_TRUE(r) << name;
    EXPECT_TRUE(r->timed_out) << name;
    EXPECT_FALSE(r->succeeded()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << name;
    if (std::string(name) == "talk-then-hang") {
      EXPECT_EQ(r->out, "started");
    }
  }
}

TEST_P(ProcessContract, OutputPastTheCapStopsTheChild) {
  auto s = spec("flood");
  s.output_cap = 1000;
  auto r = launcher_->run(s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->output_capped);
  EXPECT_EQ(r->out.size() + r->err.size(), 1000u);
  EXPECT_FALSE(r->timed_out);
  EXPECT_FALSE(r->succeeded());
}

TEST_P(ProcessContract, MissingProgramIsASpawnError) {
  ProcessSpec s;
  s.argv = {"/nonexistent/orvo-tool", "x"};
  auto r = launcher_->run(s);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().find<ProcessError>(), nullptr);
  EXPECT_EQ(*r.error().find<ProcessError>(), ProcessError::Spawn);
  EXPECT_NE(r.error().message().find("/nonexistent/orvo-tool"), std::string::npos);
  s.argv = {};
  EXPECT_FALSE(launcher_->run(s));
}

TEST_P(ProcessContract, CancellationStopsTheWait) {
  app_lib::CancellationToken token;
  auto child = launcher_->spawn(spec("talk-then-hang", {}, 60s));
  ASSERT_TRUE(child);
  // Cancelled from another thread, before or during the wait: either way the wait ends.
  std::thread canceller([&] { token.cancel(); });
  auto r = (*child)->wait(token);
  canceller.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_FALSE(r->succeeded());
}

INSTANTIATE_TEST_SUITE_P(Backends, ProcessContract, ::testing::Values(true, false),
                         [](const auto& backend) { return backend.param ? "Posix" : "Fake"; });

bool reaped_or_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(PosixProcess, OwnerKillsAndReapsOnDestruction) {
  auto launcher = posix_process_launcher();
  auto child = launcher->spawn({{"/bin/sleep", "60"}, 60s});
  ASSERT_TRUE(child);
  const pid_t pid = (*child)->pid();
  ASSERT_FALSE(reaped_or_gone(pid));
  child->reset();
  // Reaped, not a zombie: the pid no longer exists at all.
  EXPECT_TRUE(reaped_or_gone(pid));
}

TEST(PosixProcess, ChildDiesWithTheThreadThatStartedIt) {
  auto launcher = posix_process_launcher();
  pid_t pid = -1;
  // The owner outlives the thread and is not asked to wait: only the death signal, sent when
  // the starting thread ends, can end the child.
  std::unique_ptr<ChildProcess> owner;
  std::thread starter([&] {
    auto child = launcher->spawn({{"/bin/sleep", "60"}, 60s});
    if (child) {
      owner = std::move(*child);
      pid = owner->pid();
    }
  });
  starter.join();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Already reaped here: the owner's own kill and reap find nothing left to do.
  owner.reset();
}

}  // namespace
