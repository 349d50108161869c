// Pairing (a viewer's connect-request reaching its host) on a real `velmo -server -accounts` process while strangers post sign-ins with
// wrong passwords from 200 loopback addresses, as fast as eight clients can. For each
// executable named on the command line (for example the previous build's and this one's)
// it prints the pairing time's p50/p99 without the attack (the baseline) and under it, and
// what the sign-ins were answered. The e-mails are unknown ones, each costing the decoy check.
//
//   pairing_under_attack VELMO [VELMO...] [-n PAIRINGS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "accounts/test_browser.hpp"
#include "pkce/pkce.hpp"
#include "signal_server/ws_client.hpp"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pairing_under_attack: %s\n", what.c_str());
  std::exit(1);
}

std::uint16_t freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// One server process with one account, its log thrown away.
class Server {
 public:
  Server(const std::string& binary, const fs::path& dir) : port_(freePort()) {
    std::string file = (dir / "accounts.db").string();
    std::string add = binary + " -accounts " + file + " -account-add owner@example.com -team T >/dev/null 2>&1";
    std::FILE* admin = ::popen(add.c_str(), "w");
    if (!admin) die("admin command");
    std::fputs("owner password 1\n", admin);
    if (::pclose(admin) != 0) die("the account was not added");
    std::string addr = "127.0.0.1:" + std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* null = std::fopen("/dev/null", "w");
      if (null) ::dup2(::fileno(null), 2);
      ::execl(binary.c_str(), binary.c_str(), "-server", addr.c_str(), "-accounts", file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
      if (test::fetch("http://" + addr + "/healthz").status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    die("the server did not come up");
  }
  ~Server() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// One registered host and one viewer, kept for every round: a round is the viewer's
// connect-request until the host hears it, then the host's refusal back to the viewer, which
// unpairs them for the next round. (New connections for every round would soon meet the
// server's 120 connection attempts per address and minute.)
class Pair {
 public:
  explicit Pair(std::uint16_t port) : host_(port, {}), viewer_(port, {}) {
    if (!host_.ok() || !viewer_.ok()) die("connect");
    host_.send(proto::SignalMsg{.Type = "register"});
    auto registered = host_.recv(std::chrono::seconds(10));
    if (!registered || registered->Type != "registered") die("register");
    id_ = registered->HostID;
  }

  // Milliseconds from the request to the host.
  double round() {
    auto start = Clock::now();
    viewer_.send(proto::SignalMsg{.Type = "connect-request", .HostID = id_});
    auto request = host_.recv(std::chrono::seconds(10));
    if (!request || request->Type != "connect-request") die("connect-request");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    host_.send(proto::SignalMsg{.Type = "connect-response", .Accepted = false});
    auto refused = viewer_.recv(std::chrono::seconds(10));
    if (!refused || refused->Type != "connect-response") die("connect-response");
    return ms;
  }

 private:
  test::WsClient host_, viewer_;
  std::string id_;
};

struct Percentiles {
  double p50, p99;
};

Percentiles pairings(Pair& pair, int n) {
  std::vector<double> times;
  for (int i = 0; i < n; ++i) times.push_back(pair.round());
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

void measure(const std::string& binary, int n) {
  fs::path dir = fs::temp_directory_path() / ("velmo-pairing-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Server server(binary, dir);
    Pair pair(server.port());
    (void)pairings(pair, 20);  // warm-up, not counted
    Percentiles quiet = pairings(pair, n);

    std::atomic<bool> stop{false};
    std::mutex mu;
    std::map<long, int> answers;
    std::vector<std::jthread> attackers;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/authorize?" +
                      util::formEncode({{"client_id", "velmo-desktop"},
                                        {"code_challenge", pkce::Generate().Challenge},
                                        {"code_challenge_method", "S256"},
                                        {"redirect_uri", "http://127.0.0.1:5000/callback"},
                                        {"response_type", "code"},
                                        {"state", "st"}});
    for (int t = 0; t < 8; ++t)
      attackers.emplace_back([&, t] {
        for (int i = 0; !stop; ++i) {
          std::string from = "127.0.0." + std::to_string(2 + (t * 25 + i) % 200);
          long status = test::submitSignIn(url, {.email = "stranger" + std::to_string(i % 1000) + "@example.com", .password = "guess", .from = from}).status;
          std::lock_guard lock(mu);
          ++answers[status];
        }
      });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the attack under way
    auto attackStart = Clock::now();
    Percentiles attacked = pairings(pair, n);
    double seconds = std::chrono::duration<double>(Clock::now() - attackStart).count();
    stop = true;
    attackers.clear();

    std::printf("%s\n", binary.c_str());
    std::printf("  pairing without attack (baseline): p50 %.2f ms, p99 %.2f ms\n", quiet.p50, quiet.p99);
    std::printf("  pairing under the sign-in attack:  p50 %.2f ms (%.1fx), p99 %.2f ms (%.1fx)\n", attacked.p50,
                attacked.p50 / quiet.p50, attacked.p99, attacked.p99 / quiet.p99);
    std::printf("  sign-ins answered during the attack (%.1f s, from 1 s before):", seconds);
    for (auto [status, count] : answers) std::printf(" %ld: %d", status, count);
    std::printf("\n");
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> binaries;
  int n = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) n = std::max(10, std::atoi(argv[++i]));
    else binaries.emplace_back(argv[i]);
  }
  if (binaries.empty()) die("usage: pairing_under_attack VELMO [VELMO...] [-n PAIRINGS]");
  for (const auto& b : binaries) measure(b, n);
}
