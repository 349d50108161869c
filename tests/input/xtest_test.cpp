// The X11 injector against a private X server, checked by an ordinary X client window that
// has the keyboard focus: what the injector does must arrive there as real events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "input/injector.hpp"
// X11 last: its macros (None, Status, Bool) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/xvfb.hpp"

namespace velmo::input {
namespace {

class XTestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::Xvfb(800, 600);
    if (server_->ok()) setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->ok()) GTEST_SKIP() << server_->error();
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    x_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(x_, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask;
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    // Keep the client's keyboard map current the way toolkits do: on every map change notice.
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(x_, &opcode, &xkbEvent_, &error, &major, &minor));
    XkbSelectEvents(x_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XMapWindow(x_, window_);
    ASSERT_TRUE(next(MapNotify));
    XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
    XSync(x_, False);
    im_ = XOpenIM(x_, nullptr, nullptr, nullptr);
    ASSERT_NE(im_, nullptr);
    ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_, nullptr);
    ASSERT_NE(ic_, nullptr);
    injector_ = New();
  }

  void TearDown() override {
    injector_.reset();
    if (ic_) XDestroyIC(ic_);
    if (im_) XCloseIM(im_);
    if (x_) XCloseDisplay(x_);
  }

  // The next event of that type, skipping others (keyboard-mapping notices among them); none
  // within two seconds is a failure of the caller's expectation.
  std::optional<XEvent> next(int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(x_) > 0) {
        XEvent ev;
        XNextEvent(x_, &ev);
        refreshKeymap(ev);
        if (ev.type == type) return ev;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Text the window receives, as an application reads it, until `count` key presses arrived.
  std::string typed(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      auto ev = next(KeyPress);
      if (!ev) break;
      char buffer[32];
      KeySym sym = 0;
      Status status = 0;
      int n = Xutf8LookupString(ic_, &ev->xkey, buffer, sizeof(buffer), &sym, &status);
      out.append(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }
    return out;
  }

  void refreshKeymap(XEvent& ev) {
    if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    if (ev.type == xkbEvent_ && reinterpret_cast<XkbAnyEvent&>(ev).xkb_type == XkbMapNotify)
      XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&ev));
  }

  // Drops every event received so far.
  void drain() {
    XSync(x_, False);
    while (XPending(x_) > 0) {
      XEvent ev;
      XNextEvent(x_, &ev);
      refreshKeymap(ev);
    }
  }

  static test::Xvfb* server_;
  ::Display* x_ = nullptr;
  Window window_ = 0;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
  int xkbEvent_ = 0;
  std::unique_ptr<Injector> injector_;
};

test::Xvfb* XTestTest::server_ = nullptr;

TEST_F(XTestTest, MovesThePointerToAbsolutePositions) {
  for (Point p : {Point{300, 200}, Point{0, 0}, Point{799, 599}}) {
    injector_->MouseMove(p.x, p.y);
    auto ev = next(MotionNotify);
    ASSERT_TRUE(ev) << p.x << "," << p.y;
    EXPECT_EQ(ev->xmotion.x_root, p.x);
    EXPECT_EQ(ev->xmotion.y_root, p.y);
    EXPECT_EQ(CursorPos(), p);
  }
}

TEST_F(XTestTest, ClicksEveryButtonWhereThePointerIs) {
  injector_->MouseMove(50, 60);
  struct Case {
    int button;
    unsigned xButton;
  } cases[] = {{0, Button1}, {1, Button3}, {2, Button2}};
  for (const Case& c : cases) {
    injector_->MouseButton(c.button, true);
    auto press = next(ButtonPress);
    ASSERT_TRUE(press) << c.button;
    EXPECT_EQ(press->xbutton.button, c.xButton);
    EXPECT_EQ(press->xbutton.x, 50);
    EXPECT_EQ(press->xbutton.y, 60);
    injector_->MouseButton(c.button, false);
    auto release = next(ButtonRelease);
    ASSERT_TRUE(release) << c.button;
    EXPECT_EQ(release->xbutton.button, c.xButton);
  }
}

TEST_F(XTestTest, WheelStepsVerticalFirst) {
  injector_->Wheel(2, -1);  // one notch toward the user, two to the right
  injector_->Wheel(-1, 3);
  std::vector<unsigned> buttons;
  for (int i = 0; i < 7; ++i) {
    auto ev = next(ButtonPress);
    ASSERT_TRUE(ev);
    buttons.push_back(ev->xbutton.button);
  }
  EXPECT_EQ(buttons, (std::vector<unsigned>{5, 7, 7, 4, 4, 4, 6}));
}

TEST_F(XTestTest, NamedKeysArriveAsTheirKeysyms) {
  struct Case {
    const char* name;
    KeySym sym;
  } cases[] = {{"Escape", XK_Escape}, {"KP_Enter", XK_KP_Enter}, {"F5", XK_F5},          {"[", XK_bracketleft},
               {"A", XK_a},           {"7", XK_7},             {"LeftControl", XK_Control_L}, {"PageDown", XK_Next}};
  for (const Case& c : cases) {
    injector_->Key(c.name, true);
    injector_->Key(c.name, false);
    auto press = next(KeyPress);
    ASSERT_TRUE(press) << c.name;
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), c.sym) << c.name;
    auto release = next(KeyRelease);
    ASSERT_TRUE(release) << c.name;
    EXPECT_EQ(release->xkey.keycode, press->xkey.keycode) << c.name;
  }
}

TEST_F(XTestTest, TypesAsciiAndCyrillicText) {
  const std::string ascii = "Hello, World! 0~|";
  injector_->Text(ascii);
  EXPECT_EQ(typed(static_cast<int>(ascii.size())), ascii);

  const std::string cyrillic = "Привет, мир! Ёжик";  // 17 characters
  injector_->Text(cyrillic);
  EXPECT_EQ(typed(17), cyrillic);

  // More distinct characters than the server has spare keycodes, typed while the window reads
  // them, as a real application would.
  const std::string alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  std::thread typist([&] { injector_->Text(alphabet); });
  EXPECT_EQ(typed(33), alphabet);
  typist.join();
}

TEST_F(XTestTest, ReleaseAllLetsGoOfHeldKeysAndButtons) {
  injector_->MouseMove(10, 10);
  injector_->Key("LeftShift", true);
  injector_->Key("b", true);
  injector_->MouseButton(0, true);
  ASSERT_TRUE(next(ButtonPress));
  drain();

  injector_->ReleaseAll();
  std::vector<KeySym> keys;
  std::vector<unsigned> buttons;
  for (int i = 0; i < 3; ++i) {
    auto ev = next(i < 2 ? KeyRelease : ButtonRelease);  // keys are let go of first
    ASSERT_TRUE(ev) << i;
    if (ev->type == KeyRelease)
      keys.push_back(XLookupKeysym(&ev->xkey, 0));
    else
      buttons.push_back(ev->xbutton.button);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<KeySym>{XK_b, XK_Shift_L}));
  EXPECT_EQ(buttons, (std::vector<unsigned>{Button1}));

  // The server agrees: no key down, no button down.
  char down[32];
  XQueryKeymap(x_, down);
  for (char k : down) EXPECT_EQ(k, 0);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(x_, window_, &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(mask & (Button1Mask | ShiftMask), 0u);
}

}  // namespace
}  // namespace velmo::input
