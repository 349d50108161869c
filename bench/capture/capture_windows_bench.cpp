// GDI capture of the whole 1920 × 1080 screen (BitBlt into a DIB section, then BGRX → RGBA),
// beside a memcpy of the same frame measured in the same run. Cross-built by the MinGW build
// (windows/CMakeLists.txt) and run by hand under Wine on a 1920 × 1080 display:
//   wine build-windows/capture_windows_bench.exe
// Wine's GDI is not Windows': the figures orient, they do not predict Windows.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "capture/screen.hpp"

namespace {

using namespace velmo::capture;
using Clock = std::chrono::steady_clock;

struct Stats {
  double median, p90;  // milliseconds
};

Stats measure(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

}  // namespace

int main() {
  screen::Monitors found = screen::monitors();
  if (!found.error.empty() || found.bounds.empty()) {
    std::fprintf(stderr, "no display: %s\n", found.error.c_str());
    return 1;
  }
  const Rect bounds = found.bounds[found.primary];
  const int width = static_cast<int>(bounds.width()), height = static_cast<int>(bounds.height());
  constexpr int kRuns = 60;

  Image frame;
  if (std::string error = screen::grab(0, bounds, frame); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Each grab while the last frame is still held elsewhere, as the host's pipeline does.
  Image held;
  Stats grab = measure(kRuns, [&] {
    held = frame;
    screen::grab(0, bounds, frame);
  });

  std::vector<std::uint8_t> from(static_cast<std::size_t>(width) * height * 4, 1), to(from.size());
  Stats copy = measure(kRuns, [&] { std::memcpy(to.data(), from.data(), from.size()); });

  std::printf("display %dx%d, %d runs each (median / p90)\n", width, height, kRuns);
  std::printf("GDI grab (BitBlt + BGRX->RGBA): %7.2f / %7.2f ms\n", grab.median, grab.p90);
  std::printf("memcpy of one frame (baseline): %7.2f / %7.2f ms\n", copy.median, copy.p90);
  std::printf("grab / memcpy:                  %7.1fx\n", grab.median / copy.median);
  return 0;
}
