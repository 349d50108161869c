// Work posted to the UI thread runs there, later, in the order posted, whoever posts it.

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/background.hpp"
#include "ui/ui_thread.hpp"

namespace velmo::ui {
namespace {

TEST(PostToUi, RunsLaterInOrderOnTheUIThreadFromAnyThread) {
  QObject context;
  std::vector<int> order;
  bool onUiThread = true;
  auto record = [&](int n) {
    // n is captured by value so each closure keeps its own number, while order and onUiThread are
    // shared by reference.
    return [&, n] {
      onUiThread = onUiThread && QThread::currentThread() == context.thread();
      order.push_back(n);
    };
  };
  postToUi(&context, record(1));
  // Joined before task 4 is posted, so the posting order is 1, 2, 3, 4 even across threads.
  std::thread([&] {
    postToUi(&context, record(2));
    postToUi(&context, record(3));
  }).join();
  postToUi(&context, record(4));
  EXPECT_TRUE(order.empty());  // never inline, also when the caller is the UI thread
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(onUiThread);
}

// The context is destroyed before events are processed, so work tied to it never runs.
TEST(PostToUi, WorkForADestroyedContextIsDropped) {
  bool ran = false;
  {
    QObject context;
    postToUi(&context, [&] { ran = true; });
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(BackgroundWorker, RunsJobsInOrderOffTheCallersThread) {
  Background worker;
  std::vector<int> order;
  std::thread::id ran;
  for (int i = 0; i < 50; ++i) worker.run([&, i] {
      order.push_back(i);
      ran = std::this_thread::get_id();
    });
  // Waits for the queue to empty; only after that is it sound to read order and ran, which the
  // worker wrote.
  worker.drain();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(ran, std::this_thread::get_id());
}

}  // namespace
}  // namespace velmo::ui
