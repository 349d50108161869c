/*
 * Runs the signalling server in a child process and reads figures about it from the parent:
 * startServer re-executes this binary with --serve, and serveMain there listens on an ephemeral
 * loopback port, writes the port as a line on an inherited pipe, and serves until SIGTERM or
 * SIGINT. stopServer ends the child, and residentKiB and cpuSeconds read memory and CPU time from
 * /proc. The count of online IDs is served on kOnlineRoute.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "signal/server.hpp"
#include "util/log.hpp"

namespace velmo::bench {
namespace {

// Counts IDs online as the server reports them; what the parent reads back at the end.
class OnlineCounter : public signal::PresenceSink {
 public:
  // Each report adds or removes one; read by the route handler through count().
  void SetOnline(const std::string&, bool online) override { online_ += online ? 1 : -1; }
  long count() const { return online_.load(); }

 private:
  std::atomic<long> online_{0};
};

}  // namespace

util::Result<ServerProcess> startServer(const std::string& self, const std::string& log) {
  int fds[2];
  // Close-on-exec keeps both ends out of the exec'd server except the copy made as descriptor 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return util::fail(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) return util::fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the load generator
    dup2(fds[1], 3);                    // dup2 clears close-on-exec on the copy
    execl(self.c_str(), self.c_str(), "--serve", "--ready-fd", "3", "--server-log", log.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the write end closed here, the read sees end of file if the child dies before reporting;
  // the empty line then gives port 0 and the error below.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  int port = std::atoi(line.c_str());
  if (port <= 0 || port > 65535) {
    stopServer({pid, 0});
    return util::fail("the server child did not report a port");
  }
  return ServerProcess{pid, static_cast<std::uint16_t>(port)};
}

void stopServer(const ServerProcess& server) {
  // Waits up to 10 s in 20 ms polls for the child to exit, then kills it outright and reaps it.
  kill(server.pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
}

int serveMain(int readyFd, const std::string& log) {
  if (!util::logToFile(log)) std::fprintf(stderr, "server: cannot log to %s, logging to stderr\n", log.c_str());

  // Blocked before any thread starts, so only sigwait below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto online = std::make_shared<OnlineCounter>();
  signal::Options options{
      .Addr = "127.0.0.1:0",
      // Every client of the load comes from 127.0.0.1; the limiter must not be what is measured.
      .RatePerMin = 1 << 30,
      .Extra =
          [online](signal::Routes& routes) {
            routes.Handle(kOnlineRoute, [online](const signal::HttpRequest& req) {
              signal::HttpResponse res(boost::beast::http::status::ok, req.version());
              res.body() = std::to_string(online->count());
              return res;
            });
          },
      .Presence = online,
  };
  signal::Server server(std::move(options));
  auto port = server.Listen();
  // A failed Listen exits before writing, which the parent sees as end of file.
  if (!port) {
    std::fprintf(stderr, "server: %s\n", port.error().message.c_str());
    return 1;
  }
  std::string ready = std::to_string(*port) + "\n";
  if (write(readyFd, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) return 1;
  close(readyFd);

  std::stop_source stop;
  util::Status result;
  std::jthread serving([&] {
    result = server.Serve(stop.get_token());
    if (!stop.stop_requested()) kill(getpid(), SIGTERM);  // a failed listener wakes sigwait too
  });
  int received = 0;
  // Either signal ends the wait; the stop request and join come before result is read, so the
  // serving thread has finished writing it.
  sigwait(&stopSignals, &received);
  stop.request_stop();
  serving.join();
  if (!result) {
    std::fprintf(stderr, "server: %s\n", result.error().message.c_str());
    return 1;
  }
  return 0;
}

std::optional<long> residentKiB(pid_t pid) {
  // Takes the first word of each line and skips the rest unless it is "VmRSS:", whose number the
  // kernel gives in kB.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      if (status >> kib) return kib;
      return std::nullopt;
    }
    status.ignore(4096, '\n');
  }
  return std::nullopt;
}

std::optional<double> cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  auto close = line.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return std::nullopt;
  // Field 3 starts after ") "; the loop skips fields 3 to 13 so utime and stime, fields 14 and 15,
  // come next in clock ticks: 250 ticks at 100 per second make 2.5 s.
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state … cmajflt
  long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t raiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // A hard limit below wanted is first replaced outright; failing that, the soft limit rises to
  // the hard one and the resulting soft limit is returned: soft 1024, hard 4096, wanted 100000,
  // unprivileged, gives 4096.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    rlimit higher{wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &higher) == 0) return wanted;  // allowed for a privileged process
  }
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

}  // namespace velmo::bench
