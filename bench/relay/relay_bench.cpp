// Throughput and round-trip time through our TURN relay on loopback, with one and with ten
// sessions at once, each printed beside the same run between directly connected peers.
// Peers, relay and senders all live in this process.
//
//   bench_relay [MiB per run, default 64] [pings, default 500]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  double p50 = 0, p99 = 0;  // ms, round trips on the first session while it is alone
  bool relayed = false;
};

Figures measure(const std::vector<proto::ICEServer>& servers, int sessions, std::uint64_t total, int pings) {
  std::uint64_t perSession = total / sessions / kMessageSize * kMessageSize;  // the receiver counts whole messages
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) all.push_back(std::make_unique<Session>(servers, perSession));
  for (auto& s : all) s->waitOpen();
  Figures f;
  f.relayed = rtc::SelectedPairRelayed(*all[0]->sender.pc).Relayed;

  std::vector<double> rtt;
  for (int i = 0; i < pings + 50; ++i) {
    auto t0 = Clock::now();
    if (!all[0]->control->Send(std::string_view("ping"))) die("ping failed");
    if (!all[0]->replies.recvFor(10s)) die("no pong");
    if (i >= 50) rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(rtt.begin(), rtt.end());
  f.p50 = rtt[rtt.size() / 2];
  f.p99 = rtt[static_cast<std::size_t>(0.99 * (rtt.size() - 1))];

  auto t0 = Clock::now();
  {
    std::vector<std::jthread> senders;
    for (auto& s : all) senders.emplace_back([&s] { s->send(); });
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.rate = static_cast<double>(perSession * sessions) / seconds / 1e6;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) * 1024 * 1024;
  int pings = argc > 2 ? std::atoi(argv[2]) : 500;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  rtc::ConfigureFactory({.LoopbackOnly = true});

  auto relay = relay::Start({.ListenAddr = "127.0.0.1:0", .PublicIP = "127.0.0.1", .Realm = "velmo",
                             .Secret = "bench", .MinPort = 49700, .MaxPort = 49999,
                             .AllowPrivatePeers = true});
  if (!relay) die(relay.error().message);
  auto credential = relay::Credentials("bench", 10min);
  if (!credential) die(credential.error().message);
  std::vector<proto::ICEServer> direct = {{{"stun:127.0.0.1:9"}, "", ""}};
  std::vector<proto::ICEServer> relayed = {
      {{"turn:" + (*relay)->addr() + "?transport=udp"}, credential->Username, credential->Password}};

  std::printf("16 KiB messages, <= 2 MiB buffered per sender, %.0f MiB per run; RTT over %d pings\n",
              static_cast<double>(total) / (1024 * 1024), pings);
  for (int sessions : {1, 10}) {
    unsetenv("VELMO_FORCE_RELAY");
    Figures d = measure(direct, sessions, total, pings);
    setenv("VELMO_FORCE_RELAY", "1", 1);
    Figures r = measure(relayed, sessions, total, pings);
    if (d.relayed || !r.relayed) die("the runs did not take the intended paths");
    std::printf("%2d session(s)  direct:  %7.1f MB/s  RTT p50 %.3f ms  p99 %.3f ms\n", sessions, d.rate, d.p50, d.p99);
    std::printf("%2d session(s)  relayed: %7.1f MB/s  RTT p50 %.3f ms  p99 %.3f ms\n", sessions, r.rate, r.p50, r.p99);
    std::printf("%2d session(s)  relayed / direct throughput %.3f, added RTT p50 %+.3f ms\n", sessions,
                r.rate / d.rate, r.p50 - d.p50);
  }
  (*relay)->Close();
}
