// The "run" command: the log file, the start line, and Ctrl+C (or SIGTERM) closing the stop
// queue of the host it runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/temp_home.hpp"
#include "servicecmd/commands.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

class RunCommand : public test::TempHome {
 protected:
  void TearDown() override {
    util::logToStderr();
    TempHome::TearDown();
  }
};

struct Recorded {
  bool ran = false;
  std::string name;
  bool openBeforeSignal = false;
  util::RecvStatus afterSignal = util::RecvStatus::value;
};

TEST_F(RunCommand, InterruptStopsTheHost) {
  for (int signal : {SIGINT, SIGTERM}) {
    config::Config config;
    config.Name = "Lab";
    Recorded seen;
    std::ostringstream out;
    servicecmd::handleServiceCmd("run", config, [&](const config::Config& c, servicecmd::StopQueue& stop) {
      seen.ran = true;
      seen.name = c.Name;
      seen.openBeforeSignal = !stop.closed();
      ::kill(::getpid(), signal);
      // Generous: the queue closes as soon as the signal is handled.
      seen.afterSignal = stop.recvFor(std::chrono::seconds(20)).status;
    }, out);

    EXPECT_TRUE(seen.ran) << signal;
    EXPECT_EQ(seen.name, "Lab");
    EXPECT_TRUE(seen.openBeforeSignal) << signal;
    EXPECT_EQ(seen.afterSignal, util::RecvStatus::closed) << signal;
    EXPECT_EQ(out.str(), "Headless-хост запущен (Ctrl+C для остановки).\n");

    // The signal has its default handling back once the command is over.
    struct sigaction now = {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
  }

  // The log went to the log file of the configuration folder, banner first.
  util::logToStderr();
  std::ifstream log(configDir() / "velmo.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("=== velmo 1.2.2 запущен (pid " + std::to_string(::getpid()) + ") ==="), std::string::npos)
      << text;
}

TEST_F(RunCommand, HostThatEndsByItselfEndsTheCommand) {
  std::ostringstream out;
  bool ran = false;
  servicecmd::handleServiceCmd("run", config::Config{}, [&](const config::Config&, servicecmd::StopQueue& stop) {
    ran = true;
    EXPECT_FALSE(stop.closed());
  }, out);
  EXPECT_TRUE(ran);
  struct sigaction now = {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
