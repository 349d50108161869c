#include "relay_processes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "relay/relay.hpp"
#include "support/peer_side.hpp"

namespace velmo::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the name, which is in parentheses and may hold anything: the state, then
  // ten more, then user and system time in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

RelayProcess::~RelayProcess() {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The child reports its port on a pipe and runs until it is told to stop.
std::unique_ptr<RelayProcess> forkOurRelay(const std::string& secret) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a bench that dies leaves no relay behind
    close(fds[0]);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);  // the relay's threads inherit the mask
    auto relay = relay::Start({.ListenAddr = "127.0.0.1:0", .PublicIP = "127.0.0.1", .Realm = "velmo",
                               .Secret = secret, .MinPort = 49700, .MaxPort = 49999,
                               .AllowPrivatePeers = true,
                               // every peer of the bench comes from 127.0.0.1, as with coturn's default
                               .MaxAllocationsPerIP = 1000});
    std::uint16_t port = relay ? (*relay)->port() : 0;
    if (!relay) std::fprintf(stderr, "relay: %s\n", relay.error().message.c_str());
    (void)!write(fds[1], &port, sizeof port);
    close(fds[1]);
    int sig = 0;
    if (relay) sigwait(&term, &sig);
    if (relay) (*relay)->Close();
    std::_Exit(0);
  }
  close(fds[1]);
  std::uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) port = 0;
  close(fds[0]);
  auto process = std::make_unique<RelayProcess>("velmo", pid, port);
  if (port == 0) die("our relay did not start");
  return process;
}

namespace {

// A UDP port that was free a moment ago.
std::uint16_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die("no free UDP port");
  close(fd);
  return ntohs(a.sin_port);
}

// Whether a STUN binding request to the port is answered within the wait.
bool answersStun(std::uint16_t port, std::chrono::milliseconds wait) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, 100'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Binding request, no attributes, magic cookie, a fixed transaction id.
  const unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool answered = false;
  for (auto end = Clock::now() + wait; !answered && Clock::now() < end;) {
    sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    char reply[1500];
    answered = recv(fd, reply, sizeof reply, 0) >= 20;
  }
  close(fd);
  return answered;
}

}  // namespace

std::unique_ptr<RelayProcess> spawnCoturn(const std::string& secret) {
  const char* path = "/usr/bin/turnserver";
  if (access(path, X_OK) != 0) return nullptr;
  std::uint16_t port = freeUdpPort();
  std::vector<std::string> args = {"turnserver", "-n", "--use-auth-secret", "--static-auth-secret=" + secret,
                                   "--realm=velmo", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                   "--listening-port=" + std::to_string(port), "--allow-loopback-peers",
                                   "--no-tls", "--no-dtls", "--no-tcp", "--min-port=50000", "--max-port=50299",
                                   "--no-cli", "--log-file=stdout", "--simple-log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(path, argv.data());
    std::_Exit(127);
  }
  auto process = std::make_unique<RelayProcess>("coturn", pid, port);
  if (!answersStun(port, 10s)) die("turnserver does not answer on port " + std::to_string(port));
  return process;
}

}  // namespace velmo::bench
