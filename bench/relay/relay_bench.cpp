// Throughput and round-trip time through our TURN relay on loopback, with one and with ten
// sessions at once, against coturn's turnserver (when installed) measured in the same run.
// Each relay runs in a process of its own, and so does each side of each session, with its
// own network thread, as on two machines: no one thread of the benchmark carries every peer.
// The relays take turns, run after run, over several rounds, and the table gives the lowest
// and the median figure of each, and the processor time each relay and the sessions' sides
// spent per GB carried.
//
//   bench_relay [MiB per run, default 64] [pings, default 500] [rounds, default 3]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "relay/credentials.hpp"
#include "relay_processes.hpp"
#include "session_processes.hpp"
#include "support/peer_side.hpp"

using namespace velmo;
using namespace std::chrono_literals;

namespace {

using bench::die;
using bench::kMessageSize;

constexpr const char* kSecret = "bench";

struct Figures {
  double rate = 0;  // MB/s over all sessions
  double rtt = 0;   // ms, median round trip on the first session while the others are idle
  // Seconds from the first start to the median and to the last session's end: one stalled
  // session alone makes a low rate.
  double medianEnd = 0, lastEnd = 0;
  // Processor seconds per GB carried, during the transfer: the relay's, and the sessions'
  // sides' together. Unlike the rate, these hardly depend on how the machine's two cores were
  // shared out among the twenty-odd busy processes of a run.
  double relayCpu = 0, peersCpu = 0;
};

Figures measure(const bench::RelayProcess& relay, const std::vector<proto::ICEServer>& servers, int sessions,
                std::uint64_t total, int pings) {
  std::uint64_t perSession = total / sessions / kMessageSize * kMessageSize;  // the receiver counts whole messages
  std::vector<std::unique_ptr<bench::SessionProcesses>> all;
  for (int i = 0; i < sessions; ++i) all.push_back(std::make_unique<bench::SessionProcesses>(servers, perSession));
  for (auto& s : all) s->waitOpen();
  double rtt = all[0]->medianRoundTrip(pings);

  auto peersCpu = [&] {
    double seconds = 0;
    for (auto& s : all) seconds += s->cpuSeconds();
    return seconds;
  };
  const double relayBefore = bench::CpuSeconds(relay.pid), peersBefore = peersCpu();
  for (auto& s : all) s->startTransfer();
  std::vector<bench::TransferSpan> spans;
  for (auto& s : all) spans.push_back(s->finishTransfer());
  const double gigabytes = static_cast<double>(perSession * static_cast<std::uint64_t>(sessions)) / 1e9;
  const double relayCpu = (bench::CpuSeconds(relay.pid) - relayBefore) / gigabytes;
  const double sidesCpu = (peersCpu() - peersBefore) / gigabytes;
  std::int64_t start = INT64_MAX;
  for (const auto& span : spans) start = std::min(start, span.startNs);
  std::vector<double> ends;
  for (const auto& span : spans) ends.push_back(static_cast<double>(span.endNs - start) / 1e9);
  std::sort(ends.begin(), ends.end());
  return {static_cast<double>(perSession * sessions) / ends.back() / 1e6, rtt, ends[ends.size() / 2], ends.back(),
          relayCpu, sidesCpu};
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

  // This process starts no thread: it forks the relays and every session's sides.
  auto ours = bench::forkOurRelay(kSecret);
  auto coturn = bench::spawnCoturn(kSecret);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  setenv("VELMO_FORCE_RELAY", "1", 1);

  std::vector<bench::RelayProcess*> relays = {ours.get()};
  if (coturn)
    relays.push_back(coturn.get());
  else
    std::printf("turnserver is not installed: our relay alone (scripts/install-deps brings coturn)\n");

  for (auto* r : relays) std::printf("%s relay: pid %d, UDP port %u\n", r->name.c_str(), r->pid, r->port);

  auto credential = relay::Credentials(kSecret, 30min);
  if (!credential) die(credential.error().message);

  std::printf("16 KiB messages, <= 2 MiB buffered per sender, %.0f MiB per run; RTT median over %d pings; "
              "%d rounds after a warm-up, relays taking turns; each side of each session in a process of its own\n",
              static_cast<double>(total) / (1024 * 1024), pings, rounds);
  const int kSessions[] = {1, 10};
  auto serversOf = [&](const bench::RelayProcess& r) {
    return std::vector<proto::ICEServer>{
        {{"turn:127.0.0.1:" + std::to_string(r.port) + "?transport=udp"}, credential->Username, credential->Password}};
  };
  // An unmeasured run of each shape through each relay first: the first run of the benchmark
  // would otherwise also carry the start of its relay and of the machine's first peer processes.
  for (int sessions : kSessions)
    for (auto* r : relays) measure(*r, serversOf(*r), sessions, total / 4, 10);

  std::map<std::pair<std::string, int>, std::vector<Figures>> results;
  for (int round = 0; round < rounds; ++round) {
    for (int sessions : kSessions) {
      for (std::size_t i = 0; i < relays.size(); ++i) {
        // The relay that goes first changes each round.
        bench::RelayProcess* r = relays[(i + static_cast<std::size_t>(round)) % relays.size()];
        Figures f = measure(*r, serversOf(*r), sessions, total, pings);
        results[{r->name, sessions}].push_back(f);
        std::printf("round %d  %-6s  %2d session(s)  %7.1f MB/s  RTT %.3f ms  CPU s/GB relay %5.2f sides %5.2f",
                    round + 1, r->name.c_str(), sessions, f.rate, f.rtt, f.relayCpu, f.peersCpu);
        if (sessions > 1) std::printf("  sessions done: median %.2f s, last %.2f s", f.medianEnd, f.lastEnd);
        std::printf("\n");
      }
    }
  }

  std::printf("\n%-6s  %-8s  %-21s  %-21s  %-31s  %s\n", "relay", "sessions", "MB/s min / median",
              "RTT ms min / median", "CPU s/GB median: relay, sides", "a session stalled");
  for (int sessions : kSessions) {
    for (auto* r : relays) {
      const auto& runs = results[{r->name, sessions}];
      std::vector<double> rate, rtt, relayCpu, peersCpu;
      for (const auto& f : runs) {
        rate.push_back(f.rate);
        rtt.push_back(f.rtt);
        relayCpu.push_back(f.relayCpu);
        peersCpu.push_back(f.peersCpu);
      }
      std::printf("%-6s  %-8d  %8.1f / %8.1f   %8.3f / %8.3f     %5.2f, %5.2f", r->name.c_str(), sessions,
                  lowest(rate), median(rate), lowest(rtt), median(rtt), median(relayCpu), median(peersCpu));
      // A run whose last session ended well after the median one had a session stalled, most
      // often on a lost packet waiting for its retransmission timer.
      if (sessions > 1)
        std::printf("     %zd of %zu runs", std::count_if(runs.begin(), runs.end(), [](const Figures& f) {
                      return f.lastEnd > 1.5 * f.medianEnd;
                    }),
                    runs.size());
      std::printf("\n");
    }
    if (coturn) {
      auto rates = [&](const std::string& name) {
        std::vector<double> v;
        for (const auto& f : results[{name, sessions}]) v.push_back(f.rate);
        return v;
      };
      double base = median(rates("coturn"));
      // coturn's own lowest run against its median shows how far this machine's noise alone
      // moves a run.
      std::printf("%2d session(s): velmo / coturn median throughput %.2f, lowest velmo run / coturn median %.2f "
                  "(coturn's lowest run / its median %.2f)\n",
                  sessions, median(rates("velmo")) / base, lowest(rates("velmo")) / base,
                  lowest(rates("coturn")) / base);
    }
  }
}
