// The remote window against a recorded connection: sizing, the bar's texts and buttons, the
// display and quality choices, special keys, the end of a session, and the connection made
// off the UI thread.

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "../support/recorded_dialogs.hpp"
#include "recorded_control.hpp"
#include "ui/remote_screen.hpp"
#include "ui/remote_window.hpp"
#include "viewer/conn.hpp"
#include "viewer/screen.hpp"

namespace velmo::ui {
namespace {

using Calls = std::vector<std::string>;

// A window with a recorded connection attached. `conn` is declared before `win`, so it is built
// before the constructor body attaches it; attaching records "quality -1 0". The destructor
// deletes through the QPointer, which is null and so a no-op when the window already deleted
// itself.
struct Attached {
  Attached(viewerTarget target = targetComputer) : win(new remoteWindow(QStringLiteral("123 456 789"), target)) {
    win->attach(conn);
  }
  ~Attached() { delete win.data(); }
  std::shared_ptr<test::RecordedControl> conn = std::make_shared<test::RecordedControl>();
  QPointer<remoteWindow> win;
};

// The expected sizes are the remote size, scaled down to at most 1280 wide, plus 44 pixels of
// height: 1920×1080 becomes 1280×720 + 44 = 764, and 1024×768 stays 1024 wide with 768 + 44 = 812.
TEST(RemoteWindow, IsSizedToTheRemoteScreenOncePerDisplay) {
  struct Case {
    int w, h;
    QSize window;
  };
  const Case cases[] = {{1920, 1080, {1280, 764}}, {1024, 768, {1024, 812}}, {2560, 1440, {1280, 764}}};
  for (const Case& c : cases) {
    Attached a;
    a.win->onScreenSize(c.w, c.h);
    EXPECT_EQ(a.win->size(), c.window) << c.w << "x" << c.h;
  }

  Attached a;
  a.win->onScreenSize(1920, 1080);
  // A manual resize after the first sizing is not undone by a later size report on the same
  // display.
  a.win->resize(900, 500);  // the user's own size is kept…
  a.win->onScreenSize(1600, 900);
  EXPECT_EQ(a.win->size(), QSize(900, 500));
  // …until another display is chosen.
  a.win->setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}, {.Index = 1, .W = 1024, .H = 768}}, 0);
  // Choosing another display sends it to the connection, and the next size report sizes the window
  // again.
  a.win->displaySelect()->setCurrentIndex(1);
  a.win->onScreenSize(1024, 768);
  EXPECT_EQ(a.win->size(), QSize(1024, 812));
  EXPECT_EQ(a.conn->calls.back(), "display 1");
}

// One display hides the selector. Setting the list with a current index sends nothing; only a
// change made by the user, here setCurrentIndex, sends "display N".
TEST(RemoteWindow, DisplaySelectListsTwoOrMoreDisplaysWithoutSendingTheCurrentOne) {
  Attached a;
  a.win->setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}}, 0);
  EXPECT_TRUE(a.win->displaySelect()->isHidden());

  a.conn->calls.clear();
  a.win->setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}, {.Index = 1, .W = 1280, .H = 1024}}, 1);
  QComboBox* select = a.win->displaySelect();
  EXPECT_FALSE(select->isHidden());
  ASSERT_EQ(select->count(), 2);
  EXPECT_EQ(select->itemText(0), QString::fromUtf8("Монитор 1 (1920×1080) — осн."));
  EXPECT_EQ(select->itemText(1), QString::fromUtf8("Монитор 2 (1280×1024)"));
  EXPECT_EQ(select->currentIndex(), 1);
  EXPECT_TRUE(a.conn->calls.empty());

  select->setCurrentIndex(0);
  EXPECT_EQ(a.conn->calls, Calls{"display 0"});
}

// For a browser target only the disconnect button is shown; permissions change the label but never
// reveal the other buttons, and the display selector stays hidden even with two displays.
TEST(RemoteWindow, BrowserTargetShowsOnlyDisconnect) {
  Attached a(targetBrowser);
  EXPECT_EQ(a.win->windowTitle(), QString::fromUtf8("Velmo Browser — 123 456 789"));
  for (QPushButton* b : {a.win->sendButton(), a.win->clipFilesButton(), a.win->specialButton()})
    EXPECT_TRUE(b->isHidden()) << b->text().toStdString();
  EXPECT_FALSE(a.win->disconnectButton()->isHidden());
  a.win->setPerms({.View = true, .Control = true, .Files = true});
  EXPECT_EQ(a.win->permsLabel()->text(), QString::fromUtf8("Браузер: управление"));
  EXPECT_TRUE(a.win->sendButton()->isHidden());
  a.win->setPerms({.View = true});
  EXPECT_EQ(a.win->permsLabel()->text(), QString::fromUtf8("Браузер: просмотр"));
  a.win->setDisplays({{.Index = 0, .W = 1, .H = 1}, {.Index = 1, .W = 1, .H = 1}}, 0);
  EXPECT_TRUE(a.win->displaySelect()->isHidden());
}

// Files permission enables the send and clipboard-file buttons, Control enables the special-keys
// button.
TEST(RemoteWindow, PermissionsEnableTheirButtons) {
  Attached a;
  EXPECT_EQ(a.win->windowTitle(), QString::fromUtf8("Velmo — 123 456 789"));
  a.win->setPerms({.View = true, .Control = true});
  EXPECT_EQ(a.win->permsLabel()->text(), QString::fromUtf8("Режим: управление"));
  EXPECT_FALSE(a.win->sendButton()->isEnabled());
  EXPECT_FALSE(a.win->clipFilesButton()->isEnabled());
  EXPECT_TRUE(a.win->specialButton()->isEnabled());
  a.win->setPerms({.View = true, .Files = true});
  EXPECT_EQ(a.win->permsLabel()->text(), QString::fromUtf8("Режим: только просмотр"));
  EXPECT_TRUE(a.win->sendButton()->isEnabled());
  EXPECT_TRUE(a.win->clipFilesButton()->isEnabled());
  EXPECT_FALSE(a.win->specialButton()->isEnabled());
  // Every button and combo box in the window must carry an accessible name.
  for (QWidget* w : a.win->findChildren<QWidget*>())
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w))
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
}

// Each position sends one line, so the last call is its value; going back to position 0 sends the
// "auto" values again.
TEST(RemoteWindow, QualityPresetsSendTheirValues) {
  Attached a;
  EXPECT_EQ(a.conn->calls, Calls{"quality -1 0"});  // "auto" at attach
  const std::pair<int, std::string> cases[] = {
      {1, "quality 80 100"}, {2, "quality 60 100"}, {3, "quality 45 75"}, {4, "quality 40 50"}, {0, "quality -1 0"}};
  for (const auto& [position, sent] : cases) {
    a.win->qualitySelect()->setCurrentIndex(position);
    EXPECT_EQ(a.conn->calls.back(), sent);
  }
  EXPECT_EQ(a.win->qualitySelect()->itemText(4), QString::fromUtf8("Качество: эконом ½"));
}

// Stats reported while reconnecting are dropped, and ending the reconnect alone does not redraw
// the label; the next stats after it do. The first argument picks Relay when true and P2P when
// false.
TEST(RemoteWindow, StatisticsWaitWhileTheLinkRecovers) {
  Attached a;
  a.win->setStats(false, 23);
  EXPECT_EQ(a.win->linkLabel()->text(), QString::fromUtf8("P2P · 23 мс"));
  a.win->setReconnecting(true);
  a.win->setStats(true, 40);
  EXPECT_EQ(a.win->linkLabel()->text(), QString::fromUtf8("переподключение…"));
  a.win->setReconnecting(false);
  EXPECT_EQ(a.win->linkLabel()->text(), QString::fromUtf8("переподключение…"));
  a.win->setStats(true, 41);
  EXPECT_EQ(a.win->linkLabel()->text(), QString::fromUtf8("Relay · 41 мс"));
}

// Triggers every menu action in order: the first goes through SendCAD, the others through
// SendCombo.
TEST(RemoteWindow, SpecialKeysMenuSendsItsChords) {
  Attached a;
  a.conn->calls.clear();
  QMenu* menu = a.win->showSpecialKeys();
  ASSERT_TRUE(menu);
  for (QAction* action : menu->actions()) action->trigger();
  EXPECT_EQ(a.conn->calls, (Calls{"cad", "combo LeftAlt Tab", "combo LeftSuper", "combo LeftSuper D",
                                  "combo LeftSuper E", "combo Print", "combo Escape"}));
  menu->close();
}

// A host-ended close hides the window and shows one "offer" dialog; answering it with true runs
// the reconnect callback once.
TEST(RemoteWindow, EndedByTheHostItSaysWhyAndOffersToReconnect) {
  test::RecordedDialogs shown;
  Attached a;
  int reconnects = 0;
  a.win->setReconnect([&] { ++reconnects; }, nullptr);
  a.win->onClosed(std::string(viewer::reason::HostEnded));
  EXPECT_TRUE(a.win->isClosing());
  EXPECT_FALSE(a.win->isVisible());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].kind, "offer");
  EXPECT_TRUE(shown.shown[0].text.contains(QString::fromUtf8("хост завершил сессию")));
  shown.offered[0](true);
  EXPECT_EQ(reconnects, 1);
  // A second close report is ignored.
  a.win->onClosed("соединение закрыто");
  EXPECT_EQ(shown.shown.size(), 1u);
}

// A close the user asked for shows no dialog, even with a reconnect callback set.
TEST(RemoteWindow, ClosedByTheUserItJustCloses) {
  test::RecordedDialogs shown;
  {
    Attached a;
    a.win->setReconnect([] {}, nullptr);
    a.win->disconnectButton()->click();
    EXPECT_EQ(a.conn->calls.back(), "close");
    a.win->onClosed(std::string(viewer::reason::ClosedByUser));
    EXPECT_TRUE(shown.shown.empty());
  }
  // The window's own close button: keys held on the host are let go, then the session ends.
  Attached b;
  b.win->screen()->setFocus();
  // Native code 37 is the left Control key, as in the screen tests, so the screen records it as
  // held.
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37, 0, 0);
  QApplication::sendEvent(b.win->screen(), &ctrl);
  // The held key is released before "close" is sent.
  b.win->close();
  EXPECT_EQ(b.conn->calls, (Calls{"quality -1 0", "key LeftControl down", "key LeftControl up", "close"}));
}

// Counts the work posted to an object (queued calls arrive as meta-call events).
struct PostedCounter : QObject {
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MetaCall) ++posted;
    return false;
  }
  int posted = 0;
};

// Fifty frames posted from another thread while the UI thread does not run yield one queued call;
// once it is handled, the next frame posts again.
TEST(RemoteWindow, FramesAreCoalescedIntoOneRepaint) {
  auto* win = new remoteWindow(QStringLiteral("1"), targetComputer);
  QPointer<remoteWindow> guard(win);
  PostedCounter counter;
  win->installEventFilter(&counter);
  viewer::Events ev = win->events();
  auto screen = viewer::Screen::make(64, 32);
  std::thread viewerSide([&] {
    for (int i = 0; i < 50; ++i) ev.OnFrame(screen);  // a burst while the UI thread is busy
  });
  viewerSide.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.posted, 1);
  ev.OnFrame(screen);  // once shown, the next frame posts again
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.posted, 2);
  // After the window is deleted the test only calls the saved callbacks and processes events; it
  // checks no result, so reaching the end without a crash is the test.
  delete win;
  EXPECT_TRUE(guard.isNull());
  // Callbacks that come after the window went post nowhere.
  ev.OnFrame(screen);
  ev.OnClosed("x");
  ev.OnScreen(10, 10);
  QCoreApplication::processEvents();
}

TEST(RemoteWindow, FileButtonsOpenTheirDialogs) {
  ::unsetenv("DISPLAY");  // no clipboard to read files from
  test::RecordedDialogs shown;
  Attached a;
  a.win->setPerms({.View = true, .Files = true});

  // "Отправить файл…": a file-open dialog; cancelled, nothing happens.
  a.win->sendButton()->click();
  // The file dialog is found as a child of the window.
  QPointer<QFileDialog> chooser = a.win->findChild<QFileDialog*>();
  ASSERT_FALSE(chooser.isNull());
  EXPECT_EQ(chooser->windowTitle(), QString::fromUtf8("Отправить файл"));
  EXPECT_EQ(chooser->fileMode(), QFileDialog::ExistingFile);
  chooser->reject();
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown.shown.empty());
  EXPECT_EQ(a.conn->calls, Calls{"quality -1 0"});  // nothing was sent

  // "Файлы из буфера…" with no files copied says so.
  a.win->clipFilesButton()->click();
  // Waits up to 100 × 10 ms for the message instead of checking once right after the click.
  for (int i = 0; i < 100 && shown.shown.empty(); ++i) QTest::qWait(10);
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text,
            QString::fromUtf8("В буфере обмена нет файлов. Скопируйте их в Проводнике (Ctrl+C) и повторите."));
}

// The connect function reports a close before failing, yet the user sees one "error" dialog with
// the returned text and no reconnect offer.
TEST(RemoteWindow, AFailedConnectionDiscardsTheWindowAndShowsTheError) {
  test::RecordedDialogs shown;
  auto* wait = new QWidget;
  wait->show();
  QPointer<QWidget> waitGuard(wait);
  QPointer<remoteWindow> win(new remoteWindow(QStringLiteral("123 456 789"), targetComputer));
  // A connection set up halfway reports its end before Connect returns its error.
  win->startConnect([](std::stop_token, viewer::Events ev) -> util::Result<std::shared_ptr<RemoteControl>> {
    ev.OnClosed(std::string(viewer::reason::P2PTimeout));
    return util::fail("не удалось установить P2P-соединение за 30 с");
  }, wait, nullptr);
  // Each pass also delivers deferred deletions, so a window removed with deleteLater becomes null
  // here.
  for (int i = 0; i < 100 && !win.isNull(); ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::qWait(10);
  }
  EXPECT_TRUE(win.isNull());
  EXPECT_TRUE(waitGuard.isNull() || !wait->isVisible());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].kind, "error");
  EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("не удалось установить P2P-соединение за 30 с"));
}

// The connect function runs off the UI thread; the window is shown only after the result arrives,
// and attaching sends the "auto" quality.
TEST(RemoteWindow, ASuccessfulConnectionIsAttachedAndShown) {
  auto conn = std::make_shared<test::RecordedControl>();
  QPointer<remoteWindow> win(new remoteWindow(QStringLiteral("123 456 789"), targetComputer));
  std::thread::id connectThread;
  win->startConnect([&](std::stop_token, viewer::Events) -> util::Result<std::shared_ptr<RemoteControl>> {
    connectThread = std::this_thread::get_id();
    return conn;
  }, nullptr, nullptr);
  for (int i = 0; i < 100 && !win->isVisible(); ++i) QTest::qWait(10);
  EXPECT_TRUE(win->isVisible());
  EXPECT_NE(connectThread, std::this_thread::get_id());
  EXPECT_EQ(conn->calls, Calls{"quality -1 0"});
  delete win.data();
}

// A close reported before attach does not close the window yet; attach closes it and shows the
// reconnect offer.
TEST(RemoteWindow, AnEndReportedBeforeAttachClosesItOnAttach) {
  test::RecordedDialogs shown;
  QPointer<remoteWindow> win(new remoteWindow(QStringLiteral("1"), targetComputer));
  win->setReconnect([] {}, nullptr);
  win->onClosed(std::string(viewer::reason::HostEnded));
  EXPECT_FALSE(win->isClosing());
  win->attach(std::make_shared<test::RecordedControl>());
  EXPECT_TRUE(win->isClosing());
  EXPECT_FALSE(win->isVisible());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].kind, "offer");
  delete win.data();
}

}  // namespace
}  // namespace velmo::ui
