#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "support/thread_wait.h"

using namespace std::chrono_literals;
using app_lib::CancellationToken;
using app_lib::VirtualClock;
using app_lib::runtime::Channel;
using app_lib::runtime::ChannelError;
using app_lib::runtime::Runtime;

TEST(RuntimeChannel, BoundedFifoWithTryOperations) {
  Channel<std::string> ch(3);
  EXPECT_THROW(Channel<int>(0), std::invalid_argument);
  EXPECT_EQ(ch.try_recv().error(), ChannelError::Empty);
  for (std::string s : {"a", "b", "c"}) ASSERT_TRUE(ch.try_send(s));
  EXPECT_EQ(ch.try_send("d").error(), ChannelError::Full);
  EXPECT_EQ(ch.size(), 3u);
  EXPECT_EQ(*ch.try_recv(), "a");
  ASSERT_TRUE(ch.try_send("d"));
  EXPECT_EQ(*ch.recv(), "b");
  EXPECT_EQ(*ch.recv(), "c");
  EXPECT_EQ(*ch.recv(), "d");
}

TEST(RuntimeChannel, CloseRejectsSendsAndDrainsThenEnds) {
  Channel<int> ch(4);
  ASSERT_TRUE(ch.try_send(1));
  ASSERT_TRUE(ch.try_send(2));
  ch.close();
  EXPECT_TRUE(ch.is_closed());
  EXPECT_EQ(ch.try_send(3).error(), ChannelError::Closed);
  EXPECT_EQ(ch.send(3).error(), ChannelError::Closed);
  EXPECT_EQ(*ch.recv(), 1);
  EXPECT_EQ(*ch.try_recv(), 2);
  EXPECT_EQ(ch.recv().error(), ChannelError::Closed);
  EXPECT_EQ(ch.try_recv().error(), ChannelError::Closed);

  // Close wakes blocked receivers and senders.
  Channel<int> empty(1), full(1);
  ASSERT_TRUE(full.try_send(0));
  std::atomic<pid_t> rt{0}, st{0};
  std::thread r([&] {
    rt = test_support::current_tid();
    EXPECT_EQ(empty.recv().error(), ChannelError::Closed);
  });
  std::thread s([&] {
    st = test_support::current_tid();
    EXPECT_EQ(full.send(1).error(), ChannelError::Closed);
  });
  while (!rt || !st) std::this_thread::yield();
  ASSERT_TRUE(test_support::wait_until_blocked(rt));
  ASSERT_TRUE(test_support::wait_until_blocked(st));
  empty.close();
  full.close();
  r.join();
  s.join();
}

TEST(RuntimeChannel, BlockingSendAndRecvHonourTimeoutAndCancellation) {
  VirtualClock clock({.auto_advance = true});
  Channel<int> ch(1, clock);
  ASSERT_TRUE(ch.try_send(1));
  auto t0 = clock.now();
  EXPECT_EQ(ch.send(2, CancellationToken::none(), 30s).error(), ChannelError::Timeout);
  EXPECT_EQ(clock.now() - t0, std::chrono::duration_cast<app_lib::Clock::Duration>(30s));
  EXPECT_EQ(*ch.recv(CancellationToken::none(), 5s), 1);
  EXPECT_EQ(ch.recv(CancellationToken::none(), 5s).error(), ChannelError::Timeout);

  CancellationToken stop;
  std::atomic<pid_t> wt{0};
  std::thread waiter([&] {
    wt = test_support::current_tid();
    EXPECT_EQ(ch.recv(stop).error(), ChannelError::Cancelled);
  });
  while (!wt) std::this_thread::yield();
  ASSERT_TRUE(test_support::wait_until_blocked(wt));
  stop.cancel();
  waiter.join();
}

TEST(RuntimeChannel, ProducersAndConsumersUnderBackPressure) {
  Runtime rt;
  auto ch = std::make_shared<Channel<int>>(2);
  constexpr int kPerProducer = 500;
  std::vector<app_lib::runtime::TaskHandle<void>> producers;
  for (int p = 0; p < 3; ++p)
    producers.push_back(rt.spawn([ch] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(ch->send(i));
    }));
  std::atomic<long> sum{0};
  std::atomic<std::size_t> most{0};
  std::vector<app_lib::runtime::TaskHandle<void>> consumers;
  for (int c = 0; c < 2; ++c)
    consumers.push_back(rt.spawn([&, ch] {
      while (auto v = ch->recv()) {
        sum += *v;
        most = std::max(most.load(), ch->size());
      }
    }));
  for (auto& p : producers) (void)p.join();
  ch->close();
  for (auto& c : consumers) (void)c.join();
  EXPECT_EQ(sum.load(), 3L * kPerProducer * (kPerProducer + 1) / 2);
  EXPECT_LE(most.load(), 2u);
}

TEST(RuntimeChannel, EndsCloseTheChannelWhenDropped) {
  using app_lib::runtime::make_channel;
  {
    auto [tx, rx] = make_channel<int>(2);
    auto tx2 = tx;
    ASSERT_TRUE(tx.try_send(1));
    { auto gone = std::move(tx); }
    EXPECT_FALSE(tx2.is_closed());  // one sender copy still lives
    ASSERT_TRUE(tx2.try_send(2));
    { auto gone = std::move(tx2); }
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.recv(), 2);
    EXPECT_EQ(rx.recv().error(), ChannelError::Closed);
  }
  {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::thread blocked([&] { EXPECT_EQ(tx.send(2).error(), ChannelError::Closed); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    blocked.join();
    EXPECT_TRUE(tx.is_closed());
  }
}
