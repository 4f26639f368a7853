// The transcriber's owners over a pipeline whose commands the test reads: the pipeline is made
// once (a failure leaves nothing behind), Start on every acquire, Pause when the last owner goes,
// concurrent acquires and releases never leave it paused with an owner, and commands sent after
// the pipeline ended are dropped without waiting.
#include "transcriber/owners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/task_pool.h"

namespace app_lib::transcriber::owners {
namespace {

using pipeline::PipelineCommand;

class Owners : public ::testing::Test {
 protected:
  Owners() {
    auto [t, r] = runtime::make_channel<PipelineCommand>(1024);
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
  }
  MakePipeline maker() {
    return [this]() -> Res<pipeline::TranscriberPipeline> {
      ++made;
      if (!fail.empty()) return unexpected(Error(fail));
      return pipeline::TranscriberPipeline(*tx, rt);
    };
  }
  // Once the relay has handed everything on.
  bool delivered() {
    for (int i = 0; i < 5000 && slot.queued() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return slot.queued() == 0;
  }
  // The commands sent so far, by variant index: 0 Start, 1 Pause, 3 SetMicEnabled.
  std::vector<std::size_t> sent() {
    EXPECT_TRUE(delivered());
    std::vector<std::size_t> out;
    while (auto c = rx->try_recv()) out.push_back(c->index());
    return out;
  }

  std::optional<runtime::Sender<PipelineCommand>> tx;
  std::optional<runtime::Receiver<PipelineCommand>> rx;
  std::atomic<int> made{0};
  std::string fail;
  runtime::Runtime rt;
  TranscriberSlot slot;
};

TEST_F(Owners, AFailedLoadLeavesTheCellEmptyAndNothingRegistered) {
  fail = "load whisper model: bad magic";
  auto r = slot.acquire(maker(), "tovra");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "load whisper model: bad magic");
  EXPECT_FALSE(slot.spawned());
  EXPECT_TRUE(slot.owners().empty());
  EXPECT_FALSE(slot.send_if_spawned(pipeline::SetMicEnabled{false}));
  // The next caller tries again; once made, never again.
  fail.clear();
  EXPECT_TRUE(slot.ensure_spawned(maker()));
  EXPECT_TRUE(slot.ensure_spawned(maker()));
  EXPECT_EQ(made.load(), 2);
  EXPECT_TRUE(slot.send_if_spawned(pipeline::SetMicEnabled{false}));
  EXPECT_EQ(sent(), (std::vector<std::size_t>{3}));
}

TEST_F(Owners, ConcurrentFirstCallersMakeOnePipeline) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_TRUE(slot.ensure_spawned(maker())); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made.load(), 1);
}

TEST_F(Owners, StartOnEveryAcquirePauseWhenTheLastGoes) {
  struct Step {
    bool acquire;
    std::string label;
    bool reply;                         // acquire: true; release: owners left
    std::vector<std::size_t> commands;  // sent by the step
  };
  const Step steps[] = {
      {true, "tovra", true, {0}},
      {true, "tovra", true, {0}},  // held twice: one entry, Start again (ignored while running)
      {true, "notice", true, {0}},
      {false, "notice", true, {}},  // another owner keeps it running
      {false, "tovra", false, {1}},
      {false, "surface", false, {1}},  // never held: still Pause, and false
  };
  for (const Step& s : steps) {
    bool reply = s.acquire ? *slot.acquire(maker(), s.label) : slot.release_by_label(s.label);
    EXPECT_EQ(reply, s.reply) << s.label;
    EXPECT_EQ(sent(), s.commands) << (s.acquire ? "acquire " : "release ") << s.label;
  }
  EXPECT_TRUE(slot.owners().empty());
}

// Releasing before the pipeline exists sends nothing.
TEST_F(Owners, ReleaseWithoutAPipelineSendsNothing) {
  EXPECT_FALSE(slot.release_by_label("tovra"));
  EXPECT_FALSE(slot.spawned());
}

// An acquire and a release racing: the last command the pipeline receives matches the owner set.
TEST_F(Owners, ConcurrentAcquireAndReleaseNeverLeaveItPausedWithAnOwner) {
  ASSERT_TRUE(slot.acquire(maker(), "a"));
  std::atomic<bool> running{false};
  auto apply = [&] {
    for (auto i : sent()) {
      if (i == 0) running = true;
      if (i == 1) running = false;
    }
  };
  apply();
  for (int round = 0; round < 300; ++round) {
    // From {a}: acquire b while releasing a, then the reverse.
    std::thread t1([&] { (void)slot.acquire(maker(), "b"); });
    std::thread t2([&] { (void)slot.release_by_label("a"); });
    t1.join();
    t2.join();
    apply();
    ASSERT_EQ(slot.owners(), (std::set<std::string>{"b"}));
    ASSERT_TRUE(running.load()) << round;
    std::thread t3([&] { (void)slot.acquire(maker(), "a"); });
    std::thread t4([&] { (void)slot.release_by_label("b"); });
    t3.join();
    t4.join();
    apply();
    ASSERT_TRUE(running.load()) << round;
    // Both go: paused.
    std::thread t5([&] { (void)slot.release_by_label("a"); });
    t5.join();
    apply();
    ASSERT_FALSE(running.load()) << round;
    ASSERT_TRUE(slot.acquire(maker(), "a"));
    apply();
  }
}

// The pipeline ended (its receiving end closed): what was queued and what comes later is dropped,
// and no sender waits.
TEST_F(Owners, CommandsAfterThePipelineEndedAreDropped) {
  ASSERT_TRUE(slot.acquire(maker(), "tovra"));
  EXPECT_EQ(sent(), (std::vector<std::size_t>{0}));
  rx.reset();
  EXPECT_TRUE(slot.send_if_spawned(pipeline::SetMicEnabled{false}));
  EXPECT_TRUE(slot.send_if_spawned(pipeline::SetMicEnabled{true}));
  EXPECT_FALSE(slot.release_by_label("tovra"));
  EXPECT_TRUE(delivered());
  EXPECT_TRUE(slot.send_if_spawned(pipeline::Start{}));
  EXPECT_TRUE(delivered());
}

}  // namespace
}  // namespace app_lib::transcriber::owners
