// Loopback load on the rendezvous server: N registered hosts held open, then M viewers
// pairing with them at a set rate and exchanging the set-up messages. Prints the
// connections held, registrations per second, the server's resident memory per idle
// registered connection, and the connect-request → host latency percentiles.
//
//   signal_load [--hosts N=20000] [--pairings M=5000] [--rate R=1000] [--inflight C=256]
//               [--server-log FILE=/dev/null]
//
// The server runs in a child process (this program with --serve), so its memory and CPU
// time are its own. Both processes raise their open-file limit as far as they may; N hosts
// need N descriptors on each side. Latencies are taken in this process, so they include
// its own scheduling: on a busy machine they say as much about the machine as the server.

#include <unistd.h>

#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "load_clients.hpp"
#include "server_process.hpp"

using namespace velmo;
using namespace velmo::bench;
namespace http = boost::beast::http;

namespace {

constexpr std::size_t kWantedFiles = 65536;

struct Flags {
  std::size_t hosts = 20000;
  std::size_t pairings = 5000;
  double rate = 1000;
  std::size_t inflight = 256;
  std::string serverLog = "/dev/null";
  bool serve = false;
  int readyFd = -1;
};

template <class T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

std::optional<Flags> parseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--serve") {
      f.serve = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string_view value = argv[++i];
    bool ok = name == "--hosts"        ? parseNumber(value, f.hosts)
              : name == "--pairings"   ? parseNumber(value, f.pairings)
              : name == "--rate"       ? parseNumber(value, f.rate)
              : name == "--inflight"   ? parseNumber(value, f.inflight)
              : name == "--ready-fd"   ? parseNumber(value, f.readyFd)
              : name == "--server-log" ? (f.serverLog = value, true)
                                       : false;
    if (!ok) return std::nullopt;
  }
  return f;
}

// The count of IDs the server's presence sink has online. A server out of descriptors
// never answers; the deadline then ends the attempt.
boost::asio::awaitable<long> serverOnline(boost::asio::io_context& io, std::uint16_t port) {
  boost::asio::ip::tcp::socket socket(io);
  boost::asio::steady_timer deadline(io, std::chrono::seconds(5));
  deadline.async_wait([&socket](boost::system::error_code ec) {
    if (!ec) socket.close(ec);
  });
  co_await socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, boost::asio::use_awaitable);
  http::request<http::empty_body> req(http::verb::get, kOnlineRoute, 11);
  req.set(http::field::host, "127.0.0.1");
  co_await http::async_write(socket, req, boost::asio::use_awaitable);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(socket, buffer, res, boost::asio::use_awaitable);
  co_return std::atol(res.body().c_str());
}

double percentile(std::vector<double> sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.5);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds used by the server and by this process over one phase.
struct CpuSpent {
  double server = 0;
  double client = 0;
};

class CpuMeter {
 public:
  explicit CpuMeter(pid_t server) : server_(server), start_(now()) {}
  CpuSpent spent() const {
    auto end = now();
    return {end.server - start_.server, end.client - start_.client};
  }

 private:
  CpuSpent now() const { return {cpuSeconds(server_).value_or(0), cpuSeconds(getpid()).value_or(0)}; }
  pid_t server_;
  CpuSpent start_;
};

struct Figures {
  CpuSpent hostsCpu;
  CpuSpent pairingCpu;
  long rssBeforeKiB = 0;
  long rssAfterKiB = 0;
  long rssEndKiB = 0;  // after the pairings: growth here is memory kept by finished viewers
  HostPhase hosts;
  PairingPhase pairing;
  std::size_t clientHostsHeld = 0;
  long serverOnline = -1;
};

boost::asio::awaitable<void> settle(boost::asio::io_context& io, std::chrono::milliseconds d) {
  boost::asio::steady_timer t(io, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<Figures> measure(boost::asio::io_context& io, Load& load, const ServerProcess& server,
                                        const Flags& flags) {
  Figures f;
  co_await settle(io, std::chrono::milliseconds(300));
  f.rssBeforeKiB = residentKiB(server.pid).value_or(0);

  CpuMeter hostsCpu(server.pid);
  f.hosts = co_await load.openHosts(flags.hosts, flags.inflight);
  f.hostsCpu = hostsCpu.spent();
  co_await settle(io, std::chrono::seconds(2));  // let the last handshakes' garbage go
  f.rssAfterKiB = residentKiB(server.pid).value_or(0);

  CpuMeter pairingCpu(server.pid);
  f.pairing = co_await load.pairViewers(flags.pairings, flags.rate);
  f.pairingCpu = pairingCpu.spent();
  co_await settle(io, std::chrono::milliseconds(500));  // the last viewers' drops reach the server
  f.clientHostsHeld = load.hostsOpen();
  f.rssEndKiB = residentKiB(server.pid).value_or(0);
  try {
    f.serverOnline = co_await serverOnline(io, server.port);
  } catch (const std::exception&) {
  }
  co_return f;
}

void printFigures(const Flags& flags, std::size_t files, const Figures& f, const std::map<std::string, std::size_t>& errors) {
  std::vector<double> lat = f.pairing.forwardMicros;
  std::sort(lat.begin(), lat.end());
  std::vector<double> setup = f.pairing.setupMicros;
  std::sort(setup.begin(), setup.end());
  double perConnKiB = f.hosts.registered
                          ? static_cast<double>(f.rssAfterKiB - f.rssBeforeKiB) / static_cast<double>(f.hosts.registered)
                          : 0;
  auto row = [](const char* what, const std::string& value, const char* target) {
    std::printf("  %-44s %-24s %s\n", what, value.c_str(), target);
  };
  auto fmt = [](const char* format, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, args...);
    return std::string(buf);
  };
  std::printf("signal_load: %zu hosts, %zu pairings at %.0f/s; server in a child process; %u CPUs; open-file limit %zu\n\n",
              flags.hosts, flags.pairings, flags.rate, std::thread::hardware_concurrency(), files);
  row("figure", "measured", "target");
  row("hosts registered (failed)", fmt("%zu (%zu)", f.hosts.registered, f.hosts.failed), "");
  row("registrations per second", fmt("%.0f /s", f.hosts.registered / std::max(seconds(f.hosts.elapsed), 1e-9)),
      "");
  auto micros = [](double cpu, std::size_t n) { return n ? cpu * 1e6 / static_cast<double>(n) : 0.0; };
  row("CPU per registration (server / generator)",
      fmt("%.0f / %.0f us", micros(f.hostsCpu.server, f.hosts.registered), micros(f.hostsCpu.client, f.hosts.registered)),
      "");
  row("server RSS before / after the hosts", fmt("%.1f / %.1f MiB", f.rssBeforeKiB / 1024.0, f.rssAfterKiB / 1024.0),
      "");
  row("server RSS per idle registered connection", fmt("%.2f KiB", perConnKiB), "<= 16 KiB");
  row("pairings started / completed", fmt("%zu / %zu", f.pairing.started, f.pairing.completed), "");
  row("pairings refused / failed", fmt("%zu / %zu", f.pairing.refused, f.pairing.failed), "");
  row("achieved pairing rate", fmt("%.0f /s", f.pairing.completed / std::max(seconds(f.pairing.elapsed), 1e-9)),
      fmt("%.0f /s", flags.rate).c_str());
  row("CPU per pairing (server / generator)",
      fmt("%.0f / %.0f us", micros(f.pairingCpu.server, f.pairing.completed),
          micros(f.pairingCpu.client, f.pairing.completed)),
      "");
  row("server CPU load while pairing", fmt("%.2f cores", f.pairingCpu.server / std::max(seconds(f.pairing.elapsed), 1e-9)),
      "");
  row("server RSS after the pairings", fmt("%.1f MiB", f.rssEndKiB / 1024.0), "");
  row("connect-request -> host  p50", fmt("%.3f ms", percentile(lat, 50) / 1000), "");
  row("connect-request -> host  p99", fmt("%.3f ms", percentile(lat, 99) / 1000), "<= 2 ms");
  row("connect-request -> host  max", fmt("%.3f ms", lat.empty() ? 0.0 : lat.back() / 1000), "");
  row("set-up (request -> last candidate)  p50 / p99",
      fmt("%.3f / %.3f ms", percentile(setup, 50) / 1000, percentile(setup, 99) / 1000), "");
  row("connections held at the end (client / server)",
      fmt("%zu / %ld", f.clientHostsHeld, f.serverOnline), fmt("%zu", flags.hosts).c_str());
  if (!errors.empty()) {
    std::printf("\nerrors:\n");
    for (const auto& [what, n] : errors) std::printf("  %6zu  %s\n", n, what.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = parseFlags(argc, argv);
  if (!flags) {
    std::fprintf(stderr,
                 "usage: %s [--hosts N] [--pairings M] [--rate R] [--inflight C] [--server-log FILE]\n", argv[0]);
    return 2;
  }
  std::size_t files = raiseOpenFileLimit(kWantedFiles);
  if (flags->serve) return serveMain(flags->readyFd, flags->serverLog);

  // Each host holds one descriptor here and one in the server, which also needs a few of its own.
  if (files < flags->hosts + flags->inflight + 32)
    std::fprintf(stderr, "warning: the open-file limit is %zu and cannot be raised; %zu hosts need about %zu\n",
                 files, flags->hosts, flags->hosts + flags->inflight + 32);
  auto server = startServer("/proc/self/exe", flags->serverLog);
  if (!server) {
    std::fprintf(stderr, "signal_load: %s\n", server.error().message.c_str());
    return 1;
  }

  int exitCode = 0;
  {
    boost::asio::io_context io(1);
    Load load(io, {boost::asio::ip::make_address("127.0.0.1"), server->port});
    std::optional<Figures> figures;
    boost::asio::co_spawn(io, measure(io, load, *server, *flags), [&](std::exception_ptr e, Figures f) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          std::fprintf(stderr, "signal_load: %s\n", ex.what());
        }
      } else {
        figures = std::move(f);
      }
      io.stop();
    });
    io.run();
    if (figures) printFigures(*flags, files, *figures, load.errors());
    else exitCode = 1;
  }
  stopServer(*server);
  return exitCode;
}
