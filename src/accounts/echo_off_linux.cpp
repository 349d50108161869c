#include "accounts/echo_off.hpp"

#include <termios.h>
#include <unistd.h>

namespace velmo::accounts {

EchoOff::EchoOff(int fd) : fd_(fd) {
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
  saved_ = t.c_lflag;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  t.c_lflag |= ECHONL;  // the line end still shows, so the next output starts on a line of its own
  active_ = ::tcsetattr(fd, TCSANOW, &t) == 0;
}

EchoOff::~EchoOff() {
  termios t{};
  if (!active_ || ::tcgetattr(fd_, &t) != 0) return;
  t.c_lflag = static_cast<tcflag_t>(saved_);
  ::tcsetattr(fd_, TCSANOW, &t);
}

}  // namespace velmo::accounts
