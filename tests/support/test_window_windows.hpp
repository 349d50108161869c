#pragma once
// A top-level window of the test on the real desktop: it records the messages it receives and
// paints itself with the test's own drawing. For the tests of input and screen capture.

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace velmo::test {

struct Message {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class TestWindow {
 public:
  using Paint = std::function<void(HDC dc, const RECT& client)>;

  // A borderless, topmost window with its client area at the given screen rectangle.
  TestWindow(RECT area, Paint paint = {}) : paint_(std::move(paint)) {
    static const ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &TestWindow::proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = L"VelmoTestWindow";
      return RegisterClassW(&wc);
    }();
    window_ = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(cls), L"velmo test", WS_POPUP | WS_VISIBLE, area.left,
                              area.top, area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    SetForegroundWindow(window_);
    SetFocus(window_);
    UpdateWindow(window_);
    pump(std::chrono::milliseconds(200));
  }
  ~TestWindow() { DestroyWindow(window_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return window_; }

  // Paints the window anew with other drawing, and lets the system show it.
  void repaint(Paint paint) {
    paint_ = std::move(paint);
    InvalidateRect(window_, nullptr, TRUE);
    UpdateWindow(window_);
    pump(std::chrono::milliseconds(50));
  }
  std::vector<Message>& messages() { return messages_; }

  // Dispatches this thread's messages (keys translated into characters) for a while.
  void pump(std::chrono::milliseconds duration) {
    pumpUntil([] { return false; }, duration);
  }

  // Dispatches messages until done() holds or the time is up; returns done().
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return done();
  }

  // The recorded messages of one kind.
  std::vector<Message> received(UINT msg) const {
    std::vector<Message> found;
    for (const Message& m : messages_)
      if (m.msg == msg) found.push_back(m);
    return found;
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, msg, wParam, lParam);
    self->messages_.push_back({msg, wParam, lParam});
    if (msg == WM_PAINT && self->paint_) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client;
      GetClientRect(window, &client);
      self->paint_(dc, client);
      EndPaint(window, &ps);
      return 0;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
  }

  Paint paint_;
  HWND window_ = nullptr;
  std::vector<Message> messages_;
};

}  // namespace velmo::test
