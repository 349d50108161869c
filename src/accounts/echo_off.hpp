#pragma once
// Keeps what is typed at a terminal from showing while a password is read; on anything
// that is not a terminal (a pipe, a file) it does nothing. The echo comes back when the
// object goes.

namespace velmo::accounts {

class EchoOff {
 public:
  // fd: the descriptor the password is read from (0 for the standard input).
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Whether the echo was turned off (the descriptor is a terminal).
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  unsigned long saved_ = 0;  // the terminal's local flags or the console's mode before
};

}  // namespace velmo::accounts
