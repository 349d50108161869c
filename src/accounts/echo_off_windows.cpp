/*
 * On a console, clears ENABLE_ECHO_INPUT and keeps the previous mode. The destructor restores that
 * mode only if clearing succeeded. Descriptors that are not consoles are left alone.
 */
#include "accounts/echo_off.hpp"

#include <io.h>
#include <windows.h>

namespace velmo::accounts {

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (!::_isatty(fd)) return;
  HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return;
  saved_ = mode;
  active_ = ::SetConsoleMode(console, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  ::SetConsoleMode(console, static_cast<DWORD>(saved_));
}

}  // namespace velmo::accounts
