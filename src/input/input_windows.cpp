// The Windows injector wired to user32, the pointer position and the secure attention
// sequence. The functions come from user32.dll and sas.dll in the system directory, looked up
// on first use.

#include <windows.h>

#include <memory>
#include <span>
#include <string>

#include "input/injector.hpp"
#include "input/win_injector.hpp"
#include "platform/system_library.hpp"

namespace velmo::input {
namespace {

static_assert(sizeof(INPUT) == sizeof(winInput), "the record layout is that of 64-bit Windows");

using GetSystemMetricsFn = int(WINAPI*)(int);
using SendInputFn = UINT(WINAPI*)(UINT, INPUT*, int);
using GetCursorPosFn = BOOL(WINAPI*)(POINT*);
using SendSASFn = void(WINAPI*)(BOOL);

struct User32 {
  GetSystemMetricsFn getSystemMetrics =
      reinterpret_cast<GetSystemMetricsFn>(platform::systemFunction(L"user32.dll", "GetSystemMetrics"));
  SendInputFn sendInput = reinterpret_cast<SendInputFn>(platform::systemFunction(L"user32.dll", "SendInput"));
  GetCursorPosFn getCursorPos =
      reinterpret_cast<GetCursorPosFn>(platform::systemFunction(L"user32.dll", "GetCursorPos"));
};

const User32& user32() {
  static const User32 functions;
  return functions;
}

int metric(int index) {
  auto fn = user32().getSystemMetrics;
  return fn ? fn(index) : 0;
}

// Failures (input blocked by a more privileged desktop, say) are not reported by the system
// in a useful way, so the result is not looked at.
void send(std::span<const winInput> records) {
  auto fn = user32().sendInput;
  if (!fn || records.empty()) return;
  fn(static_cast<UINT>(records.size()), reinterpret_cast<INPUT*>(const_cast<winInput*>(records.data())),
     static_cast<int>(sizeof(winInput)));
}

}  // namespace

std::unique_ptr<Injector> New() { return std::make_unique<winInjector>(&metric, &send); }

std::optional<Point> CursorPos() {
  auto fn = user32().getCursorPos;
  POINT p{};
  if (!fn || !fn(&p)) return std::nullopt;
  return Point{p.x, p.y};
}

std::string SendSAS() {
  static const auto fn = reinterpret_cast<SendSASFn>(platform::systemFunction(L"sas.dll", "SendSAS"));
  if (!fn) return "input: SendSAS is not available in sas.dll";
  fn(TRUE);  // as the user; the outcome is not reported
  return {};
}

}  // namespace velmo::input
