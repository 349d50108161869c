// Two peers in two processes over loopback: round-trip time of a small control message,
// and one-way throughput of 16 KiB binary messages with the sender keeping the channel's
// buffered amount at or below 2 MiB, printed beside the same transfer through a plain
// loopback TCP connection between the same two processes.
//
//   bench_rtc [MiB to send, default 64] [pings, default 2000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proto/channel_msg.hpp"
#include "proto/signal_msg.hpp"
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

// Signalling between the two processes: one JSON message per line over a socket pair.
class Pipe {
 public:
  // The reader starts at once, so messages arriving before any recv wait in `in`.
  explicit Pipe(int fd) : fd_(fd) {
    reader_ = std::thread([this] { readLoop(); });
  }
  // Shutting down first makes readLoop's blocking read return, so join cannot hang.
  ~Pipe() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  // The mutex keeps lines from callers on different threads whole; a short write resumes where it
  // stopped, while a write returning zero or an error abandons the rest of the line.
  void send(const proto::SignalMsg& m) {
    std::string line = proto::marshal(m) + "\n";
    std::lock_guard lock(mu_);
    for (std::size_t off = 0; off < line.size();) {
      auto n = ::write(fd_, line.data() + off, line.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  // Closed when the socket ends or fails, which is how a waiting recv learns the other process is
  // gone.
  util::Chan<proto::SignalMsg> in{256};

 private:
  // A read may hold part of a line or several lines: after reading `{a}\n{b`, only `{a}` is posted
  // and `{b` waits for its newline. Lines that do not decode are still removed.
  void readLoop() {
    std::string buf;
    char chunk[4096];
    for (;;) {
      auto n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
        if (auto m = proto::unmarshalSignal(std::string_view(buf).substr(0, nl))) in.send(std::move(*m));
        buf.erase(0, nl + 1);
      }
    }
    in.close();
  }

  int fd_;
  std::mutex mu_;
  std::thread reader_;
};

// The candidate callback holds the Pipe by reference, so the Pipe must outlive the peer; both
// callers declare the Pipe first and close the peer before returning.
std::shared_ptr<rtc::Peer> newPeer(Pipe& pipe) {
  rtc::ConfigureFactory({.LoopbackOnly = true});
  auto pc = rtc::NewPeer({{{"stun:127.0.0.1:9"}, "", ""}});
  if (!pc) die(pc.error().message);
  (*pc)->OnICECandidate([&pipe](std::optional<rtc::CandidateInit> c) {
    if (auto text = rtc::MarshalCandidate(c)) pipe.send({.Type = "candidate", .Candidate = *text});
  });
  return *pc;
}

// The answering side: echoes control messages, counts file bytes and says when all came.
void runHost(int sigFd, int listenFd, std::uint64_t total) {
  Pipe pipe(sigFd);
  bench::PeerSide side;
  side.pc = newPeer(pipe);
  std::shared_ptr<rtc::DataChannel> control;
  std::mutex mu;
  std::uint64_t received = 0;
  // Channels are told apart by label; "control" echoes each message unchanged and is kept, under
  // the mutex, for the file handler's "done".
  side.pc->OnDataChannel([&](std::shared_ptr<rtc::DataChannel> ch) {
    if (ch->Label() == "control") {
      {
        std::lock_guard lock(mu);
        control = ch;
      }
      ch->OnMessage([ch](std::span<const std::uint8_t> m) { (void)ch->Send(m); });
    } else if (ch->Label() == "file") {
      // Only an exact match with total sends "done"; main rounds total to whole messages, so 64
      // MiB in 16 KiB messages arrives as 4096 of them. The count restarts afterwards.
      ch->OnMessage([&](std::span<const std::uint8_t> m) {
        received += m.size();
        if (received == total) {
          std::lock_guard lock(mu);
          (void)control->Send(std::string_view(R"({"t":"done"})"));
          received = 0;
        }
      });
    }
  });

  // The TCP baseline runs inside this loop, so no signalling is read while it lasts.
  for (;;) {
    auto r = pipe.in.recv();
    if (!r) break;
    const auto& m = *r.value;
    if (m.Type == "candidate") side.candidate(m.Candidate);
    if (m.Type == "offer") {
      side.setRemote({rtc::SDPType::Offer, m.SDP});
      auto answer = side.pc->CreateAnswer();
      if (!answer || !side.pc->SetLocalDescription(*answer)) die("answer failed");
      pipe.send({.Type = "answer", .SDP = answer->SDP});
    }
    if (m.Type == "tcp") {
      // The socket was bound before fork and the viewer connects only after sending "tcp". The
      // one-byte reply after total bytes makes the viewer's timing cover delivery, not just writes
      // into the kernel's buffer.
      int conn = ::accept(listenFd, nullptr, nullptr);
      std::vector<char> buf(1 << 16);
      std::uint64_t got = 0;
      while (got < total) {
        auto n = ::read(conn, buf.data(), buf.size());
        if (n <= 0) break;
        got += static_cast<std::uint64_t>(n);
      }
      char ack = 1;
      (void)::write(conn, &ack, 1);
      ::close(conn);
    }
    if (m.Type == "bye") break;
  }
  side.pc->Close();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void runViewer(int sigFd, int port, std::uint64_t total, int pings) {
  Pipe pipe(sigFd);
  bench::PeerSide side;
  side.pc = newPeer(pipe);
  util::Chan<std::string> opened(8);
  util::Chan<std::vector<std::uint8_t>> replies(16);
  std::vector<std::shared_ptr<rtc::DataChannel>> channels;
  for (auto label : proto::ChannelLabels) {
    auto ch = side.pc->CreateDataChannel(std::string(label));
    if (!ch) die(ch.error().message);
    (*ch)->OnOpen([&opened, l = std::string(label)] { opened.trySend(l); });
    channels.push_back(*ch);
  }
  // Picked by position in proto::ChannelLabels; the host matches the labels "control" and "file",
  // so these indexes must name those entries.
  auto control = channels[2];
  auto file = channels[4];
  control->OnMessage([&](std::span<const std::uint8_t> m) { replies.trySend({m.begin(), m.end()}); });

  // Ends only when pipe.in closes, so this jthread's join at return waits for the host to close
  // its end after "bye".
  std::jthread reader([&] {
    for (;;) {
      auto r = pipe.in.recv();
      if (!r) return;
      if (r.value->Type == "answer") side.setRemote({rtc::SDPType::Answer, r.value->SDP});
      if (r.value->Type == "candidate") side.candidate(r.value->Candidate);
    }
  });

  auto setupStart = Clock::now();
  auto offer = side.pc->CreateOffer();
  if (!offer || !side.pc->SetLocalDescription(*offer)) die("offer failed");
  pipe.send({.Type = "offer", .SDP = offer->SDP});
  for (int i = 0; i < 5; ++i) {
    if (!opened.recvFor(30s)) die("channels did not open");
  }
  std::printf("set-up: offer to five open channels          %8.1f ms\n", ms(Clock::now() - setupStart));

  // Round trips of a small control message.
  std::vector<double> rtt;
  // One ping in flight at a time, each waiting for its echo; the first 100 are left out of the
  // figures.
  for (int i = 0; i < pings + 100; ++i) {
    proto::CtlMsg ping{.Type = "ping", .Nonce = static_cast<std::int64_t>(i + 1)};
    auto t0 = Clock::now();
    if (!control->Send(proto::marshal(ping))) die("ping send failed");
    if (!replies.recvFor(10s)) die("no pong");
    if (i >= 100) rtt.push_back(ms(Clock::now() - t0));  // the first 100 warm up
  }
  std::sort(rtt.begin(), rtt.end());
  // Lower nearest rank: with 2000 samples, p50 is index 999 (0.5 × 1999 = 999.5, truncated) and
  // p99 index 1979.
  auto pct = [&](double p) { return rtt[static_cast<std::size_t>(p * (rtt.size() - 1))]; };
  std::printf("rtc round trip, control message (%d)        p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", pings, pct(0.5),
              pct(0.99), rtt.back());

  // One-way throughput on "file".
  std::vector<std::uint8_t> chunk(kMessageSize, 0x5A);
  auto t0 = Clock::now();
  std::uint64_t waits = 0;
  // The sender sleeps in 1 ms steps while more than kBufferLimit is queued, so the queue exceeds
  // the limit by at most one message.
  for (std::uint64_t sent = 0; sent < total; sent += kMessageSize) {
    while (file->BufferedAmount() > kBufferLimit) {
      ++waits;
      std::this_thread::sleep_for(1ms);
    }
    if (!file->Send(chunk)) die("file send failed");
  }
  // Each ping already took its echo, so this reply is the host's "done" and the clock stops at
  // delivery, not at the last send.
  if (!replies.recvFor(120s)) die("the host did not report the end of the transfer");
  double rtcSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double mib = static_cast<double>(total) / (1024 * 1024);
  double rtcRate = static_cast<double>(total) / rtcSeconds / 1e6;
  std::printf("rtc one-way, 16 KiB messages, <= 2 MiB buffered: %.0f MiB in %.2f s = %7.1f MB/s (%llu waits)\n", mib,
              rtcSeconds, rtcRate, static_cast<unsigned long long>(waits));

  // The same bytes through plain loopback TCP between the same processes.
  pipe.send({.Type = "tcp"});
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("tcp connect failed");
  t0 = Clock::now();
  for (std::uint64_t sent = 0; sent < total; sent += kMessageSize) {
    for (std::size_t off = 0; off < chunk.size();) {
      auto n = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (n <= 0) die("tcp write failed");
      off += static_cast<std::size_t>(n);
    }
  }
  char ack;
  if (::read(fd, &ack, 1) != 1) die("tcp ack missing");
  double tcpSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double tcpRate = static_cast<double>(total) / tcpSeconds / 1e6;
  ::close(fd);
  std::printf("plain loopback TCP, same 16 KiB writes:          %.0f MiB in %.2f s = %7.1f MB/s\n", mib, tcpSeconds, tcpRate);
  std::printf("rtc / TCP throughput ratio: %.3f\n", rtcRate / tcpRate);

  pipe.send({.Type = "bye"});
  side.pc->Close();
}

}  // namespace

int main(int argc, char** argv) {
  // The first argument is in MiB: 64 becomes 67108864 bytes.
  std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64) * 1024 * 1024;
  int pings = argc > 2 ? std::atoi(argv[2]) : 2000;
  // Whole messages only, which the send loops' step and the host's equality test rely on.
  total -= total % kMessageSize;

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) die("socketpair failed");
  int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose; getsockname writes the chosen port back into addr for the
  // viewer.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd, 1) != 0 ||
      ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("tcp listen failed");
  }

  // Fork before either side creates its factory: each process gets its own WebRTC threads.
  pid_t child = ::fork();
  if (child < 0) die("fork failed");
  // The child hosts, keeping the listening socket; std::_Exit skips atexit handlers and static
  // destructors.
  if (child == 0) {
    ::close(pair[0]);
    runHost(pair[1], listenFd, total);
    std::_Exit(0);
  }
  ::close(pair[1]);
  ::close(listenFd);
  runViewer(pair[0], ntohs(addr.sin_port), total, pings);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Succeeds only when the host child exited normally with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
