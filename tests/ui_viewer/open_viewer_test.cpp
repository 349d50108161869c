// The wait dialog of a connection attempt: what it says, and giving the attempt up with
// "Отмена", Esc or its close button, after which nothing of the attempt is shown.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../support/recorded_dialogs.hpp"
#include "recorded_control.hpp"
#include "ui/open_viewer.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

// Polls up to 300 times at 10 ms, about 3 s. Each pass first delivers pending deferred deletions,
// so a window removed with deleteLater is really gone and a QPointer to it becomes null. Returns
// the last check, so a timeout fails the ASSERT that wraps it.
template <class Pred>
bool settle(Pred done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(10);
  }
  return done();
}

// Finds the button by its visible text; returns nullptr when no button has that text, which the
// caller's ASSERT_NE catches.
QPushButton* cancelButton(QDialog* wait) {
  for (QPushButton* b : wait->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Отмена")) return b;
  return nullptr;
}

// A connection attempt that waits for the host until it is given up, like the real one.
struct WaitingHost {
  // Atomic because it is written by the connect function and read by the test after the attempt
  // ends.
  std::atomic<bool> stopped = false;
  remoteWindow::ConnectFn connect() {
    // The lambda captures `this`, so the WaitingHost must outlive the attempt; each test declares
    // it before the parent widget and waits for the window to go.
    return [this](std::stop_token stop, viewer::Events) -> util::Result<std::shared_ptr<RemoteControl>> {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is never true, so this wait returns only once a stop is requested on the
      // token; the local mutex and condition variable exist only to block on it.
      cv.wait(lock, stop, [] { return false; });
      stopped = true;
      // Ending with the cancellation error is what the tests later expect to produce no error
      // dialog.
      return util::fail(viewer::ErrCancelled);
    };
  }
};

TEST(WaitDialog, SaysWhomItAsksAndOffersCancel) {
  const struct {
    viewerTarget target;
    const char* text;
  } cases[] = {
      {targetComputer, "Запрос к компьютеру отправлен. Ожидание подтверждения (до 60 с)…"},
      {targetBrowser, "Запрос к браузеру отправлен. Ожидание подтверждения (до 60 с)…"},
  };
  for (const auto& c : cases) {
    WaitingHost host;
    QWidget parent;
    viewerAttempt attempt = startViewer(&parent, "123456789", c.target, host.connect());
    QPointer<remoteWindow> win(attempt.window);
    // The nine-digit ID is shown in groups of three.
    EXPECT_EQ(attempt.wait->windowTitle(), QStringLiteral("Подключение к 123 456 789"));
    QLabel* label = attempt.wait->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    QPushButton* cancel = cancelButton(attempt.wait);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isDefault());
    // Ending each case and waiting for the window to be deleted keeps one case's attempt from
    // outliving its host and parent.
    attempt.wait->reject();
    ASSERT_TRUE(settle([&] { return win.isNull(); }));
  }
}

TEST(WaitDialog, GivingUpStopsTheAttemptAndShowsNothingMore) {
  const struct {
    const char* how;
    std::function<void(QDialog*)> giveUp;
  } ways[] = {
      {"Отмена", [](QDialog* wait) { QTest::mouseClick(cancelButton(wait), Qt::LeftButton); }},
      {"Esc", [](QDialog* wait) { QTest::keyClick(wait, Qt::Key_Escape); }},
      {"close button", [](QDialog* wait) { wait->close(); }},
  };
  for (const auto& way : ways) {
    // Labels any failure inside the loop with the way the attempt was given up.
    SCOPED_TRACE(way.how);
    test::RecordedDialogs shown;
    WaitingHost host;
    QWidget parent;
    // The parent is shown so the wait dialog can become exposed, which the Esc and click paths
    // need.
    parent.show();
    viewerAttempt attempt = startViewer(&parent, "123456789", targetComputer, host.connect());
    QPointer<QDialog> wait(attempt.wait);
    QPointer<remoteWindow> win(attempt.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wait));
    way.giveUp(wait);
    EXPECT_TRUE(wait.isNull() || !wait->isVisible());  // at once, before the attempt ends
    ASSERT_TRUE(settle([&] { return win.isNull(); }));
    // Shows that giving up requested a stop on the attempt's token, which is what released the
    // wait inside WaitingHost.
    EXPECT_TRUE(host.stopped);
    EXPECT_TRUE(wait.isNull());
    EXPECT_TRUE(shown.shown.empty());  // a given-up attempt is no error
  }
}

// The connect function here ignores its stop token and returns a live connection only after the
// dialog was rejected.
TEST(WaitDialog, AConnectionMadeDespiteTheCancelIsClosedAndNeverShown) {
  test::RecordedDialogs shown;
  auto conn = std::make_shared<test::RecordedControl>();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  viewerAttempt attempt = startViewer(nullptr, "42", targetComputer,
                                      [&](std::stop_token, viewer::Events) -> util::Result<std::shared_ptr<RemoteControl>> {
                                        std::unique_lock lock(mu);
                                        // Blocks on `release` only, so the attempt finishes after
                                        // the cancel no matter what the stop token says.
                                        cv.wait(lock, [&] { return release; });
                                        return conn;  // too late to notice the stop
                                      });
  QPointer<remoteWindow> win(attempt.window);
  // Rejected before the connection is released, so the cancel always comes first.
  attempt.wait->reject();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(settle([&] { return win.isNull(); }));
  // Only "close": an attached window would also have sent "quality -1 0", so the late connection
  // was closed without being attached.
  EXPECT_EQ(conn->calls, std::vector<std::string>{"close"});
  EXPECT_TRUE(shown.shown.empty());
}

}  // namespace
}  // namespace velmo::ui
