// Host-side cost of one capture tick at 1920×1080, each figure beside a baseline measured in
// the same run:
//   1. unchanged screen: grab + diff, next to memcpy of the same frame;
//      and a line of text (300 × 16) redrawn every tick: grab + diff, next to the same tick
//      while the previous frame is still held, which makes every grab read the whole screen;
//   2. whole screen changed: grab + diff + JPEG q70 of the 135 tiles through TileEncoder, each
//      tile row encoded once hashed, next to hashing the whole frame before encoding, and to raw
//      TurboJPEG encoding of the same tiles;
//   3. CRC-32C throughput, SSE4.2 kernel next to the table;
//   4. downscaling, for the record;
//   5. pictures from a clock digit to a strip (grey text, text on colour): bytes and time
//      through TileEncoder, next to raw TurboJPEG at the same quality.
// Runs its own Xvfb. Build with optimisation (CMAKE_BUILD_TYPE=Release) for figures that mean
// anything.

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "capture/crc32c.hpp"
#include "capture/display.hpp"
#include "capture/jpeg.hpp"
#include "capture/scale.hpp"
#include "capture/tiler.hpp"
// X11 last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/xvfb.hpp"

namespace {

using namespace velmo::capture;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr int kQuality = 70;

struct Stats {
  double median, p90;  // milliseconds
};

Stats measure(int runs, const std::function<void()>& setup, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    if (setup) setup();
    auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// Something like a desktop: a gradient background, windows with title bars, and lines of
// glyph-like marks on white. Different seeds give different pictures in every tile.
Image desktop(unsigned seed) {
  std::mt19937 rng(seed);
  Image img = Image::make(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = img.row(y) + 4 * x;
      p[0] = static_cast<std::uint8_t>(20 + (x + seed * 7) % 60);
      p[1] = static_cast<std::uint8_t>(60 + y * 80 / kH);
      p[2] = static_cast<std::uint8_t>(120 + (x + y + seed) % 100);
      p[3] = 255;
    }
  auto fill = [&](int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(kH, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(kW, x0 + w); ++x) {
        std::uint8_t* p = img.row(y) + 4 * x;
        p[0] = r, p[1] = g, p[2] = b;
      }
  };
  for (int win = 0; win < 6; ++win) {
    int x0 = static_cast<int>(rng() % 1200), y0 = static_cast<int>(rng() % 500);
    int w = 500 + static_cast<int>(rng() % 600), h = 300 + static_cast<int>(rng() % 450);
    fill(x0, y0, w, h, 250, 250, 250);
    fill(x0, y0, w, 28, 40, 90, static_cast<std::uint8_t>(150 + win * 15));
    for (int line = y0 + 40; line + 12 < y0 + h; line += 18)
      for (int x = x0 + 10; x < x0 + w - 10;) {
        int word = 4 + static_cast<int>(rng() % 40);
        for (int g = 0; g < word; g += 2) fill(x + g, line + static_cast<int>(rng() % 3), 1, 8 + static_cast<int>(rng() % 4), 30, 30, 30);
        x += word + 6;
      }
  }
  return img;
}

// Dark strokes in lines of text on a light grey background, or on a coloured one.
Image glyphs(int width, int height, bool grey) {
  Image img = Image::make(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = img.row(y) + 4 * x;
      const bool ink = y % 16 >= 3 && y % 16 < 13 && (x * 7 + y * 3) % 5 < 2;
      p[0] = ink ? 20 : (grey ? 240 : 250);
      p[1] = ink ? 20 : (grey ? 240 : 235);
      p[2] = ink ? 20 : (grey ? 240 : 200);
      p[3] = 255;
    }
  return img;
}

void putOnScreen(::Display* d, const Image& rgba) {
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t* p = rgba.pixel(x, y);
      std::uint8_t* q = &bgrx[(static_cast<std::size_t>(y) * kW + x) * 4];
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 0;
    }
  XImage* img = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, reinterpret_cast<char*>(bgrx.data()), kW, kH, 32, 0);
  XPutImage(d, DefaultRootWindow(d), DefaultGC(d, 0), img, 0, 0, 0, 0, kW, kH);
  XSync(d, False);
  img->data = nullptr;
  XDestroyImage(img);
}

std::vector<Rect> allTiles() {
  std::vector<Rect> out;
  for (int y = 0; y < kH; y += 128)
    for (int x = 0; x < kW; x += 128) out.push_back(Rect{x, y, std::min(x + 128, kW), std::min(y + 128, kH)});
  return out;
}

}  // namespace

int main() {
  velmo::test::Xvfb server(kW, kH);
  if (!server.ok()) {
    std::fprintf(stderr, "no Xvfb: %s\n", server.error().c_str());
    return 1;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
  ::Display* x = XOpenDisplay(server.display().c_str());
  const Image frameA = desktop(1), frameB = desktop(2);
  putOnScreen(x, frameA);

  auto displays = List();
  if (!displays) {
    std::fprintf(stderr, "%s\n", displays.error().message.c_str());
    return 1;
  }
  const velmo::capture::Display screen = (*displays)[0];
  const std::size_t frameBytes = static_cast<std::size_t>(kW) * kH * 4;
  std::printf("capture benchmark, %dx%d, %zu bytes per frame, %d runs each\n\n", kW, kH, frameBytes, 100);

  // 1. Unchanged screen.
  Tiler tiler = NewTiler(128);
  { auto warm = Grab(screen); tiler.Diff(*warm); }
  std::size_t changed = 0;
  Stats tick = measure(100, nullptr, [&] {
    auto frame = Grab(screen);
    changed += tiler.Diff(*frame).size();
  });
  Stats grabOnly = measure(100, nullptr, [&] { auto frame = Grab(screen); });
  Stats diffOnly = measure(100, nullptr, [&] { changed += tiler.Diff(frameA).size(); });
  std::vector<std::uint8_t> src(frameBytes, 1), dst(frameBytes, 2);
  Stats copy = measure(100, nullptr, [&] {
    std::memcpy(dst.data(), src.data(), frameBytes);
    asm volatile("" : : "r"(dst.data()) : "memory");
  });
  std::printf("1. unchanged screen (tiles reported: %zu)\n", changed);
  std::printf("   grab + diff           median %6.2f ms  p90 %6.2f ms\n", tick.median, tick.p90);
  std::printf("     of which grab       median %6.2f ms\n", grabOnly.median);
  std::printf("     of which diff       median %6.2f ms\n", diffOnly.median);
  std::printf("   memcpy of the frame   median %6.2f ms  p90 %6.2f ms\n", copy.median, copy.p90);
  std::printf("   ratio                 %.2fx memcpy\n", tick.median / copy.median);

  // A line of text that changes every tick: only the drawn area is read again, unless the
  // caller still holds the last frame.
  GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
  unsigned long ink = 0;
  auto typeLine = [&] {
    XSetForeground(x, gc, ink++ & 0xFFFFFF);
    XFillRectangle(x, DefaultRootWindow(x), gc, 400, 500, 300, 16);
    XSync(x, False);
  };
  Stats line = measure(100, typeLine, [&] { changed += tiler.Diff(*Grab(screen)).size(); });
  velmo::util::Result<Image> held = Grab(screen);
  Stats lineWhole = measure(100, typeLine, [&] {
    auto frame = Grab(screen);
    changed += tiler.Diff(*frame).size();
    held = std::move(frame);
  });
  held = Image{};
  XFreeGC(x, gc);
  std::printf("   a 300x16 line redrawn median %6.2f ms  (whole-screen reads: %6.2f ms, ratio %.2fx)\n\n", line.median,
              lineWhole.median, line.median / lineWhole.median);

  // 2. Every tile changed: the screen alternates between two desktops. Each tile row is
  // encoded as soon as it is hashed (as the host does), next to hashing the whole frame first
  // and then encoding, which reads the pixels from memory a second time; the two take turns.
  TileEncoder encoder;
  std::size_t jpegBytes = 0, tiles = 0;
  bool useB = true;
  auto flip = [&] {
    putOnScreen(x, useB ? frameB : frameA);
    useB = !useB;
  };
  auto encodeAll = [&](const Image& frame, std::span<const Rect> rects) {
    for (const Rect& r : rects) {
      auto jpeg = encoder.Encode(frame, r, kQuality);
      if (jpeg) jpegBytes += jpeg->size(), ++tiles;
    }
  };
  constexpr int kTurns = 6, kFramesPerTurn = 20;
  std::vector<double> byRow, wholeFirst;  // each turn's median
  for (int turn = 0; turn < kTurns; ++turn) {
    Stats rows = measure(kFramesPerTurn, flip, [&] {
      auto frame = Grab(screen);
      tiler.Diff(*frame, [&](std::span<const Rect> row) {
        encodeAll(*frame, row);
        return true;
      });
    });
    Stats whole = measure(kFramesPerTurn, flip, [&] {
      auto frame = Grab(screen);
      encodeAll(*frame, tiler.Diff(*frame));
    });
    byRow.push_back(rows.median);
    wholeFirst.push_back(whole.median);
  }
  std::sort(byRow.begin(), byRow.end());
  std::sort(wholeFirst.begin(), wholeFirst.end());
  struct Turns {
    double median, worst;  // of the turns' medians, ms
  };
  const Turns full{byRow[byRow.size() / 2], byRow.back()};
  const Turns fullWholeFirst{wholeFirst[wholeFirst.size() / 2], wholeFirst.back()};
  const std::size_t frames = 2 * kTurns * kFramesPerTurn;
  const std::size_t tilesPerFrame = tiles / frames;
  const double bytesPerFrame = static_cast<double>(jpegBytes) / static_cast<double>(frames);

  Tiler memTiler = NewTiler(128);
  useB = true;
  Stats diffEncode = measure(100, nullptr, [&] {
    const Image& frame = useB ? frameB : frameA;
    useB = !useB;
    for (const Rect& r : memTiler.Diff(frame)) (void)encoder.Encode(frame, r, kQuality);
  });

  tjhandle tj = tjInitCompress();
  unsigned long capacity = tjBufSize(128, 128, TJSAMP_420);
  unsigned char* out = tjAlloc(static_cast<int>(capacity));
  const std::vector<Rect> grid = allTiles();
  useB = true;
  Stats raw = measure(100, nullptr, [&] {
    const Image& frame = useB ? frameB : frameA;
    useB = !useB;
    for (const Rect& r : grid) {
      unsigned long size = capacity;
      tjCompress2(tj, frame.pixel(static_cast<int>(r.minX), static_cast<int>(r.minY)), static_cast<int>(r.width()),
                  static_cast<int>(frame.pitch()), static_cast<int>(r.height()), TJPF_RGBA, &out, &size, TJSAMP_420,
                  kQuality, TJFLAG_NOREALLOC);
    }
  });
  tjFree(out);
  tjDestroy(tj);
  std::printf("2. whole screen changed (%zu tiles per frame, %.0f KB of JPEG per frame at q%d)\n", tilesPerFrame,
              bytesPerFrame / 1024, kQuality);
  std::printf("   grab + diff + JPEG    median %6.2f ms  worst turn %6.2f ms  (each tile row encoded once hashed)\n",
              full.median, full.worst);
  std::printf("     whole frame first   median %6.2f ms  worst turn %6.2f ms  (%.2fx)\n", fullWholeFirst.median,
              fullWholeFirst.worst, fullWholeFirst.median / full.median);
  std::printf("   diff + JPEG           median %6.2f ms  p90 %6.2f ms\n", diffEncode.median, diffEncode.p90);
  std::printf("   raw TurboJPEG tiles   median %6.2f ms  p90 %6.2f ms\n", raw.median, raw.p90);
  std::printf("   ratio                 %.2fx raw (grab + diff + JPEG), %.2fx raw (diff + JPEG)\n\n",
              full.median / raw.median, diffEncode.median / raw.median);

  // 3. CRC-32C kernels, on the whole frame and on 512-byte tile rows.
  auto throughput = [&](std::uint32_t (*fn)(std::uint32_t, const void*, std::size_t), std::size_t chunk) {
    std::uint32_t sink = 0;
    Stats s = measure(30, nullptr, [&] {
      for (std::size_t off = 0; off + chunk <= frameBytes; off += chunk) sink ^= fn(sink, frameA.data() + off, chunk);
    });
    asm volatile("" : : "r"(sink));
    return static_cast<double>(frameBytes / chunk * chunk) / (s.median / 1000) / 1e9;
  };
  std::printf("3. CRC-32C throughput\n");
  const double tableWhole = throughput(&crc32cTable, frameBytes), tableRows = throughput(&crc32cTable, 512);
  if (cpuHasSse42()) {
    const double sseWhole = throughput(&crc32cSse42, frameBytes), sseRows = throughput(&crc32cSse42, 512);
    std::printf("   whole frame           SSE4.2 %6.2f GB/s   table %6.2f GB/s   %.1fx\n", sseWhole, tableWhole,
                sseWhole / tableWhole);
    std::printf("   512-byte rows         SSE4.2 %6.2f GB/s   table %6.2f GB/s   %.1fx\n", sseRows, tableRows,
                sseRows / tableRows);
  } else {
    std::printf("   no SSE4.2 on this CPU; table: %.2f GB/s whole, %.2f GB/s rows\n", tableWhole, tableRows);
  }

  // Downscaling, for the record.
  Image small;
  Stats scale = measure(50, nullptr, [&] { Downscale(frameA, 50, small); });
  std::printf("\n4. downscale to 50%% (bilinear)  median %6.2f ms\n", scale.median);

  // 5. Small pictures: a changed clock digit, a line of text, up to a whole tile.
  std::printf("\n5. pictures at q%d: TileEncoder beside raw TurboJPEG (4:2:0, standard tables)\n", kQuality);
  std::printf("   %-9s %-7s %8s %8s %7s %9s %9s %7s\n", "size", "kind", "bytes", "raw", "ratio", "us", "raw us",
              "ratio");
  struct Size {
    int w, h;
  } sizes[] = {{16, 16}, {304, 16}, {128, 64}, {128, 128}, {512, 128}};
  std::vector<std::uint8_t> compressed(tjBufSize(512, 128, TJSAMP_420));
  tj = tjInitCompress();
  for (const Size& size : sizes)
    for (bool grey : {true, false}) {
      const Image picture = glyphs(size.w, size.h, grey);
      const Rect whole{0, 0, size.w, size.h};
      const int runs = std::max(20, 200000 / (size.w * size.h));
      std::size_t ours = 0;
      unsigned long theirs = 0;
      Stats mine = measure(runs, nullptr, [&] { ours = encoder.Encode(picture, whole, kQuality)->size(); });
      Stats raw = measure(runs, nullptr, [&] {
        unsigned char* dest = compressed.data();
        theirs = compressed.size();
        tjCompress2(tj, picture.data(), size.w, static_cast<int>(picture.pitch()), size.h, TJPF_RGBA, &dest, &theirs,
                    TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
      });
      char name[16];
      std::snprintf(name, sizeof name, "%dx%d", size.w, size.h);
      std::printf("   %-9s %-7s %8zu %8lu %6.2fx %9.1f %9.1f %6.2fx\n", name, grey ? "grey" : "colour", ours, theirs,
                  static_cast<double>(ours) / static_cast<double>(theirs), mine.median * 1000, raw.median * 1000,
                  mine.median / raw.median);
    }
  tjDestroy(tj);

  XCloseDisplay(x);
  return 0;
}
