// The supervisor on a virtual clock: restart pauses, the panic window, cool-downs and its lines.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "app/supervisor.h"
#include "base/error.h"
#include "base/logging.h"

using namespace app_lib;
using namespace std::chrono_literals;
using runtime::Runtime;

namespace {

struct Harness {
  VirtualClock clock{{.auto_advance = true}};
  Runtime rt{{.clock = &clock}};
  log::Capture logs{log::Level::info};
  std::mutex mu;
  std::vector<std::int64_t> starts;  // virtual seconds at each loop start

  std::int64_t at() { return std::chrono::duration_cast<std::chrono::seconds>(clock.elapsed()).count(); }

  // Runs a supervisor whose body asks `panic_at_start(n)` on its n-th start (0-based).
  template <class F>
  void run(F panic_at_start, const CancellationToken& token = CancellationToken::none()) {
    auto sup = rt.spawn([&] {
      supervisor::supervise(
          rt, "hourly",
          [&](const CancellationToken&) {
            std::size_t n;
            {
              std::lock_guard lk(mu);
              n = starts.size();
              starts.push_back(at());
            }
            if (panic_at_start(n)) panic("boom " + std::to_string(n));
          },
          token);
    });
    ASSERT_TRUE(sup.join());
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (auto& l : logs.lines())
      if (l.level == log::Level::error && l.target == "app_lib::supervisor") out.push_back(l.message);
    return out;
  }
};

}  // namespace

TEST(Supervisor, NormalEndIsNotRestarted) {
  Harness h;
  h.run([](std::size_t) { return false; });
  EXPECT_EQ(h.starts.size(), 1u);
  EXPECT_TRUE(h.logs.contains(log::Level::info, "[supervisor:hourly] exited normally", "app_lib::supervisor"));
}

TEST(Supervisor, BackoffThenCooldownThenFreshCycle) {
  Harness h;
  // Ten panics, the cool-down, one more panic, then a normal end.
  h.run([](std::size_t n) { return n < 11; });
  ASSERT_EQ(h.starts.size(), 12u);
  const std::vector<std::int64_t> expect{0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 243 + 1800, 243 + 1800 + 1};
  EXPECT_EQ(h.starts, expect);
  auto e = h.errors();
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e[0], "[supervisor:hourly] panic #1: task panicked: boom 0, restarting in 1s");
  EXPECT_EQ(e[6], "[supervisor:hourly] panic #7: task panicked: boom 6, restarting in 60s");
  EXPECT_EQ(e[9], "[supervisor:hourly] panic #10: task panicked: boom 9, restarting in 60s");
  EXPECT_EQ(e[10],
            "[supervisor:hourly] exceeded limit of 10 panics/hour — cooling down 1800s, then resetting and retrying "
            "(cooldown #1)");
  // After the cool-down the count and the pause start over.
  EXPECT_EQ(e[11], "[supervisor:hourly] panic #1: task panicked: boom 10, restarting in 1s");
  EXPECT_TRUE(h.logs.contains(log::Level::info, "[supervisor:hourly] exited normally"));
}

TEST(Supervisor, ThirdCooldownReportsPersistentFailure) {
  Harness h;
  h.run([](std::size_t n) { return n < 30; });
  auto e = h.errors();
  std::vector<std::string> cool, persistent;
  for (auto& m : e) {
    if (m.find("exceeded limit") != std::string::npos) cool.push_back(m);
    if (m.find("PERSISTENT FAILURE") != std::string::npos) persistent.push_back(m);
  }
  ASSERT_EQ(cool.size(), 3u);
  EXPECT_NE(cool[2].find("(cooldown #3)"), std::string::npos);
  ASSERT_EQ(persistent.size(), 1u);
  EXPECT_EQ(persistent[0],
            "[supervisor:hourly] PERSISTENT FAILURE: hit the panic budget 3 times — almost certainly a deterministic "
            "bug, not a transient storm; investigate 'hourly' (it keeps retrying every ~30min but never stays up)");
}

TEST(Supervisor, PanicsAnHourApartRestartTheCountButNotThePause) {
  Harness h;
  // First start panics at once; the second runs for two hours, then panics; the third ends.
  h.run([&](std::size_t n) {
    if (n == 1) h.clock.sleep_for(7200s);
    return n < 2;
  });
  auto e = h.errors();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1], "[supervisor:hourly] panic #1: task panicked: boom 1, restarting in 2s");
}

TEST(Supervisor, CancelledLoopEndsTheSupervisor) {
  Harness h;
  CancellationToken stop;
  h.run(
      [&](std::size_t) {
        stop.cancel();
        stop.throw_if_cancelled();
        return false;
      },
      stop);
  EXPECT_EQ(h.starts.size(), 1u);
  EXPECT_TRUE(h.logs.contains(log::Level::warn, "[supervisor:hourly] task aborted: cancelled", "app_lib::supervisor"));
}
