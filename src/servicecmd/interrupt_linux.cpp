// A signal handler may do almost nothing safely, so it only writes a byte into a pipe; a
// thread of the watch's own reads it and makes the call.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "servicecmd/interrupt.hpp"

namespace velmo::servicecmd {
namespace {

constexpr char kInterrupted = 'i';
constexpr char kQuit = 'q';
constexpr int kSignals[] = {SIGINT, SIGTERM};

// The pipe's write end for the handler; -1 while no watch is active.
std::atomic<int> wakeFd{-1};

extern "C" void onSignal(int) {
  int saved = errno;
  char byte = kInterrupted;
  (void)!::write(wakeFd.load(), &byte, 1);
  errno = saved;
}

}  // namespace

struct InterruptWatch::State {
  int readFd = -1;
  int writeFd = -1;
  struct sigaction previous[2] = {};
  std::thread reader;
};

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : state_(std::make_unique<State>()) {
  int fds[2];
  // Without the pipe the interrupts keep their default effect: they end the process.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  state_->readFd = fds[0];
  state_->writeFd = fds[1];
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a handler must never block
  wakeFd.store(fds[1]);

  state_->reader = std::thread([fd = fds[0], onInterrupt = std::move(onInterrupt)] {
    char byte = 0;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1 && byte == kInterrupted) onInterrupt();
  });

  struct sigaction action = {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &state_->previous[i]);
}

InterruptWatch::~InterruptWatch() {
  if (state_->readFd < 0) return;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  char byte = kQuit;  // wakes the reader if no interrupt came
  (void)!::write(state_->writeFd, &byte, 1);
  state_->reader.join();
  wakeFd.store(-1);
  ::close(state_->readFd);
  ::close(state_->writeFd);
}

}  // namespace velmo::servicecmd
