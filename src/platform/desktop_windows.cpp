/*
 * Rebind opens the current input desktop and compares its name with the bound one. When the name
 * differs, it moves the calling thread there and remembers the thread's first desktop so that
 * Close can return to it before closing the handle. IsElevated reads the elevation flag of the
 * process token.
 */
#include <windows.h>

#include <string>

#include "platform/desktop.hpp"

namespace velmo::platform {
namespace {

constexpr ACCESS_MASK kAllDesktopRights = 0x1FF;

// The first call only measures; n counts the terminating null, so n <= 1 means an empty text or a
// failed conversion, and the final resize drops that null.
std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// sizeof(name) is in bytes, as the call expects; forcing the last character to null bounds the
// text even when the name fills the buffer.
std::string desktopName(HDESK desk) {
  wchar_t name[256] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desk, UOI_NAME, name, sizeof(name), &needed)) return {};
  name[255] = L'\0';
  return utf8(name);
}

}  // namespace

Binding DesktopBinder::Rebind() {
  HDESK desk = OpenInputDesktop(0, FALSE, kAllDesktopRights);
  if (desk == nullptr) return {name_, false};
  std::string name = desktopName(desk);
  if (handle_ != nullptr && name == name_) {
    CloseDesktop(desk);
    return {name_, false};
  }
  // The thread's own desktop comes from the system and is never closed by us.
  if (original_ == nullptr) original_ = GetThreadDesktop(GetCurrentThreadId());
  // On failure the new handle is closed and the old binding stays in place, so the thread is never
  // left without a desktop.
  if (!SetThreadDesktop(desk)) {
    CloseDesktop(desk);
    return {name_, false};
  }
  if (handle_ != nullptr) CloseDesktop(static_cast<HDESK>(handle_));
  handle_ = desk;
  name_ = std::move(name);
  return {name_, true};
}

void DesktopBinder::Close() {
  if (handle_ == nullptr) return;
  // A desktop that a thread is attached to cannot be closed: move off it first.
  if (original_ != nullptr) SetThreadDesktop(static_cast<HDESK>(original_));
  CloseDesktop(static_cast<HDESK>(handle_));
  handle_ = nullptr;
}

bool IsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
                  elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

}  // namespace velmo::platform
