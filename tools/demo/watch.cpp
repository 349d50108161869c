// A console viewer for trying a host out without the desktop application: connects with the
// unattended password, prints once a second what arrived, and keeps a JPEG snapshot of the
// remote screen up to date. With --sweep it also moves the remote pointer in a circle, to
// show that control works.
//
//   echo PASSWORD | velmo-watch ws://127.0.0.1:8080/ws 123456789 [--seconds N] [--snapshot FILE] [--sweep]

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "capture/jpeg.hpp"
#include "viewer/conn.hpp"

namespace {

using namespace velmo;
using namespace std::chrono_literals;

struct Args {
  std::string url, id;
  int seconds = 0;  // 0: until the session ends
  std::string snapshot = "remote.jpg";
  bool sweep = false;
};

bool parse(int argc, char** argv, Args& a) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) a.seconds = std::atoi(argv[++i]);
    else if (arg == "--snapshot" && i + 1 < argc) a.snapshot = argv[++i];
    else if (arg == "--sweep") a.sweep = true;
    else if (positional == 0 && !arg.starts_with("-")) a.url = arg, ++positional;
    else if (positional == 1 && !arg.starts_with("-")) a.id = arg, ++positional;
    else return false;
  }
  return positional == 2;
}

// What the connection reported since the last line printed.
struct Tally {
  std::atomic<int> frames = 0;
  std::atomic<std::int64_t> rttMs = -1;
  std::atomic<bool> relayed = false;
  std::atomic<bool> control = false;
  std::atomic<bool> reconnecting = false;
  std::mutex mu;  // guards screen and closedWhy
  std::shared_ptr<viewer::Screen> screen;
  std::string closedWhy;
};

// The screen as a JPEG file, replaced whole so that a viewer of the file never sees half of it.
void writeSnapshot(const viewer::Screen& screen, const std::string& file) {
  capture::Image copy;
  {
    auto view = screen.read();
    copy = capture::Image::make(view.width(), view.height());
    for (int y = 0; y < view.height(); ++y) std::memcpy(copy.row(y), view.row(y), copy.pitch());
  }
  capture::TileEncoder encoder;
  auto jpeg = encoder.Encode(copy, {0, 0, copy.width(), copy.height()}, 85);
  if (!jpeg) return;
  const std::string temp = file + ".part";
  std::ofstream(temp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, args)) {
    std::fputs("usage: echo PASSWORD | velmo-watch URL ID [--seconds N] [--snapshot FILE] [--sweep]\n", stderr);
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);

  Tally t;
  viewer::Events ev{
      .OnFrame =
          [&t](const std::shared_ptr<viewer::Screen>& s) {
            ++t.frames;
            std::lock_guard lock(t.mu);
            t.screen = s;
          },
      .OnPerms = [&t](proto::Permissions p) { t.control = p.Control; },
      .OnClosed =
          [&t](const std::string& why) {
            std::lock_guard lock(t.mu);
            t.closedWhy = why;
          },
      .OnReconnecting = [&t](bool on) { t.reconnecting = on; },
      .OnStats =
          [&t](bool relayed, std::int64_t rtt) {
            t.relayed = relayed;
            t.rttMs = rtt;
          },
  };

  std::printf("connecting to %s through %s …\n", args.id.c_str(), args.url.c_str());
  std::fflush(stdout);
  auto conn = viewer::Connect({}, args.url, args.id, "velmo-watch", password, ev);
  if (!conn) {
    std::fprintf(stderr, "velmo-watch: %s\n", conn.error().message.c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  for (int second = 1; args.seconds == 0 || second <= args.seconds; ++second) {
    for (int step = 0; step < 50; ++step) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * (second - 1) + 20 * step));
      std::shared_ptr<viewer::Screen> screen;
      {
        std::lock_guard lock(t.mu);
        screen = t.screen;
      }
      if (args.sweep && t.control && screen) {
        const double angle = (second * 50 + step) * 0.06;
        const double r = std::min(screen->width(), screen->height()) / 3.0;
        (*conn)->MouseMove(static_cast<std::int64_t>(screen->width() / 2 + r * std::cos(angle)),
                           static_cast<std::int64_t>(screen->height() / 2 + r * std::sin(angle)));
      }
    }
    std::shared_ptr<viewer::Screen> screen;
    std::string closedWhy;
    {
      std::lock_guard lock(t.mu);
      screen = t.screen;
      closedWhy = t.closedWhy;
    }
    if (!closedWhy.empty()) {
      std::printf("session ended: %s\n", closedWhy.c_str());
      return 0;
    }
    if (screen) writeSnapshot(*screen, args.snapshot);
    std::printf("%3ds  %2d frames/s  screen %dx%d  rtt %s  %s%s  snapshot %s\n", second, t.frames.exchange(0),
                screen ? screen->width() : 0, screen ? screen->height() : 0,
                t.rttMs < 0 ? "—" : (std::to_string(t.rttMs.load()) + " ms").c_str(),
                t.relayed ? "relayed" : "direct", t.reconnecting ? "  (reconnecting)" : "", args.snapshot.c_str());
    std::fflush(stdout);
  }
  (*conn)->Close();
  return 0;
}
