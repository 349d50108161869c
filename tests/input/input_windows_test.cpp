// The SendInput injector against the real system: the records it builds reach a window of the
// test as the messages a user's keyboard and mouse would produce.
#include <windows.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <string>

#include "input/injector.hpp"
#include "support/test_window_windows.hpp"

namespace velmo::input {
namespace {

using test::Message;
using test::TestWindow;

class SendInputInjector : public ::testing::Test {
 protected:
  // One window for the suite: making a window under Wine takes a couple of seconds.
  static void SetUpTestSuite() { window = new TestWindow(RECT{200, 150, 600, 450}); }
  static void TearDownTestSuite() { delete window; }

  void SetUp() override {
    ASSERT_NE(window_.handle(), nullptr);
    // The pointer over the window, so that buttons and wheels go to it.
    injector_->MouseMove(300, 250);
    window_.pumpUntil([] {
      auto pos = CursorPos();
      return pos && pos->x == 300 && pos->y == 250;
    });
    window_.messages().clear();
  }

  std::size_t count(UINT msg) const { return window_.received(msg).size(); }
  bool waitFor(UINT msg, std::size_t n) {
    return window_.pumpUntil([&] { return count(msg) >= n; });
  }

  static inline TestWindow* window = nullptr;
  TestWindow& window_ = *window;
  std::unique_ptr<Injector> injector_ = New();
};

TEST_F(SendInputInjector, MovesThePointerInVirtualDesktopPixels) {
  for (auto [x, y] : {std::pair{300, 250}, std::pair{599, 449}, std::pair{0, 0}, std::pair{1919, 1079}}) {
    injector_->MouseMove(x, y);
    window_.pump(std::chrono::milliseconds(50));
    auto pos = CursorPos();
    ASSERT_TRUE(pos);
    EXPECT_NEAR(pos->x, x, 1) << x << "," << y;
    EXPECT_NEAR(pos->y, y, 1) << x << "," << y;
  }
  window_.messages().clear();
  injector_->MouseMove(350, 300);
  ASSERT_TRUE(waitFor(WM_MOUSEMOVE, 1));
  LPARAM at = window_.received(WM_MOUSEMOVE).back().lParam;
  EXPECT_NEAR(GET_X_LPARAM(at), 150, 1);
  EXPECT_NEAR(GET_Y_LPARAM(at), 150, 1);
}

TEST_F(SendInputInjector, ButtonsArePressedAndReleasedOnce) {
  struct Case {
    int button;
    UINT down, up;
  };
  for (Case c : {Case{0, WM_LBUTTONDOWN, WM_LBUTTONUP}, Case{1, WM_RBUTTONDOWN, WM_RBUTTONUP},
                 Case{2, WM_MBUTTONDOWN, WM_MBUTTONUP}}) {
    injector_->MouseButton(c.button, true);
    injector_->MouseButton(c.button, false);
    EXPECT_TRUE(waitFor(c.up, 1)) << "button " << c.button;
    EXPECT_EQ(count(c.down), 1u) << "button " << c.button;
    EXPECT_EQ(count(c.up), 1u) << "button " << c.button;
  }
  injector_->MouseButton(3, true);  // no such button: nothing
  window_.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(count(WM_XBUTTONDOWN), 0u);
}

TEST_F(SendInputInjector, BothWheelsTurnByWholeNotches) {
  injector_->Wheel(0, 2);
  injector_->Wheel(-1, 0);
  injector_->Wheel(1, -1);
  ASSERT_TRUE(waitFor(WM_MOUSEWHEEL, 2));
  ASSERT_TRUE(waitFor(WM_MOUSEHWHEEL, 2));
  auto vertical = window_.received(WM_MOUSEWHEEL);
  auto horizontal = window_.received(WM_MOUSEHWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(vertical[0].wParam), 240);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(vertical[1].wParam), -120);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(horizontal[0].wParam), -120);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(horizontal[1].wParam), 120);
}

TEST_F(SendInputInjector, KeysArriveWithTheirVirtualKeyAndExtendedFlag) {
  struct Case {
    const char* name;
    WPARAM vk;
    bool extended;
  };
  for (Case c : {Case{"F5", VK_F5, false}, Case{"Right", VK_RIGHT, true}, Case{"q", 'Q', false},
                 Case{"KP_Divide", VK_DIVIDE, true}}) {
    window_.messages().clear();
    injector_->Key(c.name, true);
    injector_->Key(c.name, false);
    ASSERT_TRUE(waitFor(WM_KEYUP, 1)) << c.name;
    auto down = window_.received(WM_KEYDOWN);
    ASSERT_EQ(down.size(), 1u) << c.name;
    EXPECT_EQ(down[0].wParam, c.vk) << c.name;
    EXPECT_EQ((down[0].lParam >> 24 & 1) != 0, c.extended) << c.name;
    EXPECT_EQ(window_.received(WM_KEYUP)[0].wParam, c.vk) << c.name;
  }
  injector_->Key("NoSuchKey", true);
  window_.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(count(WM_KEYDOWN), 1u);
}

TEST_F(SendInputInjector, TextArrivesAsUnicodeCharacters) {
  injector_->Text("Aж€😀");
  const std::wstring expected = L"Aж€😀";  // the emoji as two UTF-16 units
  ASSERT_TRUE(waitFor(WM_CHAR, expected.size()));
  std::wstring typed;
  for (const Message& m : window_.received(WM_CHAR)) typed += static_cast<wchar_t>(m.wParam);
  EXPECT_EQ(typed, expected);
}

TEST_F(SendInputInjector, ReleaseAllLetsGoOfHeldKeysAndButtons) {
  injector_->Key("LeftShift", true);
  injector_->MouseButton(0, true);
  ASSERT_TRUE(waitFor(WM_LBUTTONDOWN, 1));
  injector_->ReleaseAll();
  EXPECT_TRUE(waitFor(WM_LBUTTONUP, 1));
  EXPECT_TRUE(waitFor(WM_KEYUP, 1));
  EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT) & 0x8000, 0);
  injector_->ReleaseAll();  // nothing held: nothing sent
  window_.pump(std::chrono::milliseconds(100));
  EXPECT_EQ(count(WM_LBUTTONUP), 1u);
}

}  // namespace
}  // namespace velmo::input
