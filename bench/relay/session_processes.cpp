/*
 * Runs each side of a session in a forked child. The sides build their own peers and swap offer,
 * answer and candidates over the signaling socket pair. The benchmark drives only the sender, over
 * its control socket: it waits for ready, then asks for pings and for a transfer, and reads back a
 * median round trip and a start and end time. The receiver echoes on its control channel and sends
 * "done" there once a whole transfer has come in, which the sender waits for. Each child ends on a
 * quit message or when its control socket closes.
 */
#include "session_processes.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "messages.hpp"
#include "relay_processes.hpp"
#include "rtc/peer.hpp"
#include "support/peer_side.hpp"
#include "util/chan.hpp"

namespace velmo::bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Kinds of message. Between the sides: the offer, the answer and a candidate. From the
// benchmark to the sender: ping n times, send the transfer; to either side, or the socket
// closed: close the peer and end. From the sender: ready, the median round trip, the span.
constexpr char kOffer = 'O', kAnswer = 'A', kCandidate = 'C';
constexpr char kPing = 'P', kSend = 'S', kQuit = 'Q';
constexpr char kReady = 'R', kRoundTrip = 'T', kSpan = 'D';

// Each side sends these counts to the benchmark, which subtracts starts and ends taken in
// different processes on the same monotonic clock.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The peer of a process forked for one side, its candidates going to the other side.
std::shared_ptr<rtc::Peer> newPeer(const std::vector<proto::ICEServer>& servers, int signaling) {
  // This runs in the forked child, so each side sets up a factory of its own.
  rtc::ConfigureFactory({.LoopbackOnly = true});
  auto pc = rtc::NewPeer(servers);
  if (!pc) die("peer: " + pc.error().message);
  (*pc)->OnICECandidate([signaling](std::optional<rtc::CandidateInit> c) {
    if (auto t = rtc::MarshalCandidate(c)) sendMessage(signaling, kCandidate, *t);
  });
  return *pc;
}

// Hands what the other side sends to this side's peer, on a thread of its own.
void followSignaling(PeerSide& side, int signaling) {
  // The thread holds side by reference. That stays valid because the run functions never return:
  // they end the process through closeAndExit.
  std::thread([&side, signaling] {
    // The loop ends when the other side's signaling socket closes.
    while (auto m = recvMessage(signaling)) {
      if (m->kind == kCandidate) {
        side.candidate(m->text);
      } else if (m->kind == kOffer) {
        // The offer is set as the remote description before the answer is created from it.
        side.setRemote({rtc::SDPType::Offer, m->text});
        auto answer = side.pc->CreateAnswer();
        if (!answer || !side.pc->SetLocalDescription(*answer)) die("answer failed");
        sendMessage(signaling, kAnswer, answer->SDP);
      } else if (m->kind == kAnswer) {
        side.setRemote({rtc::SDPType::Answer, m->text});
      }
    }
  }).detach();
}

[[noreturn]] void closeAndExit(PeerSide& side) {
  side.pc->Close();  // ends the relay's allocation
  // _Exit runs no destructors, so the detached signaling thread is never joined.
  std::_Exit(0);
}

[[noreturn]] void runReceiver(const std::vector<proto::ICEServer>& servers, std::uint64_t bytes, int control,
                              int signaling) {
  PeerSide side;
  side.pc = newPeer(servers, signaling);
  std::shared_ptr<rtc::DataChannel> echo;
  std::uint64_t received = 0;
  // The "control" channel is kept as echo, and any other channel counts bytes.
  side.pc->OnDataChannel([&](std::shared_ptr<rtc::DataChannel> ch) {
    if (ch->Label() == "control") {
      echo = ch;
      ch->OnMessage([ch](std::span<const std::uint8_t> m) { (void)ch->Send(m); });
    } else {
      ch->OnMessage([&](std::span<const std::uint8_t> m) {
        received += m.size();
        // An exact match works because bytes is a whole number of messages. For example, 4
        // messages of 16 KiB make 65536 bytes: "done" goes out after the fourth, and the count
        // resets for the next transfer.
        if (received == bytes) {
          received = 0;
          (void)echo->Send(std::string_view("done"));
        }
      });
    }
  });
  followSignaling(side, signaling);
  // Waits for quit, or for the benchmark's end of the socket to close.
  while (auto m = recvMessage(control))
    if (m->kind == kQuit) break;
  closeAndExit(side);
}

[[noreturn]] void runSender(const std::vector<proto::ICEServer>& servers, std::uint64_t bytes, int control,
                            int signaling) {
  PeerSide side;
  side.pc = newPeer(servers, signaling);
  // Each of the two channels signals once when it opens.
  util::Chan<int> opened{4};
  // Pongs and the receiver's "done" both arrive on the control channel, so one queue carries both.
  // A ping phase must take all its replies before a transfer starts.
  util::Chan<int> replies{16};
  std::shared_ptr<rtc::DataChannel> controlChannel, file;
  for (auto* label : {"control", "file"}) {
    auto ch = side.pc->CreateDataChannel(label);
    if (!ch) die(ch.error().message);
    (*ch)->OnOpen([&] { opened.trySend(1); });
    (std::string(label) == "control" ? controlChannel : file) = *ch;
  }
  controlChannel->OnMessage([&](std::span<const std::uint8_t>) { replies.trySend(1); });

  followSignaling(side, signaling);
  auto offer = side.pc->CreateOffer();
  if (!offer || !side.pc->SetLocalDescription(*offer)) die("offer failed");
  sendMessage(signaling, kOffer, offer->SDP);
  for (int i = 0; i < 2; ++i)
    if (!opened.recvFor(30s)) die("channels did not open");
  // A session whose selected pair is not relayed would not measure the relay.
  if (!rtc::SelectedPairRelayed(*side.pc).Relayed) die("a session did not go through the relay");
  sendMessage(control, kReady);

  while (auto m = recvMessage(control)) {
    if (m->kind == kPing) {
      const int pings = std::atoi(m->text.c_str());
      std::vector<double> rtt;
      // For example, with 500 pings it sends 550 and keeps the last 500.
      for (int i = 0; i < pings + 50; ++i) {  // the first 50 warm the path up
        auto t0 = Clock::now();
        if (!controlChannel->Send(std::string_view("ping"))) die("ping failed");
        if (!replies.recvFor(10s)) die("no pong");
        if (i >= 50) rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::sort(rtt.begin(), rtt.end());
      // With an even count, this takes the upper of the two middle values.
      sendMessage(control, kRoundTrip, std::to_string(rtt[rtt.size() / 2]));
    } else if (m->kind == kSend) {
      std::vector<std::uint8_t> chunk(kMessageSize, 0x5A);
      const std::int64_t start = nowNs();
      for (std::uint64_t sent = 0; sent < bytes; sent += kMessageSize) {
        while (file->BufferedAmount() > kBufferLimit) std::this_thread::sleep_for(1ms);
        if (!file->Send(chunk)) die("file send failed");
      }
      // The next control reply after the transfer is the receiver's "done".
      if (!replies.recvFor(300s)) die("the transfer did not finish");
      sendMessage(control, kSpan, std::to_string(start) + " " + std::to_string(nowNs()));
    } else if (m->kind == kQuit) {
      break;
    }
  }
  closeAndExit(side);
}

// A child running one side. It keeps only its own two sockets, so that a side that dies is
// seen as a closed socket, and it ends with the benchmark.
pid_t forkSide(void (*run)(const std::vector<proto::ICEServer>&, std::uint64_t, int, int),
               const std::vector<proto::ICEServer>& servers, std::uint64_t bytes, int control, int signaling) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    // The child is killed if the benchmark dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The three ranges close every descriptor except stdio and the two sockets. With signaling 5
    // and control 7, they close 3–4, 6, and 8 upward.
    const unsigned low = static_cast<unsigned>(std::min(control, signaling));
    const unsigned high = static_cast<unsigned>(std::max(control, signaling));
    close_range(STDERR_FILENO + 1, low - 1, 0);  // a range with first > last is refused, harmlessly
    close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0U, 0);
    // run is declared to return void, but both run functions are noreturn.
    run(servers, bytes, control, signaling);
  }
  return pid;
}

Message expect(int fd, char kind) {
  auto m = recvMessage(fd);
  if (!m) die("a session process failed");
  if (m->kind != kind) die(std::string("unexpected message ") + m->kind);
  return *m;
}

}  // namespace

// Each pair's [1] end, and one signaling end, go to a child. The parent then closes those ends, so
// a child that dies shows up as a closed socket.
SessionProcesses::SessionProcesses(const std::vector<proto::ICEServer>& servers, std::uint64_t bytes) {
  int signaling[2], sender[2], receiver[2];
  messagePair(signaling);
  messagePair(sender);
  messagePair(receiver);
  sender_ = forkSide(runSender, servers, bytes, sender[1], signaling[0]);
  receiver_ = forkSide(runReceiver, servers, bytes, receiver[1], signaling[1]);
  for (int fd : {signaling[0], signaling[1], sender[1], receiver[1]}) close(fd);
  senderControl_ = sender[0];
  receiverControl_ = receiver[0];
}

SessionProcesses::~SessionProcesses() {
  for (int fd : {senderControl_, receiverControl_}) {
    // The quit makes each side close its peer, and waitpid then reaps both.
    sendMessage(fd, kQuit);
    close(fd);
  }
  for (pid_t pid : {sender_, receiver_}) waitpid(pid, nullptr, 0);
}

// Reads /proc, so it works only while both children are alive.
double SessionProcesses::cpuSeconds() const { return CpuSeconds(sender_) + CpuSeconds(receiver_); }

void SessionProcesses::waitOpen() { expect(senderControl_, kReady); }

double SessionProcesses::medianRoundTrip(int pings) {
  sendMessage(senderControl_, kPing, std::to_string(pings));
  // Blocks until the sender has finished every ping, including its warm-up.
  return std::strtod(expect(senderControl_, kRoundTrip).text.c_str(), nullptr);
}

void SessionProcesses::startTransfer() { sendMessage(senderControl_, kSend); }

TransferSpan SessionProcesses::finishTransfer() {
  auto text = expect(senderControl_, kSpan).text;
  char* end = nullptr;
  TransferSpan span;
  // The text is "start end", so strtoll's end pointer leads to the second number.
  span.startNs = std::strtoll(text.c_str(), &end, 10);
  span.endNs = std::strtoll(end, nullptr, 10);
  return span;
}

}  // namespace velmo::bench
