// Throughput and round-trip time through our TURN relay on loopback, with one and with ten
// sessions at once, against coturn's turnserver (when installed) measured in the same run.
// Each relay runs in a process of its own, so both compete for the cores with the peers in the
// same way; the relays take turns, run after run, over several rounds, and the table gives the
// lowest and the median figure of each.
//
//   bench_relay [MiB per run, default 64] [pings, default 500] [rounds, default 3]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/relay.hpp"
#include "rtc/peer.hpp"
#include "support/peer_side.hpp"
#include "util/chan.hpp"

using namespace velmo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using bench::die;
using bench::kBufferLimit;
using bench::kMessageSize;

constexpr const char* kSecret = "bench";

// One session: a sender with "control" and "file", a receiver that echoes control messages and
// says "done" on control once a whole transfer has come in.
struct Session {
  bench::PeerSide sender, receiver;
  std::shared_ptr<rtc::DataChannel> control, file, echo;
  util::Chan<int> opened{4};
  util::Chan<int> replies{16};
  std::uint64_t expected = 0;
  std::uint64_t received = 0;

  Session(const std::vector<proto::ICEServer>& servers, std::uint64_t bytes) : expected(bytes) {
    auto a = rtc::NewPeer(servers);
    auto b = rtc::NewPeer(servers);
    if (!a || !b) die("peer: " + (a ? b.error().message : a.error().message));
    sender.pc = *a;
    receiver.pc = *b;
    sender.pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (auto t = rtc::MarshalCandidate(c)) receiver.candidate(*t);
    });
    receiver.pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (auto t = rtc::MarshalCandidate(c)) sender.candidate(*t);
    });
    receiver.pc->OnDataChannel([this](std::shared_ptr<rtc::DataChannel> ch) {
      if (ch->Label() == "control") {
        echo = ch;
        ch->OnMessage([ch](std::span<const std::uint8_t> m) { (void)ch->Send(m); });
      } else {
        ch->OnMessage([this](std::span<const std::uint8_t> m) {
          received += m.size();
          if (received == expected) {
            received = 0;
            (void)echo->Send(std::string_view("done"));
          }
        });
      }
    });
    for (auto* label : {"control", "file"}) {
      auto ch = sender.pc->CreateDataChannel(label);
      if (!ch) die(ch.error().message);
      (*ch)->OnOpen([this] { opened.trySend(1); });
      (std::string(label) == "control" ? control : file) = *ch;
    }
    control->OnMessage([this](std::span<const std::uint8_t>) { replies.trySend(1); });

    auto offer = sender.pc->CreateOffer();
    if (!offer || !sender.pc->SetLocalDescription(*offer)) die("offer failed");
    receiver.setRemote(*offer);
    auto answer = receiver.pc->CreateAnswer();
    if (!answer || !receiver.pc->SetLocalDescription(*answer)) die("answer failed");
    sender.setRemote(*answer);
  }

  void waitOpen() {
    for (int i = 0; i < 2; ++i)
      if (!opened.recvFor(30s)) die("channels did not open");
  }

  void send() {
    std::vector<std::uint8_t> chunk(kMessageSize, 0x5A);
    for (std::uint64_t sent = 0; sent < expected; sent += kMessageSize) {
      while (file->BufferedAmount() > kBufferLimit) std::this_thread::sleep_for(1ms);
      if (!file->Send(chunk)) die("file send failed");
    }
    if (!replies.recvFor(300s)) die("the transfer did not finish");
  }

  ~Session() {
    sender.pc->Close();
    receiver.pc->Close();
  }
};

struct Figures {
  double rate = 0;  // MB/s over all sessions
  double rtt = 0;   // ms, median round trip on the first session while it is alone
};

Figures measure(const std::vector<proto::ICEServer>& servers, int sessions, std::uint64_t total, int pings) {
  std::uint64_t perSession = total / sessions / kMessageSize * kMessageSize;  // the receiver counts whole messages
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) all.push_back(std::make_unique<Session>(servers, perSession));
  for (auto& s : all) s->waitOpen();
  for (auto& s : all)
    if (!rtc::SelectedPairRelayed(*s->sender.pc).Relayed) die("a session did not go through the relay");

  std::vector<double> rtt;
  for (int i = 0; i < pings + 50; ++i) {
    auto t0 = Clock::now();
    if (!all[0]->control->Send(std::string_view("ping"))) die("ping failed");
    if (!all[0]->replies.recvFor(10s)) die("no pong");
    if (i >= 50) rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(rtt.begin(), rtt.end());

  auto t0 = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (auto& s : all) senders.emplace_back([&s] { s->send(); });
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return {static_cast<double>(perSession * sessions) / seconds / 1e6, rtt[rtt.size() / 2]};
}

// A relay in a process of its own, ended with the object.
struct RelayProcess {
  std::string name;
  pid_t pid = -1;
  std::uint16_t port = 0;

  RelayProcess(std::string n, pid_t p, std::uint16_t po) : name(std::move(n)), pid(p), port(po) {}
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;
  ~RelayProcess() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Our relay in a child forked before this process starts any thread. The child reports its
// port on a pipe and runs until it is told to stop.
std::unique_ptr<RelayProcess> forkOurRelay() {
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
                               .Secret = kSecret, .MinPort = 49700, .MaxPort = 49999,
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

// coturn's turnserver with the same time-limited credentials, or null when it is not installed.
std::unique_ptr<RelayProcess> spawnCoturn() {
  const char* path = "/usr/bin/turnserver";
  if (access(path, X_OK) != 0) return nullptr;
  std::uint16_t port = freeUdpPort();
  std::vector<std::string> args = {"turnserver", "-n", "--use-auth-secret", std::string("--static-auth-secret=") + kSecret,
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double lowest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) * 1024 * 1024;
  int pings = argc > 2 ? std::atoi(argv[2]) : 500;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (rounds < 1 || pings < 1) die("usage: bench_relay [MiB per run] [pings] [rounds]");

  auto ours = forkOurRelay();
  auto coturn = spawnCoturn();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rtc::ConfigureFactory({.LoopbackOnly = true});
  setenv("VELMO_FORCE_RELAY", "1", 1);

  std::vector<RelayProcess*> relays = {ours.get()};
  if (coturn)
    relays.push_back(coturn.get());
  else
    std::printf("turnserver is not installed: our relay alone (scripts/install-deps brings coturn)\n");

  for (auto* r : relays) std::printf("%s relay: pid %d, UDP port %u\n", r->name.c_str(), r->pid, r->port);

  auto credential = relay::Credentials(kSecret, 30min);
  if (!credential) die(credential.error().message);

  std::printf("16 KiB messages, <= 2 MiB buffered per sender, %.0f MiB per run; RTT median over %d pings; "
              "%d rounds, relays taking turns\n",
              static_cast<double>(total) / (1024 * 1024), pings, rounds);
  const int kSessions[] = {1, 10};
  std::map<std::pair<std::string, int>, std::vector<Figures>> results;
  for (int round = 0; round < rounds; ++round) {
    for (int sessions : kSessions) {
      for (std::size_t i = 0; i < relays.size(); ++i) {
        // The relay that goes first changes each round.
        RelayProcess* r = relays[(i + static_cast<std::size_t>(round)) % relays.size()];
        std::vector<proto::ICEServer> servers = {{{"turn:127.0.0.1:" + std::to_string(r->port) + "?transport=udp"},
                                                  credential->Username, credential->Password}};
        Figures f = measure(servers, sessions, total, pings);
        results[{r->name, sessions}].push_back(f);
        std::printf("round %d  %-6s  %2d session(s)  %7.1f MB/s  RTT %.3f ms\n", round + 1, r->name.c_str(), sessions,
                    f.rate, f.rtt);
      }
    }
  }

  std::printf("\n%-6s  %-8s  %-21s  %-21s\n", "relay", "sessions", "MB/s min / median", "RTT ms min / median");
  for (int sessions : kSessions) {
    for (auto* r : relays) {
      const auto& runs = results[{r->name, sessions}];
      std::vector<double> rate, rtt;
      for (const auto& f : runs) {
        rate.push_back(f.rate);
        rtt.push_back(f.rtt);
      }
      std::printf("%-6s  %-8d  %8.1f / %8.1f   %8.3f / %8.3f\n", r->name.c_str(), sessions, lowest(rate),
                  median(rate), lowest(rtt), median(rtt));
    }
    if (coturn) {
      auto rates = [&](const std::string& name) {
        std::vector<double> v;
        for (const auto& f : results[{name, sessions}]) v.push_back(f.rate);
        return v;
      };
      double base = median(rates("coturn"));
      std::printf("%2d session(s): velmo / coturn median throughput %.2f, lowest velmo run / coturn median %.2f\n",
                  sessions, median(rates("velmo")) / base, lowest(rates("velmo")) / base);
    }
  }
}
