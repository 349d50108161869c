// "velmo --service run" as a user starts it: a real process on a private X display with its
// own configuration folder, a real rendezvous server, and a viewer that knows the password.
// Ctrl+C ends it promptly while the viewer is connected.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/temp_home.hpp"
#include "device/identity.hpp"
#include "e2e/session_fixture.hpp"
#include "support/xvfb.hpp"

namespace velmo::test {
namespace {

// The program under test, its standard output read through a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      for (const auto& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The first line the program printed.
  std::string firstLine() const {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // The exit status, or nullopt when the program is still running after `limit`.
  std::optional<int> waitExit(std::chrono::steady_clock::duration limit) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
};

class ServiceRun : public TempHome {
 protected:
  static void SetUpTestSuite() { rtc::ConfigureFactory({.LoopbackOnly = true}); }

  // The program's log file, for failure messages.
  std::string logOf() const {
    std::ifstream in(configDir() / "velmo.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ServiceRun, ServesAViewerThatKnowsThePasswordAndStopsOnCtrlC) {
  Xvfb x(320, 240);
  if (!x.ok()) GTEST_SKIP() << x.error();
  Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();

  // The same configuration folder for this test and the program: the password set here, the
  // device key made here tells the ID the program will register under.
  config::Config c;
  c.Name = "lab-box";
  ASSERT_TRUE(c.SetUnattended("s3cret-pass", /*control=*/true, /*clipboard=*/false));
  ASSERT_TRUE(config::Save(c));
  auto identity = device::Load();
  ASSERT_TRUE(identity) << identity.error().message;
  const std::string id = identity->ConnectionID();

  Child velmo({VELMO_BINARY, "--service", "run"},
              {"HOME=" + root().string(), "XDG_CONFIG_HOME=" + (root() / "xdg").string(), "DISPLAY=" + x.display(),
               "VELMO_SIGNAL_URL=" + server.url()});
  ASSERT_TRUE(velmo.started());
  EXPECT_EQ(velmo.firstLine(), "Headless-хост запущен (Ctrl+C для остановки).");

  // Until the program has registered the server does not know the ID.
  ViewerEvents ev;
  // Shared with the handler, which may run a moment after this scope ended.
  auto frames = std::make_shared<util::Chan<std::pair<int, int>>>(64);
  viewer::Events events = ev.events();
  events.OnFrame = [frames](const std::shared_ptr<viewer::Screen>& screen) {
    frames->trySend({screen->width(), screen->height()});
  };
  ConnResult conn = util::fail("not tried");
  for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    conn = viewer::Connect({}, server.url(), id, "viewer-pc", "s3cret-pass", events,
                           {.ICEServers = loopbackICE()});
    if (conn || conn.error() != viewer::ErrNotFound) break;
  }
  ASSERT_TRUE(conn) << conn.error().message;
  auto perms = ev.perms.recvFor(patience);
  ASSERT_TRUE(perms);
  EXPECT_TRUE(perms.value->Control);
  // The X display's screen arrives.
  auto frame = frames->recvFor(patience);
  ASSERT_TRUE(frame) << logOf();
  EXPECT_EQ(*frame.value, std::make_pair(320, 240));
  // The viewer is ready as soon as its first channel opens; the host counts the session as
  // running once all five are open.
  for (auto deadline = std::chrono::steady_clock::now() + patience;
       logOf().find("[service] сессия с «viewer-pc» активна") == std::string::npos;
       std::this_thread::sleep_for(50ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << logOf();
  }

  velmo.signal(SIGINT);
  auto status = velmo.waitExit(5s);
  ASSERT_TRUE(status) << "still running 5 s after Ctrl+C";
  EXPECT_EQ(*status, 0);
  auto closed = ev.closed.recvFor(patience);
  ASSERT_TRUE(closed) << logOf();
  EXPECT_EQ(*closed.value, viewer::reason::HostEnded) << logOf();
}

}  // namespace
}  // namespace velmo::test
