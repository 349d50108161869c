// Velmo's side of the streaming comparison: a viewer that connects with the unattended
// password (first line of stdin) and prints, for every frame it composes,
// "frame <monotonic ns> <marker counter or -1> <bytes received on video so far>".
// It ends, closing the session, when stdin ends.
//
//   compare_viewer [--codings LIST] URL ID [QUALITY] < password-then-nothing
//
// QUALITY is "auto" for the host's automatic quality or a fixed JPEG quality from 1 to 100;
// without it the viewer asks for nothing and the host uses its default. --codings announces
// only the codings of the comma-separated LIST ("zpal,vp8", say) instead of all the viewer
// decodes; an empty LIST announces none, and the host sends JPEG tiles only.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "compare/marker.hpp"
#include "viewer/conn.hpp"
#include "viewer/conn_probe.hpp"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

// The host may send the screen scaled down (automatic quality): the cells are then read where
// the scaling put them.
int markerOf(const viewer::Screen& screen) {
  using namespace bench::marker;
  auto view = screen.read();
  const double scale = static_cast<double>(view.width()) / kScreenWidth;
  if (view.width() * 1.0 < (kX + kWidth) * scale || view.height() * 1.0 < (kY + kHeight) * scale) return -1;
  return read([&](int i) {
    const std::uint8_t* p = view.row(static_cast<int>(cellY() * scale)) + static_cast<int>(cellX(i) * scale) * 4;
    return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::vector<std::string>> codings;
  if (argc > 2 && std::string_view(argv[1]) == "--codings") {
    codings.emplace();
    std::stringstream list(argv[2]);
    for (std::string name; std::getline(list, name, ',');) codings->push_back(name);
    argc -= 2;
    argv += 2;
  }
  const std::string quality = argc == 4 ? argv[3] : "";
  const int fixedQuality = quality.empty() || quality == "auto" ? 0 : std::atoi(quality.c_str());
  if ((argc != 3 && argc != 4) || (!quality.empty() && quality != "auto" && (fixedQuality < 1 || fixedQuality > 100))) {
    std::fputs("usage: compare_viewer [--codings LIST] URL ID [auto|QUALITY]  (password on stdin)\n", stderr);
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);

  std::atomic<std::uint64_t> bytes = 0;
  viewer::Events ev{
      .OnFrame =
          [&bytes](const std::shared_ptr<viewer::Screen>& s) {
            const auto at = Clock::now().time_since_epoch().count();
            std::printf("frame %lld %d %llu\n", static_cast<long long>(at), markerOf(*s),
                        static_cast<unsigned long long>(bytes.load()));
            std::fflush(stdout);
          },
      .OnClosed = [](const std::string& why) { std::fprintf(stderr, "compare_viewer: closed: %s\n", why.c_str()); },
  };
  viewer::Settings settings{.ICEServers = std::vector<proto::ICEServer>{{{"stun:127.0.0.1:9"}, "", ""}}};
  if (codings) settings.Codings = *codings;
  auto conn = viewer::Connect({}, argv[1], argv[2], "compare-viewer", password, ev, settings);
  if (!conn) {
    std::fprintf(stderr, "compare_viewer: %s\n", conn.error().message.c_str());
    return 1;
  }
  viewer::ConnProbe::tapVideo(**conn, [&bytes](std::size_t n) { bytes += n; });
  if (quality == "auto") (*conn)->SetQuality(-1, 0);
  if (fixedQuality > 0) (*conn)->SetQuality(fixedQuality, 100);
  for (std::string line; std::getline(std::cin, line);) {
  }
  (*conn)->Close();
  return 0;
}
