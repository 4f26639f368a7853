#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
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
  ProcessSpec spec(const char* name, std::vector<std::string> args = {}, std::chrono::milliseconds limit = 20s) {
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

// Children that stay and are talked to, written once as shell scripts and once as fakes.
struct Server {
  const char* name;
  const char* sh;
  FakeProcessLauncher::Server fake;
};

// Every whole line of `input` taken out, in order.
std::vector<std::string> take_lines(std::string& input) {
  std::vector<std::string> lines;
  for (size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1))
    lines.push_back(input.substr(0, nl));
  return lines;
}

const Server kServers[] = {
    {"echo-lines", "while IFS= read -r l; do printf 'got %s\\n' \"$l\"; done",
     [](std::string& in) {
       FakeReply r;
       for (auto& l : take_lines(in)) r.out += "got " + l + "\n";
       return r;
     }},
    {"answer-once", "IFS= read -r l; printf 'bye %s\\n' \"$l\"; printf 'oops' >&2; exit 4",
     [](std::string& in) {
       FakeReply r;
       auto lines = take_lines(in);
       if (lines.empty()) return r;
       r.out = "bye " + lines[0] + "\n";
       r.err = "oops";
       r.exit_status = 4;
       return r;
     }},
    {"silent", "exec sleep 60", [](std::string&) { return FakeReply{}; }},
    {"flood", "exec yes xxxxxxxxxxxxxxx",
     [](std::string&) {
       return FakeReply{std::string(5000, 'x'), "", {}};
     }},
};

class ServingContract : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      launcher_ = posix_process_launcher();
      return;
    }
    auto fake = std::make_shared<FakeProcessLauncher>();
    for (const Server& s : kServers) fake->add_server(s.name, s.fake);
    launcher_ = fake;
  }
  std::unique_ptr<ServingChild> start(const char* name, size_t cap = kProcessOutputCap) {
    ProcessSpec s;
    s.output_cap = cap;
    if (GetParam()) {
      for (const Server& sv : kServers)
        if (std::string(sv.name) == name) s.argv = {"/bin/sh", "-c", sv.sh, "sh"};
    } else {
      s.argv = {name};
    }
    auto child = launcher_->start_serving(s);
    EXPECT_TRUE(child) << child.error().message();
    return child ? std::move(*child) : nullptr;
  }
  // Reads until `n` bytes came or the output ended.
  static std::string read_n(ServingChild& c, size_t n, std::chrono::milliseconds limit = 20s) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n) {
      auto r = c.read(n - got.size(), deadline);
      if (!r || r->empty()) break;
      got += *r;
    }
    return got;
  }
  static ServingChild::Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
  std::shared_ptr<ProcessLauncher> launcher_;
};

TEST_P(ServingContract, AnswersRequestAfterRequest) {
  auto c = start("echo-lines");
  ASSERT_TRUE(c);
  for (const char* line : {"one", "two words", ""}) {
    ASSERT_TRUE(c->write(std::string(line) + "\n", in(20s)));
    EXPECT_EQ(read_n(*c, 5 + strlen(line)), "got " + std::string(line) + "\n");
  }
  EXPECT_TRUE(c->running());
  EXPECT_EQ(c->exit_status(), -1);
}

TEST_P(ServingContract, AChildThatEndsGivesTheEndStatusAndErrorText) {
  auto c = start("answer-once");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->write("x\n", in(20s)));
  EXPECT_EQ(read_n(*c, 100), "bye x\n");  // then the end of its output
  auto end = c->read(10, in(20s));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "");
  for (int i = 0; i < 400 && c->running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(c->running());
  EXPECT_EQ(c->exit_status(), 4);
  EXPECT_EQ(c->error_tail(), "oops");
  auto w = c->write("y\n", in(5s));
  ASSERT_FALSE(w);
  EXPECT_EQ(*w.error().find<ProcessError>(), ProcessError::Io);
}

TEST_P(ServingContract, SilenceEndsAtTheDeadlineAndFloodAtTheCap) {
  auto silent = start("silent");
  ASSERT_TRUE(silent);
  ASSERT_TRUE(silent->write("hello\n", in(20s)));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = silent->read(10, in(300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(*r.error().find<ProcessError>(), ProcessError::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  auto flood = start("flood", 1000);
  ASSERT_TRUE(flood);
  app_lib::Result<void, app_lib::Error> w = flood->write("go\n", in(20s));
  app_lib::Result<std::string, app_lib::Error> got = std::string();
  // Reading nothing while it writes: the unread output passes the cap.
  for (int i = 0; i < 200 && w && got; ++i) {
    std::this_thread::sleep_for(5ms);
    got = flood->read(1, in(20s));
    if (got) w = flood->write("", in(20s));
  }
  const app_lib::Error& e = !w ? w.error() : got.error();
  ASSERT_TRUE(!w || !got);
  EXPECT_EQ(*e.find<ProcessError>(), ProcessError::OutputCapped);
}

INSTANTIATE_TEST_SUITE_P(Backends, ServingContract, ::testing::Values(true, false),
                         [](const auto& backend) { return backend.param ? "Posix" : "Fake"; });

TEST(PosixProcess, ServingChildIsKilledAndReapedWithItsOwner) {
  auto launcher = posix_process_launcher();
  auto child = launcher->start_serving({{"/bin/cat"}, 60s});
  ASSERT_TRUE(child);
  const pid_t pid = (*child)->pid();
  ASSERT_FALSE(reaped_or_gone(pid));
  child->reset();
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
