// The remote window against a real host: the host captures and injects on one private X
// display, the window runs as a real X window on another. What the host's display shows
// must appear in the window; a click and a typed line in the window must reach the host's
// display; a file sent from the window must land in the host's downloads folder.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/temp_home.hpp"
#include "e2e/session_fixture.hpp"
#include "support/xvfb.hpp"
#include "ui/remote_control.hpp"
#include "ui/remote_screen.hpp"
#include "ui/remote_window.hpp"
#include "ui/send_flow.hpp"
#include "ui/dialogs.hpp"
#include "support/recorded_dialogs.hpp"

// After every other header: Xlib's macros (Status, None, Bool) clash with ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
constexpr int kXKeyPress = KeyPress;
constexpr int kXButtonPress = ButtonPress;
#undef KeyPress
#undef KeyRelease
#undef Status

namespace velmo::test {
namespace {

// A window on the host's display that fills it with one colour and records the buttons and
// keys it receives.
class HostDisplay {
 public:
  HostDisplay(const std::string& name, int w, int h) {
    dpy_ = XOpenDisplay(name.c_str());
    if (!dpy_) return;
    XSetWindowAttributes a{};
    a.background_pixel = 0x3060C0;  // RGB
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | KeyPressMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy_, &opcode, &xkbEvent_, &error, &major, &minor))
      XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~HostDisplay() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Waits for events until `enough` says so or the time is up.
  template <class Enough>
  bool collect(Enough enough) {
    for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // The host types characters through keycodes it maps for the moment; like any X
        // application, the window takes up each new keyboard map before it reads later keys.
        if (e.type == xkbEvent_ && reinterpret_cast<XkbAnyEvent&>(e).xkb_type == XkbMapNotify)
          XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&e));
        if (e.type == kXButtonPress) clicks.push_back({e.xbutton.button, e.xbutton.x, e.xbutton.y});
        if (e.type == kXKeyPress) {
          char buf[8];
          KeySym sym;
          int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
          if (sym == XK_Return) typed += '\n';
          else typed.append(buf, n);
        }
      }
      if (enough()) return true;
      QTest::qWait(20);
    }
    return false;
  }

  struct Click {
    unsigned button;
    int x, y;
  };
  std::vector<Click> clicks;
  std::string typed;

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
  int xkbEvent_ = -1;  // the XKB extension's event type
};

class RemoteSession : public TempHome {
 protected:
  static void SetUpTestSuite() { rtc::ConfigureFactory({.LoopbackOnly = true}); }
};

TEST_F(RemoteSession, TheWindowShowsAndDrivesTheHostsDisplay) {
  Xvfb hostX(640, 480), viewerX(1024, 768);
  if (!hostX.ok() || !viewerX.ok()) GTEST_SKIP() << hostX.error() << viewerX.error();
  // The host captures and injects on DISPLAY; the window goes to the other display.
  ::setenv("DISPLAY", hostX.display().c_str(), 1);
  const std::filesystem::path downloads = root() / "downloads";
  std::filesystem::create_directories(downloads);
  ::setenv("VELMO_DOWNLOAD_DIR", downloads.c_str(), 1);
  std::string viewerDisplay = viewerX.display();
  int argc = 5;
  char a0[] = "ui-viewer-x11", a1[] = "-platform", a2[] = "xcb", a3[] = "-display";
  char* argv[] = {a0, a1, a2, a3, viewerDisplay.data(), nullptr};
  QApplication app(argc, argv);
  RecordedDialogs shown;

  HostDisplay host(hostX.display(), 640, 480);
  ASSERT_TRUE(host.ok());

  Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  HostEvents hostEv;
  host::Engine engine;
  engine.SignalURL = server.url();
  engine.Name = "host-pc";
  engine.RedialDelay = 200ms;
  hostEv.wire(engine);
  auto received = std::make_shared<util::Chan<std::string>>(4);
  engine.OnFileReceived = [received](const std::string&, const std::string& path, const util::Status& r) {
    received->trySend(r ? path : "error: " + r.error().message);
  };
  std::jthread runner([&](std::stop_token stop) { engine.Run(stop); });
  auto id = hostEv.ids.recvFor(patience);
  ASSERT_TRUE(id);

  // The remote window connects as openViewer makes it do; the test keeps the connection too.
  auto* win = new ui::remoteWindow(QStringLiteral("host"), ui::targetComputer);
  QPointer<ui::remoteWindow> guard(win);
  std::shared_ptr<viewer::Conn> conn;
  win->startConnect(
      [&](std::stop_token stop, viewer::Events ev) -> util::Result<std::shared_ptr<ui::RemoteControl>> {
        auto c = viewer::Connect(stop, server.url(), *id.value, "viewer-pc", "", ev, {.ICEServers = loopbackICE()});
        if (!c) return std::unexpected(c.error());
        conn = *c;
        return ui::controlOver(*c);
      },
      nullptr, nullptr);
  auto req = hostEv.consents.recvFor(patience);
  ASSERT_TRUE(req);
  req.value->Respond(true, {.View = true, .Control = true, .Files = true});

  // The host's blue display appears in the window, sized 640 × 480 (+ the bar).
  ui::remoteScreen* screen = win->screen();
  QColor centre;
  for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;
       QTest::qWait(50)) {
    if (!win->isVisible() || !screen->layoutParams()) continue;
    const QImage shot = screen->grab().toImage();
    // Away from the centre, where the marker of the host's pointer sits.
    centre = shot.pixelColor(shot.width() / 4, shot.height() / 4);
    if (std::abs(centre.red() - 0x30) < 12 && std::abs(centre.green() - 0x60) < 12 && std::abs(centre.blue() - 0xC0) < 12)
      break;
  }
  ASSERT_TRUE(win->isVisible());
  EXPECT_NEAR(centre.red(), 0x30, 12);
  EXPECT_NEAR(centre.green(), 0x60, 12);
  EXPECT_NEAR(centre.blue(), 0xC0, 12);
  EXPECT_EQ(win->size(), QSize(640, 480 + 44));

  // A click at remote pixel (320, 200).
  auto fit = screen->layoutParams();
  ASSERT_TRUE(fit);
  const QPointF at = fit->toWidget(320, 200) + QPointF(fit->scale / 2, fit->scale / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, screen->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(screen, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, screen->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(screen, &release);
  ASSERT_TRUE(host.collect([&] { return !host.clicks.empty(); })) << "no click reached the host";
  EXPECT_EQ(host.clicks[0].button, 1u);
  EXPECT_EQ(host.clicks[0].x, 320);
  EXPECT_EQ(host.clicks[0].y, 200);

  // A typed line: characters as a keyboard delivers them (X11 key codes), then Return.
  const std::pair<char, quint32> keys[] = {{'h', 43}, {'i', 31}, {' ', 65}, {'4', 13}, {'2', 11}};
  for (auto [c, code] : keys) {
    const QString text(QChar::fromLatin1(c));
    const int qtKey = c == ' ' ? Qt::Key_Space : QChar::toUpper(c);
    QKeyEvent down(QEvent::KeyPress, qtKey, Qt::NoModifier, code, 0, 0, text);
    QApplication::sendEvent(screen, &down);
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, code, 0, 0, text);
    QApplication::sendEvent(screen, &up);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0, 0, "\r");
  QApplication::sendEvent(screen, &enter);
  QKeyEvent enterUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, 36, 0, 0, "\r");
  QApplication::sendEvent(screen, &enterUp);
  EXPECT_TRUE(host.collect([&] { return host.typed.find('\n') != std::string::npos; })) << host.typed;
  EXPECT_EQ(host.typed, "hi 42\n");

  // A file sent from the window lands in the host's downloads folder.
  const std::filesystem::path file = root() / "report.txt";
  std::ofstream(file) << std::string(100000, 'x') << "end";
  ASSERT_TRUE(conn);
  ui::sendFiles(win, [conn](std::filesystem::path p, filexfer::SendProgress pr, filexfer::SendDone d, std::stop_token c) {
    conn->SendFile(std::move(p), std::move(pr), std::move(d), std::move(c));
  }, {file.string()}, false);
  std::optional<std::string> landed;
  for (auto deadline = std::chrono::steady_clock::now() + patience; !landed && std::chrono::steady_clock::now() < deadline;
       QTest::qWait(20)) {
    if (auto r = received->tryRecv()) landed = *r;
  }
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, (downloads / "report.txt").string());
  std::ifstream got(downloads / "report.txt");
  std::stringstream content;
  content << got.rdbuf();
  EXPECT_EQ(content.str().size(), 100003u);
  for (int i = 0; i < 50 && shown.shown.empty(); ++i) QTest::qWait(20);
  ASSERT_FALSE(shown.shown.empty());
  EXPECT_EQ(shown.shown.back().text, QString::fromUtf8("Файл отправлен."));

  win->close();
  for (int i = 0; i < 50 && !guard.isNull(); ++i) QTest::qWait(20);
  EXPECT_TRUE(guard.isNull());
  conn.reset();
  runner.request_stop();
}

}  // namespace
}  // namespace velmo::test
