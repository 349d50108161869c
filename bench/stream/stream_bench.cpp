// Screen streaming at 1920 × 1080 on this machine, measured in one run.
//
// (3) The viewer's share of a full frame: the 135 tiles of a desktop-like picture (JPEG at
//     the host's default quality 70) checked, decoded and drawn into the composed screen,
//     beside raw TurboJPEG decoding of the same tiles into one buffer (the baseline).
// (4) Whole-screen motion end to end over loopback. The host engine runs in a child process
//     of its own, so that its CPU time is the host's alone; the rendezvous server and the
//     viewer run here. The host's screen scrolls on every capture tick, so every tile
//     changes on every frame. Reported: frames per second reaching the viewer's OnFrame,
//     bytes per second on "video", the time from the end of the host's grab to the viewer's
//     OnFrame for that frame (p50, p99; both processes read the same monotonic clock), and
//     the host process's CPU time (user + system, getrusage) over the run as a share of one
//     core. The figures are for one viewer; the machine's other work is not excluded.

#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/jpeg.hpp"
#include "capture/tiler.hpp"
#include "host/engine.hpp"
#include "input/null_injector.hpp"
#include "proto/tile_codec.hpp"
#include "rtc/peer.hpp"
#include "stream/desktop_frames.hpp"
#include "support/rendezvous.hpp"
#include "viewer/conn.hpp"
#include "viewer/conn_probe.hpp"
#include "viewer/frames.hpp"

namespace {

using namespace velmo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kQuality = 70;
constexpr auto kRun = 10s;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The tile messages of one full frame, as the host sends them.
std::vector<std::vector<std::uint8_t>> fullFrameTiles(const capture::Image& frame, double* hostMs = nullptr) {
  auto t0 = Clock::now();
  capture::Tiler tiler(128);
  capture::TileEncoder enc;
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& r : tiler.Diff(frame)) {
    auto jpeg = enc.Encode(frame, r, kQuality);
    if (!jpeg) continue;
    out.push_back(proto::EncodeTile(static_cast<int>(r.minX), static_cast<int>(r.minY), static_cast<int>(r.width()),
                                    static_cast<int>(r.height()), *jpeg));
  }
  if (hostMs) *hostMs = ms(Clock::now() - t0);
  return out;
}

void decodeAndCompose(const capture::Image& frame) {
  double hostMs = 0;
  auto tiles = fullFrameTiles(frame, &hostMs);
  std::size_t bytes = 0;
  for (const auto& t : tiles) bytes += t.size();

  constexpr int kReps = 60;
  auto screen = viewer::Screen::make(bench::kWidth, bench::kHeight);
  viewer::VideoDecoders decoders;
  std::vector<double> viewerMs, rawMs;

  tjhandle raw = tjInitDecompress();
  std::vector<std::uint8_t> scratch(128 * 128 * 4);
  for (int rep = 0; rep < kReps; ++rep) {
    auto t0 = Clock::now();
    for (const auto& t : tiles) {
      if (viewer::applyVideo(t, screen.get(), decoders) != viewer::VideoOutcome::Drawn) std::abort();
    }
    auto t1 = Clock::now();
    for (const auto& t : tiles) {
      auto tile = proto::DecodeTile(t);
      auto* src = const_cast<unsigned char*>(tile->Payload.data());
      int w = 0, h = 0, ss = 0, cs = 0;
      tjDecompressHeader3(raw, src, tile->Payload.size(), &w, &h, &ss, &cs);
      if (tjDecompress2(raw, src, tile->Payload.size(), scratch.data(), w, w * 4, h, TJPF_RGBA, 0) != 0) std::abort();
    }
    auto t2 = Clock::now();
    viewerMs.push_back(ms(t1 - t0));
    rawMs.push_back(ms(t2 - t1));
  }
  tjDestroy(raw);
  double v = percentile(viewerMs, 0.5), r = percentile(rawMs, 0.5);
  std::printf("(3) viewer decode + compose of a full 1920x1080 frame (%zu tiles, %zu bytes at q%d)\n", tiles.size(),
              bytes, kQuality);
  std::printf("    viewer onVideo path   %7.2f ms/frame (median of %d)\n", v, kReps);
  std::printf("    raw TurboJPEG decode  %7.2f ms/frame   ratio %.2fx\n", r, v / r);
  std::printf("    (host side, for scale: diff + encode of the same frame %.2f ms, once)\n", hostMs);
}

// --- end to end ---------------------------------------------------------------------------

bool writeAll(int fd, const void* data, std::size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    auto k = ::write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}
bool readAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    auto k = ::read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}
std::string readLine(int fd) {
  std::string s;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') s += c;
  return s;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the host process reports at the end: its CPU seconds and wall seconds between the
// parent's 'b' and 'e', and the end of every grab (steady-clock nanoseconds) by grab number.
struct HostReport {
  double cpu = 0, wall = 0;
  std::vector<std::int64_t> grabEnds;
};

// The child: a host engine whose screen scrolls on every tick; commands on `cmd`, reports on
// `out`.
[[noreturn]] void hostProcess(int cmd, int out) {
  rtc::ConfigureFactory({.LoopbackOnly = true});
  auto url = readLine(cmd);
  auto frames = bench::animation();
  std::vector<std::int64_t> grabEnds(1 << 16);
  std::atomic<std::size_t> grabs = 0;

  host::Engine engine;
  engine.SignalURL = url;
  engine.Name = "bench-host";
  engine.Injector = std::make_shared<input::NullInjector>();
  engine.Displays = {{.Index = 0, .Bounds = {0, 0, bench::kWidth, bench::kHeight}}};
  engine.Capture = [&]() -> util::Result<capture::Image> {
    auto n = grabs.fetch_add(1);
    auto frame = frames[n % frames.size()];
    if (n < grabEnds.size()) grabEnds[n] = Clock::now().time_since_epoch().count();
    return frame;
  };
  engine.OnID = [out](const std::string& id) { writeAll(out, (id + "\n").data(), id.size() + 1); };
  engine.OnConsent = [](host::ConsentRequest r) { r.Respond(true, {.View = true}); };
  std::jthread runner([&](std::stop_token stop) { engine.Run(stop); });

  double cpu0 = 0;
  Clock::time_point wall0;
  HostReport rep;
  for (char c; ::read(cmd, &c, 1) == 1;) {
    if (c == 'b') {
      cpu0 = cpuSeconds();
      wall0 = Clock::now();
    } else if (c == 'e') {
      rep.cpu = cpuSeconds() - cpu0;
      rep.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
      break;
    }
  }
  runner.request_stop();
  runner.join();
  std::size_t n = std::min<std::size_t>(grabs.load(), grabEnds.size());
  writeAll(out, &rep.cpu, sizeof rep.cpu);
  writeAll(out, &rep.wall, sizeof rep.wall);
  writeAll(out, &n, sizeof n);
  writeAll(out, grabEnds.data(), n * sizeof(std::int64_t));
  std::fflush(nullptr);
  _exit(0);
}

struct Seen {
  std::int64_t at;  // steady-clock nanoseconds of OnFrame
  int stamp;
};

void endToEnd(int cmd, int out) {
  test::Rendezvous server;
  if (!server.ok()) {
    std::printf("(4) the rendezvous server did not start: %s\n", server.error().c_str());
    return;
  }
  auto url = server.url() + "\n";
  writeAll(cmd, url.data(), url.size());
  auto id = readLine(out);

  std::mutex mu;
  std::vector<Seen> seen;
  std::atomic<bool> measuring = false;
  std::atomic<std::uint64_t> bytes = 0;
  viewer::Events ev{.OnFrame = [&](const std::shared_ptr<viewer::Screen>& s) {
    auto now = Clock::now().time_since_epoch().count();
    if (!measuring) return;
    int stamp;
    {
      auto view = s->read();
      stamp = bench::stampOf(view.data(), view.pitch());
    }
    std::lock_guard lock(mu);
    seen.push_back({now, stamp});
  }};
  auto conn = viewer::Connect({}, server.url(), id, "bench-viewer", "", ev,
                              {.ICEServers = std::vector<proto::ICEServer>{{{"stun:127.0.0.1:9"}, "", ""}}});
  if (!conn) {
    std::printf("(4) Connect failed: %s\n", conn.error().message.c_str());
    return;
  }
  viewer::ConnProbe::tapVideo(**conn, [&](std::size_t n) {
    if (measuring) bytes += n;
  });
  std::this_thread::sleep_for(2s);  // past the first full frames and any refresh
  measuring = true;
  writeAll(cmd, "b", 1);
  auto start = Clock::now();
  std::this_thread::sleep_for(kRun);
  measuring = false;
  writeAll(cmd, "e", 1);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();

  HostReport rep;
  std::size_t n = 0;
  readAll(out, &rep.cpu, sizeof rep.cpu);
  readAll(out, &rep.wall, sizeof rep.wall);
  readAll(out, &n, sizeof n);
  rep.grabEnds.resize(n);
  readAll(out, rep.grabEnds.data(), n * sizeof(std::int64_t));
  (*conn)->Close();

  // Each frame shown is matched to the latest grab before it whose picture carries its stamp.
  std::vector<double> latency;
  for (const auto& f : seen) {
    for (std::size_t g = n; g-- > 0;) {
      if (rep.grabEnds[g] == 0 || rep.grabEnds[g] > f.at) continue;
      if (static_cast<int>(g % bench::kAnimationFrames) != f.stamp) continue;
      latency.push_back(static_cast<double>(f.at - rep.grabEnds[g]) / 1e6);
      break;
    }
  }
  double fps = static_cast<double>(seen.size()) / wall;
  std::printf("(4) end to end over loopback, whole 1920x1080 screen changing every 50 ms tick, %.0f s\n", wall);
  std::printf("    frames per second at the viewer  %6.1f   (capture ticks: 20/s)\n", fps);
  std::printf("    bytes per second on \"video\"      %6.2f MB/s  (%.0f KB per frame)\n",
              static_cast<double>(bytes.load()) / wall / 1e6,
              seen.empty() ? 0.0 : static_cast<double>(bytes.load()) / static_cast<double>(seen.size()) / 1e3);
  std::printf("    grab end -> OnFrame latency      p50 %.1f ms, p99 %.1f ms (%zu frames matched)\n",
              percentile(latency, 0.5), percentile(latency, 0.99), latency.size());
  std::printf("    host process CPU                 %.1f %% of one core (%.2f s CPU in %.2f s)\n",
              100 * rep.cpu / rep.wall, rep.cpu, rep.wall);
}

}  // namespace

int main() {
  // The host gets its own process before any thread exists here.
  int toHost[2], fromHost[2];
  if (pipe(toHost) != 0 || pipe(fromHost) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(toHost[1]);
    close(fromHost[0]);
    hostProcess(toHost[0], fromHost[1]);
  }
  close(toHost[0]);
  close(fromHost[1]);

  rtc::ConfigureFactory({.LoopbackOnly = true});
  auto frames = bench::animation();
  decodeAndCompose(frames[0]);
  std::fflush(stdout);
  endToEnd(toHost[1], fromHost[0]);
  close(toHost[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}
