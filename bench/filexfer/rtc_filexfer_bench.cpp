// File transfer over a real WebRTC data channel on loopback. Sender and receiver are two
// processes (each with its own WebRTC threads). Each round sends the same number of bytes
// twice: raw 16 KiB messages with the sender's buffered-amount rule (above 2 MiB, wait
// 20 ms), then the file through filexfer::Send and the receiving side's Incoming, which
// writes it to disk. Printed: both rates, their ratio, and the receiving process's peak
// memory during the file transfers.
//
//   bench_filexfer_rtc [megabytes=200] [rounds=2]

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filexfer/incoming.hpp"
#include "filexfer/messages.hpp"
#include "filexfer/outgoing.hpp"
#include "rtc/peer.hpp"
#include "source_file.hpp"
#include "support/peer_side.hpp"
#include "util/chan.hpp"

namespace fs = std::filesystem;
using namespace velmo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using bench::die;

// Length-prefixed texts over the socket pair between the two processes.
void put(int fd, const std::string& s) {
  std::uint32_t n = static_cast<std::uint32_t>(s.size());
  if (::write(fd, &n, sizeof n) != sizeof n || ::write(fd, s.data(), n) != static_cast<ssize_t>(n)) die("pipe write");
}
std::string get(int fd) {
  std::uint32_t n = 0;
  if (::read(fd, &n, sizeof n) != sizeof n) die("pipe read");
  std::string s(n, '\0');
  for (std::size_t off = 0; off < n;) {
    auto got = ::read(fd, s.data() + off, n - off);
    if (got <= 0) die("pipe read");
    off += static_cast<std::size_t>(got);
  }
  return s;
}

// A loopback peer whose description is sent once its loopback candidates are in it, so
// nothing trickles. (Gathering as a whole ends only when the unreachable STUN server given to
// keep the peers off the network has timed out.)
struct Peer {
  std::shared_ptr<rtc::Peer> pc;
  util::Chan<char> gathered{64};

  Peer() {
    rtc::ConfigureFactory({.LoopbackOnly = true});
    auto made = rtc::NewPeer({{{"stun:127.0.0.1:9"}, "", ""}});
    if (!made) die(made.error().message);
    pc = *made;
    pc->OnICECandidate([this](std::optional<rtc::CandidateInit> c) {
      if (c) gathered.trySend(1);
    });
  }
  std::string describe(util::Result<rtc::SessionDescription> d) {
    if (!d || !pc->SetLocalDescription(*d)) die("local description");
    if (!gathered.recvFor(30s)) die("no local candidate");
    std::this_thread::sleep_for(200ms);  // the other loopback candidates come right after
    return pc->LocalDescription()->SDP;
  }
};

long kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string_view(field).size(), nullptr, 10);
  return -1;
}

// The receiving process: counts raw bytes, saves files, and answers on the same channel
// when a raw run is complete or a file is saved.
void receive(int fd, std::uint64_t total, const fs::path& downloads) {
  ::setenv("VELMO_DOWNLOAD_DIR", downloads.c_str(), 1);
  Peer side;
  filexfer::Incoming incoming([&](const std::string&, const std::string& path, std::optional<util::Error> e) {
    if (e) die("receive: " + e->message);
    put(fd, path);
  });
  std::uint64_t raw = 0;
  side.pc->OnDataChannel([&](std::shared_ptr<rtc::DataChannel> ch) {
    if (ch->Label() == "raw") {
      ch->OnMessage([&, ch](std::span<const std::uint8_t> m) {
        if ((raw += m.size()) < total) return;
        raw = 0;
        put(fd, "raw");
      });
    } else {
      ch->OnMessage([&](std::span<const std::uint8_t> m) { incoming.onFile(true, m); });
    }
  });
  if (!side.pc->SetRemoteDescription({rtc::SDPType::Offer, get(fd)})) die("remote offer");
  put(fd, side.describe(side.pc->CreateAnswer()));

  // Told before each file round; the peak is reset to what is resident now.
  for (std::string cmd = get(fd); cmd != "bye"; cmd = get(fd)) {
    if (cmd == "reset") {
      std::ofstream("/proc/self/clear_refs") << "5";
      put(fd, std::to_string(kib("VmRSS:")));
    } else if (cmd == "peak") {
      put(fd, std::to_string(kib("VmHWM:")));
    }
  }
  side.pc->Close();
}

double mbps(std::uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / std::chrono::duration<double>(d).count() / 1e6;
}

void send(int fd, std::uint64_t total, int rounds, const fs::path& src) {
  Peer side;
  util::Chan<char> opened{2};
  std::shared_ptr<rtc::DataChannel> raw, file;
  for (auto* ch : {&raw, &file}) {
    auto made = side.pc->CreateDataChannel(ch == &raw ? "raw" : "file");
    if (!made) die(made.error().message);
    (*made)->OnOpen([&] { opened.trySend(1); });
    *ch = *made;
  }
  put(fd, side.describe(side.pc->CreateOffer()));
  if (!side.pc->SetRemoteDescription({rtc::SDPType::Answer, get(fd)})) die("remote answer");
  for (int i = 0; i < 2; ++i)
    if (!opened.recvFor(30s)) die("channels did not open");

  std::printf("%llu MiB per run, 16 KiB messages, at most 2 MiB buffered\n",
              static_cast<unsigned long long>(total >> 20));
  std::vector<std::uint8_t> message(1 + filexfer::kChunkSize, 0x5A);
  message[0] = static_cast<std::uint8_t>(filexfer::Kind::chunk);
  double rawSum = 0, fileSum = 0;
  long peak = 0, base = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (std::uint64_t sent = 0; sent < total; sent += filexfer::kChunkSize) {
      while (raw->BufferedAmount() > filexfer::kMaxBuffered) std::this_thread::sleep_for(20ms);
      if (!raw->Send(message)) die("raw send failed");
    }
    if (get(fd) != "raw") die("raw run not confirmed");
    double rawRate = mbps(total, Clock::now() - t0);

    put(fd, "reset");
    base = std::strtol(get(fd).c_str(), nullptr, 10);
    t0 = Clock::now();
    bool ok = false;
    filexfer::Send({}, *filexfer::channelOver(file), src, {}, [&](util::Status s) { ok = s.has_value(); });
    fs::path saved = get(fd);
    double fileRate = mbps(total, Clock::now() - t0);
    put(fd, "peak");
    peak = std::max(peak, std::strtol(get(fd).c_str(), nullptr, 10) - base);
    if (!ok || fs::file_size(saved) != total) die("the file did not arrive whole");
    fs::remove(saved);

    std::printf("round %d: raw data channel %7.1f MB/s   file transfer %7.1f MB/s   ratio %.3f\n", r + 1, rawRate,
                fileRate, fileRate / rawRate);
    rawSum += rawRate;
    fileSum += fileRate;
  }
  std::printf("mean:    raw data channel %7.1f MB/s   file transfer %7.1f MB/s   ratio %.3f\n", rawSum / rounds,
              fileSum / rounds, fileSum / rawSum);
  std::printf("receiving process: peak resident growth during a file %ld KiB (resident before %ld KiB)\n", peak, base);
  put(fd, "bye");
  side.pc->Close();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  // Anything but positive numbers (a "--help" included) would send nothing and wait forever.
  if (megabytes == 0 || rounds < 1) die("usage: bench_filexfer_rtc [megabytes=200] [rounds=2]");
  const std::uint64_t total = megabytes << 20;
  fs::path work = fs::temp_directory_path() / ("velmo-bench-filexfer-rtc-" + std::to_string(::getpid()));
  fs::create_directories(work / "downloads");
  fs::path src = work / "source.bin";
  writeSourceFile(src, megabytes);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) die("socketpair");
  // Fork before either side makes its factory.
  pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    ::close(pair[0]);
    receive(pair[1], total, work / "downloads");
    std::_Exit(0);
  }
  ::close(pair[1]);
  send(pair[0], total, rounds, src);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(work);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
