/*
 * Checks the bounded Chan: its capacity and first-in first-out order, close, which refuses new
 * values but lets queued ones drain, timed receives, wake-up of blocked receivers and senders,
 * many producers, and a receiver that frees the queue right after taking its value.
 */
#include "util/chan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using velmo::util::Chan;
using velmo::util::RecvStatus;

TEST(Chan, TrySendRefusesWhenFullAndKeepsOrder) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.trySend(1));
  EXPECT_TRUE(ch.trySend(2));
  // At capacity 2 the third trySend returns false at once and 3 is dropped; freeing one slot lets
  // 4 queue behind 2.
  EXPECT_FALSE(ch.trySend(3));
  EXPECT_EQ(*ch.recv().value, 1);
  EXPECT_TRUE(ch.trySend(4));
  EXPECT_EQ(*ch.recv().value, 2);
  EXPECT_EQ(*ch.recv().value, 4);
}

TEST(Chan, CloseDrainsQueuedValuesThenReportsClosed) {
  Chan<int> ch(4);
  ch.trySend(7);
  ch.close();
  EXPECT_FALSE(ch.trySend(8));
  auto first = ch.recv();
  ASSERT_EQ(first.status, RecvStatus::value);
  EXPECT_EQ(*first.value, 7);
  // closed is reported only once the queued 7 has been taken.
  EXPECT_EQ(ch.recv().status, RecvStatus::closed);
  ch.close();  // idempotent
}

TEST(Chan, RecvTimesOutAtDeadline) {
  Chan<int> ch(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.recvFor(30ms).status, RecvStatus::timeout);
  // recvFor waits out at least the whole duration before reporting timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(Chan, BlockedReceiversWakeOnValueCloseAndStop) {
  Chan<int> values(1), closing(1), stopping(1);
  std::stop_source stop;
  RecvStatus gotValue{}, gotClosed{}, gotStopped{};
  std::jthread a([&] { gotValue = values.recv().status; });
  std::jthread b([&] { gotClosed = closing.recv().status; });
  std::jthread c([&] { gotStopped = stopping.recv(stop.get_token()).status; });
  // Gives the three threads time to block, so the wake-up paths are what the test exercises.
  std::this_thread::sleep_for(20ms);
  values.trySend(1);
  closing.close();
  stop.request_stop();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(gotValue, RecvStatus::value);
  EXPECT_EQ(gotClosed, RecvStatus::closed);
  EXPECT_EQ(gotStopped, RecvStatus::stopped);
}

TEST(Chan, BlockingSendWaitsForRoomAndGivesUpOnClose) {
  Chan<int> ch(1);
  ch.trySend(1);
  // send blocks while the one slot holds 1 and returns true once recv frees it.
  std::jthread producer([&] { EXPECT_TRUE(ch.send(2)); });
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(*ch.recv().value, 1);
  producer.join();
  EXPECT_EQ(*ch.recv().value, 2);

  ch.trySend(3);
  // A send blocked on a full channel returns false when it is closed; the jthread joins at the end
  // of the test.
  std::jthread blocked([&] { EXPECT_FALSE(ch.send(4)); });
  std::this_thread::sleep_for(10ms);
  ch.close();
}

TEST(Chan, ManyProducersLoseNothingThatWasAccepted) {
  Chan<int> ch(64);
  std::atomic<int> accepted{0};
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < 4; ++p)
      producers.emplace_back([&] {
        for (int i = 0; i < 1000; ++i)
          if (ch.send(1)) accepted++;
      });
    int received = 0;
    while (received < 4000) received += *ch.recv().value;
  }
  EXPECT_EQ(accepted.load(), 4000);
  EXPECT_EQ(ch.size(), 0u);
}

// A receiver may destroy the queue as soon as it has its value (a caller's local queue that a
// callback on another thread fills); the sender must not touch it after handing the value
// over. The sanitizer passes catch a sender that still wakes waiters afterwards.
TEST(Chan, ReceiverMayDestroyTheQueueOnceItHasTheValue) {
  for (int i = 0; i < 2000; ++i) {
    auto ch = std::make_unique<Chan<int>>(1);
    std::thread sender([raw = ch.get(), i] { EXPECT_TRUE(raw->trySend(i)); });
    auto r = ch->recvFor(std::chrono::seconds(10));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r.value, i);
    // The queue is destroyed while the sender thread may still be returning from trySend.
    ch.reset();
    sender.join();
  }
}
