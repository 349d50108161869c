// The remote screen widget: the fit shared by drawing and pointer mapping, the wheel, and
// the keyboard driven by key events that carry native (X11) key codes, as a real keyboard
// delivers them.

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "recorded_control.hpp"
#include "ui/remote_screen.hpp"
#include "viewer/screen.hpp"

namespace velmo::ui {
namespace {

using Calls = std::vector<std::string>;

// X11 key codes (evdev + 8) of the keys the tests press.
enum : quint32 {
  kLeftShift = 50, kLeftCtrl = 37, kRightCtrl = 105, kLeftAlt = 64, kAltGr = 108, kLeftSuper = 133,
  kA = 38, kC = 54, kQ = 24, kSpace = 65, kTab = 23, kReturn = 36,
};

class RemoteScreenTest : public ::testing::Test {
 protected:
  RemoteScreenTest() {
    screen.resize(960, 600);
    screen.setRemoteSize(1920, 1080);
    screen.setConnection(conn);
  }

  void press(int key, quint32 code, const QString& text = {}, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, code, 0, 0, text, repeat);
    QApplication::sendEvent(&screen, &e);
  }
  void release(int key, quint32 code, const QString& text = {}, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    QKeyEvent e(QEvent::KeyRelease, key, mods, code, 0, 0, text, repeat);
    QApplication::sendEvent(&screen, &e);
  }
  void click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent down(QEvent::MouseButtonPress, at, screen.mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(&screen, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, at, screen.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&screen, &up);
  }
  void wheel(QPoint angle) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&screen, &e);
  }

  std::shared_ptr<test::RecordedControl> conn = std::make_shared<test::RecordedControl>();
  remoteScreen screen;
};

TEST_F(RemoteScreenTest, ClicksMapThroughTheLetterboxedFit) {
  auto fit = screen.layoutParams();
  ASSERT_TRUE(fit);
  EXPECT_FLOAT_EQ(fit->scale, 0.5f);
  EXPECT_FLOAT_EQ(fit->offsetX, 0.0f);
  EXPECT_FLOAT_EQ(fit->offsetY, 30.0f);

  struct Case {
    QPointF at;
    QPoint remote;
  };
  const Case cases[] = {
      {{100, 40}, {200, 20}},      // inside the image
      {{100, 10}, {200, 0}},       // the upper bar goes to the top row
      {{100, 595}, {200, 1079}},   // the lower bar to the bottom row
      {{959.9, 300}, {1919, 540}}, // the far right edge is the last column, never the width
      {{100.75, 40.25}, {201, 20}},// fractional positions are kept, not rounded to the widget pixel
  };
  for (const Case& c : cases) {
    conn->calls.clear();
    click(c.at);
    const std::string x = std::to_string(c.remote.x()), y = std::to_string(c.remote.y());
    EXPECT_EQ(conn->calls, (Calls{"button 0 down " + x + " " + y, "button 0 up " + x + " " + y}))
        << c.at.x() << "," << c.at.y();
  }
  conn->calls.clear();
  click({10, 300}, Qt::RightButton);
  click({10, 300}, Qt::MiddleButton);
  EXPECT_EQ(conn->calls, (Calls{"button 1 down 20 540", "button 1 up 20 540", "button 2 down 20 540",
                                "button 2 up 20 540"}));
}

// A 1920 × 1080 remote screen whose pixels get their colour from `colour(x, y)`.
template <class Colour>
std::shared_ptr<viewer::Screen> remotePattern(Colour colour) {
  auto remote = viewer::Screen::make(1920, 1080);
  capture::Image pattern = capture::Image::make(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const QColor c = colour(x, y);
      std::uint8_t* p = pattern.row(y) + x * 4;
      p[0] = std::uint8_t(c.red());
      p[1] = std::uint8_t(c.green());
      p[2] = std::uint8_t(c.blue());
      p[3] = 255;
    }
  remote->draw(pattern, capture::Rect{0, 0, 1920, 1080});
  return remote;
}

TEST_F(RemoteScreenTest, TheDrawnPixelIsThePixelAClickReaches) {
  // Every 4 × 4 block of remote pixels has its own colour; at an uneven scale, the colour
  // drawn under each probed widget pixel must be that of the block a click there is sent to.
  // The picture is filtered, so only pixels whose filter stays inside one block are probed.
  constexpr int kBlock = 4;
  auto blockColour = [](int x, int y) {
    const int bx = x / kBlock, by = y / kBlock;
    return QColor(bx & 255, by & 255, (bx >> 8) | ((by >> 8) << 4));
  };
  screen.resize(1000, 700);
  screen.updateFrame(remotePattern(blockColour));
  const QImage shot = screen.grab().toImage().convertToFormat(QImage::Format_RGB32);
  auto fit = screen.layoutParams();
  ASSERT_TRUE(fit);
  ASSERT_GT(fit->offsetY, 50.0f);  // bars above and below at this size
  EXPECT_EQ(shot.pixelColor(500, 5), QColor(0x1E, 0x23, 0x2B));

  // The remote point under a widget pixel's centre, and whether the two remote pixels either
  // side of it on each axis belong to one block.
  auto insideBlock = [](double v) {
    const double within = std::fmod(v, kBlock);
    return within >= 1.0 && within <= kBlock - 1.0;
  };
  int probed = 0;
  for (int py = int(fit->offsetY) + 2; py < int(fit->offsetY + 1080 * fit->scale) - 2; py += 7)
    for (int px = 2; px < 998; px += 13) {
      const QPointF centre(px + 0.5, py + 0.5);
      if (!insideBlock((centre.x() - fit->offsetX) / fit->scale) || !insideBlock((centre.y() - fit->offsetY) / fit->scale))
        continue;
      const QPoint r = fit->toRemote(centre);
      ++probed;
      ASSERT_EQ(shot.pixelColor(px, py), blockColour(r.x(), r.y()))
          << "widget " << px << "," << py << " remote " << r.x() << "," << r.y();
    }
  EXPECT_GT(probed, 1000);
}

TEST_F(RemoteScreenTest, AFittedPictureIsFilteredAndAOneToOnePictureIsNot) {
  // One-pixel black and white columns, as thin text strokes are: scaled down without a
  // filter they turn into solid black or white runs; filtered they become the greys between.
  screen.updateFrame(remotePattern([](int x, int) { return x % 2 ? QColor(Qt::white) : QColor(Qt::black); }));
  auto greysIn = [](const QImage& shot, QRect area) {
    int greys = 0, total = 0;
    for (int y = area.top(); y <= area.bottom(); y += 5)
      for (int x = area.left(); x <= area.right(); ++x, ++total)
        if (const int v = qRed(shot.pixel(x, y)); v > 40 && v < 215) ++greys;
    return double(greys) / total;
  };
  const QImage fitted = screen.grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(greysIn(fitted, QRect(100, 100, 700, 300)), 0.5);

  screen.setActualSize(true);
  screen.resize(screen.sizeHint());
  const QImage exact = screen.grab(QRect(0, 0, 800, 400)).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(greysIn(exact, QRect(0, 0, 800, 400)), 0.0);
  EXPECT_EQ(qRed(exact.pixel(10, 10)), 0);
  EXPECT_EQ(qRed(exact.pixel(11, 10)), 255);
}

TEST_F(RemoteScreenTest, NothingIsMappedBeforeTheRemoteSizeIsKnown) {
  screen.setRemoteSize(0, 0);
  click({100, 40});
  screen.setRemoteCursor(10, 10);
  EXPECT_FALSE(screen.cursorRect());
  wheel({0, 120});
  press(Qt::Key_Return, kReturn, "\r");
  EXPECT_EQ(conn->calls, (Calls{"wheel 0 1", "key Return down"}));
}

TEST_F(RemoteScreenTest, PointerMarkerIsCentredOnTheHostPointer) {
  screen.setRemoteCursor(200, 20);
  auto r = screen.cursorRect();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->center(), QPointF(100, 40));
  EXPECT_EQ(r->size(), QSizeF(8, 8));
}

TEST_F(RemoteScreenTest, WheelSendsAStepPerWholeNotch) {
  struct Case {
    const char* what;
    std::vector<QPoint> deltas;
    Calls sent;
  };
  const Case cases[] = {
      {"one notch up", {{0, 120}}, {"wheel 0 1"}},
      {"one notch down", {{0, -120}}, {"wheel 0 -1"}},
      {"a fast turn", {{0, 360}}, {"wheel 0 3"}},
      {"touchpad: ten small deltas are two notches", std::vector<QPoint>(10, QPoint(0, 24)), {"wheel 0 1", "wheel 0 1"}},
      {"turning back drops what had gathered", {{0, 60}, {0, -60}, {0, 90}}, {}},
      {"tilt to the left", {{120, 0}}, {"wheel -1 0"}},
      {"half a notch sends nothing", {{0, 60}}, {}},
  };
  for (const Case& c : cases) {
    remoteScreen fresh;
    fresh.setConnection(conn);
    conn->calls.clear();
    for (QPoint d : c.deltas) {
      QWheelEvent e(QPointF(1, 1), QPointF(1, 1), QPoint(), d, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&fresh, &e);
    }
    EXPECT_EQ(conn->calls, c.sent) << c.what;
  }
}

TEST_F(RemoteScreenTest, ShiftedCharactersTravelAsText) {
  press(Qt::Key_Shift, kLeftShift);
  press(Qt::Key_A, kA, "A", Qt::ShiftModifier);
  release(Qt::Key_A, kA, "A", Qt::ShiftModifier);
  release(Qt::Key_Shift, kLeftShift, {}, Qt::ShiftModifier);
  press(Qt::Key_Space, kSpace, " ");
  release(Qt::Key_Space, kSpace, " ");
  EXPECT_EQ(conn->calls, (Calls{"key LeftShift down", "text A", "key LeftShift up", "text  "}));
}

TEST_F(RemoteScreenTest, ChordsTravelAsKeysAndEveryKeyDownGetsItsKeyUp) {
  struct Case {
    const char* what;
    bool controlFirstUp;
    Calls sent;
  };
  const Case cases[] = {
      {"C released first", false, {"key LeftControl down", "key C down", "key C up", "key LeftControl up"}},
      // Released in the other order the C key must not stay down on the host.
      {"Control released first", true, {"key LeftControl down", "key C down", "key LeftControl up", "key C up"}},
  };
  for (const Case& c : cases) {
    conn->calls.clear();
    press(Qt::Key_Control, kLeftCtrl);
    press(Qt::Key_C, kC, "\x03", Qt::ControlModifier);
    if (c.controlFirstUp) {
      release(Qt::Key_Control, kLeftCtrl, {}, Qt::ControlModifier);
      release(Qt::Key_C, kC, "c");
    } else {
      release(Qt::Key_C, kC, "\x03", Qt::ControlModifier);
      release(Qt::Key_Control, kLeftCtrl, {}, Qt::ControlModifier);
    }
    EXPECT_EQ(conn->calls, c.sent) << c.what;
    EXPECT_TRUE(screen.keys().mods().empty()) << c.what;
  }
  conn->calls.clear();
  press(Qt::Key_Control, kRightCtrl);
  press(Qt::Key_Space, kSpace, " ", Qt::ControlModifier);
  release(Qt::Key_Space, kSpace, " ", Qt::ControlModifier);
  release(Qt::Key_Control, kRightCtrl);
  EXPECT_EQ(conn->calls, (Calls{"key RightControl down", "key Space down", "key Space up", "key RightControl up"}));
}

TEST_F(RemoteScreenTest, ChordsAreNamedByThePhysicalKeyOnAnyLayout) {
  // Russian layout: the C key types "с"; with Control it is still the chord Ctrl+C.
  press(Qt::Key_Control, kLeftCtrl);
  press(0x6d3 /* Cyrillic ES as Qt reports it */, kC, "\x03", Qt::ControlModifier);
  release(0x6d3, kC, "\x03", Qt::ControlModifier);
  release(Qt::Key_Control, kLeftCtrl, {}, Qt::ControlModifier);
  press(0x6d3, kC, QString::fromUtf8("с"));
  release(0x6d3, kC, QString::fromUtf8("с"));
  EXPECT_EQ(conn->calls, (Calls{"key LeftControl down", "key C down", "key C up", "key LeftControl up", "text с"}));
}

TEST_F(RemoteScreenTest, AltGrChoosesACharacterInsteadOfMakingAChord) {
  // German layout: AltGr+Q types "@".
  press(Qt::Key_AltGr, kAltGr);
  press(Qt::Key_At, kQ, "@", Qt::GroupSwitchModifier);
  release(Qt::Key_At, kQ, "@", Qt::GroupSwitchModifier);
  release(Qt::Key_AltGr, kAltGr);
  EXPECT_EQ(conn->calls, (Calls{"text @"}));
  // A left Alt is a modifier: Alt+Q is a chord.
  conn->calls.clear();
  press(Qt::Key_Alt, kLeftAlt);
  press(Qt::Key_Q, kQ, "q", Qt::AltModifier);
  EXPECT_EQ(conn->calls, (Calls{"key LeftAlt down", "key Q down"}));
}

TEST_F(RemoteScreenTest, InputMethodTextIsSentUnlessAChordIsHeld) {
  QInputMethodEvent composed(QString(), {});
  composed.setCommitString(QString::fromUtf8("é"));
  QApplication::sendEvent(&screen, &composed);
  press(Qt::Key_Super_L, kLeftSuper);
  QApplication::sendEvent(&screen, &composed);
  EXPECT_EQ(conn->calls, (Calls{"text é", "key LeftSuper down"}));
}

TEST_F(RemoteScreenTest, LosingTheFocusReleasesEveryHeldKey) {
  press(Qt::Key_Control, kLeftCtrl);
  press(Qt::Key_Shift, kLeftShift, {}, Qt::ControlModifier);
  press(Qt::Key_C, kC, "\x03", Qt::ControlModifier | Qt::ShiftModifier);
  // X11 auto-repeat: a release and press pair while the key stays down.
  release(Qt::Key_C, kC, "\x03", Qt::ControlModifier | Qt::ShiftModifier, true);
  press(Qt::Key_C, kC, "\x03", Qt::ControlModifier | Qt::ShiftModifier, true);
  conn->calls.clear();
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(&screen, &out);
  // The key first, then the modifiers, as fingers leave a chord.
  ASSERT_EQ(conn->calls.size(), 3u);
  EXPECT_EQ(conn->calls[0], "key C up");
  std::sort(conn->calls.begin() + 1, conn->calls.end());
  EXPECT_EQ(conn->calls, (Calls{"key C up", "key LeftControl up", "key LeftShift up"}));
  // Nothing is released twice when the keys come up later.
  conn->calls.clear();
  release(Qt::Key_C, kC);
  release(Qt::Key_Control, kLeftCtrl);
  EXPECT_TRUE(conn->calls.empty());
  EXPECT_FALSE(screen.keys().nonShiftModActive());
}

TEST_F(RemoteScreenTest, TabReachesTheHostInsteadOfMovingTheFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* other = new QLineEdit;
  auto* inWindow = new remoteScreen;
  layout->addWidget(inWindow);
  layout->addWidget(other);
  inWindow->setConnection(conn);
  window.show();
  QApplication::setActiveWindow(&window);
  inWindow->setFocus();
  ASSERT_TRUE(inWindow->hasFocus());
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, kTab, 0, 0, "\t");
  QApplication::sendEvent(inWindow, &tab);
  EXPECT_TRUE(inWindow->hasFocus());
  EXPECT_EQ(conn->calls, (Calls{"key Tab down"}));
}

TEST_F(RemoteScreenTest, NoInputWithoutAConnection) {
  screen.setConnection(nullptr);
  click({100, 40});
  wheel({0, 120});
  press(Qt::Key_Control, kLeftCtrl);
  press(Qt::Key_A, kA, "a");
  EXPECT_TRUE(conn->calls.empty());
}

}  // namespace
}  // namespace velmo::ui
