/*
 * Runs a private Xvfb server for as long as the object lives and reports whether it came up. The
 * constructor tries display numbers from a start point based on the process ID, skipping any whose
 * socket or lock file exists, and calls start on each until one succeeds. start forks and execs
 * Xvfb, then polls every 50 ms by opening a client connection. Success sets pid_ and display_,
 * which ok() and the destructor rely on; each failure sets error_. The object owns the child
 * process, so copying is deleted and the destructor sends SIGTERM and reaps the child.
 */
#pragma once
// A private X server for tests that need a real display: starts Xvfb on a free display
// number, waits until it accepts connections, and stops it when the test ends.
//
//   velmo::test::Xvfb x(1920, 1080);
//   if (!x.ok()) GTEST_SKIP() << x.error();
//   setenv("DISPLAY", x.display().c_str(), 1);

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace velmo::test {

class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 800, int depth = 24) {
    // The start depends on the PID so parallel test processes try different numbers first; pid
    // 1234 starts at 90 + 34 = 124 and tries up to 999.
    for (int n = 90 + static_cast<int>(::getpid() % 400); n < 1000; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      if (start(n, width, height, depth)) return;
    }
    // start sets error_ on every failure, so the error is empty only if every number was skipped;
    // otherwise the last start failure is kept.
    if (error_.empty()) error_ = "no free X display number";
  }

  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

 private:
  bool start(int number, int width, int height, int depth) {
    std::string name = ":" + std::to_string(number);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    pid_t pid = ::fork();
    if (pid < 0) {
      error_ = "fork failed";
      return false;
    }
    // In the child, execlp returns only on failure, and _exit(127) ends the child without running
    // the parent's destructors or atexit handlers.
    if (pid == 0) {
      ::execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "+extension", "RANDR", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {  // up to 5 s
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // A child that has already exited is reaped here and means Xvfb could not run at all;
      // WNOHANG keeps this check from blocking while the server is alive.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        error_ = "Xvfb exited at start (is the xvfb package installed?)";
        return false;
      }
      // A successful client connection is the readiness signal, and the probe connection is closed
      // at once.
      if (Display* d = XOpenDisplay(name.c_str())) {
        XCloseDisplay(d);
        pid_ = pid;
        display_ = name;
        return true;
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // After 100 polls of 50 ms the child is killed and reaped, and the constructor moves on to the
    // next number.
    error_ = "Xvfb did not accept connections";
    return false;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace velmo::test
