// xdg-open URL, started directly (no shell). The caller does not wait for it; a detached
// thread reaps it when it ends so it leaves no zombie behind.

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "login/browser.hpp"

extern char** environ;

namespace velmo::login {

util::Status openBrowser(const std::string& url) {
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  pid_t opener = 0;
  if (int rc = posix_spawnp(&opener, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
    return util::fail(std::string("xdg-open: ") + std::strerror(rc));
  std::thread([opener] {
    int status = 0;
    waitpid(opener, &status, 0);
  }).detach();
  return {};
}

}  // namespace velmo::login
