// The consent dialog: one answer per dialog, whoever answers first, and the countdown.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "ui/consent_dialog.hpp"

namespace velmo::ui {
namespace {

using namespace std::chrono_literals;

// One call of the dialog's callback: whether it accepted and the permissions it reported.
struct Answer {
  bool accepted;
  proto::Permissions perms;
};

class ConsentTest : public ::testing::Test {
 protected:
  // tick is the countdown interval passed to showConsent; tests use 1 s by default, 5 ms or 1 ms
  // to fire quickly, or an hour to keep the timer out.
  consentDialog* open(std::chrono::milliseconds tick = 1s) {
    // Every callback call is appended, so answers_.size() counts how often the dialog answered.
    dialog_ = showConsent("Анна", [this](bool accepted, proto::Permissions p) { answers_.push_back({accepted, p}); },
                          tick);
    return dialog_;
  }
  QPushButton* buttonNamed(const QString& text) {
    for (auto* b : dialog_->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  void runFor(std::chrono::milliseconds d) {
    QTest::qWait(static_cast<int>(d.count()));
  }

  // QPointer becomes null once the dialog is deleted, which is how tests see that it closed.
  QPointer<consentDialog> dialog_;
  std::vector<Answer> answers_;
};

TEST_F(ConsentTest, ShowsWhoAsksAndViewIsAlwaysGranted) {
  open();
  auto labels = dialog_->findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels.first()->text(), "«Анна» запрашивает подключение\nк этому компьютеру");
  // The countdown starts at 60 seconds.
  EXPECT_EQ(dialog_->countdownLabel()->text(), "Автоотказ через 60 с");
  EXPECT_EQ(dialog_->windowTitle(), "Velmo — входящее подключение");
  EXPECT_EQ(dialog_->size(), QSize(360, 280));
  dialog_->close();
}

TEST_F(ConsentTest, AcceptGrantsExactlyTheTickedBoxes) {
  open();
  dialog_->clipboardBox()->setChecked(true);
  // Only the clipboard box is ticked, so the answer holds view, which is always granted, plus
  // clipboard.
  QTest::mouseClick(buttonNamed("Разрешить"), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].accepted);
  EXPECT_EQ(answers_[0].perms, (proto::Permissions{.View = true, .Clipboard = true}));
  // Deleted already after processEvents.
  EXPECT_TRUE(dialog_.isNull());  // closed and deleted
}

TEST_F(ConsentTest, FromTheKeyboardTheRefusalComesFirstAndEscRefuses) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
  // Refusing has the initial focus, Tab moves to allowing, and Return presses the focused button.
  EXPECT_EQ(QApplication::focusWidget(), buttonNamed("Отклонить"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), buttonNamed("Разрешить"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].accepted);

  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
  dialog_->controlBox()->setChecked(true);
  // Escape refuses, and the report drops the ticked control box, so the permissions are empty.
  QTest::keyClick(dialog_, Qt::Key_Escape);
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_FALSE(answers_[1].accepted);
  EXPECT_EQ(answers_[1].perms, proto::Permissions{});
}

TEST_F(ConsentTest, ClosingRefusesWithNothingGranted) {
  // A 5 ms tick would reach zero well within the 100 ms wait if closing left the countdown
  // running.
  open(5ms);
  dialog_->controlBox()->setChecked(true);
  dialog_->close();
  runFor(100ms);  // the countdown must not answer again
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].accepted);
  EXPECT_EQ(answers_[0].perms, proto::Permissions{});
}

TEST_F(ConsentTest, CountdownRefusesAfterZeroWithTheBoxesAsTheyStand) {
  // The hour-long tick keeps the timer from firing, so every step comes from the countDown calls
  // below.
  open(std::chrono::hours(1));  // the test counts down itself
  dialog_->filesBox()->setChecked(true);
  // Each call takes one second off the 60: after 59 calls the label reads 1 s, and the 60th call
  // reaches zero and answers.
  for (int n = 59; n >= 1; --n) {
    dialog_->countDown();
    ASSERT_EQ(dialog_->countdownLabel()->text(), QString("Автоотказ через %1 с").arg(n));
  }
  EXPECT_TRUE(answers_.empty());
  dialog_->countDown();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].accepted);
  // Unlike close and Escape, a countdown refusal still reports view plus the ticked boxes.
  EXPECT_EQ(answers_[0].perms, (proto::Permissions{.View = true, .Files = true}));
  // The dialog's deletion is deferred, so pending deferred deletions are run before the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog_.isNull());
}

TEST_F(ConsentTest, TheTimerCountsDownByItself) {
  open(1ms);
  // Polls up to 5000 times at 2 ms for the 1 ms countdown to run out and delete the dialog.
  for (int i = 0; i < 5000 && !dialog_.isNull(); ++i) QTest::qWait(2);
  EXPECT_TRUE(dialog_.isNull());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].accepted);
}

TEST_F(ConsentTest, OnlyTheFirstOfButtonCloseAndCountdownAnswers) {
  open(1ms);
  dialog_->controlBox()->setChecked(true);
  consentDialog* d = dialog_;
  // Both answers come before the first 1 ms tick; only the first counts, and the countdown adds
  // nothing later.
  d->decide(true);
  d->decide(false);
  runFor(100ms);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].accepted);
  EXPECT_TRUE(answers_[0].perms.Control);
}

}  // namespace
}  // namespace velmo::ui
