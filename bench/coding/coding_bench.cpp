// The screen's codings side by side on the same captured frames, measured in one run.
//
// A private 1920 × 1080 Xvfb shows the streaming comparison's scenes (compare_scene): "motion"
// (the whole desktop scrolling), "line" (a 300 × 16 shaded marker redrawn ten times a second)
// and "idle" (a still desktop with a clock). Each scene is captured through the host's own grab
// every 50 ms (the host's tick) and kept in memory; then every coding codes the same frames:
//
//   JPEG tiles         today's stream: changed 128-pixel tiles, joined into strips, JPEG 70
//   palette + JPEG     the same rectangles, those with at most 256 colours coded losslessly as
//                      palette rectangles, the others as JPEG
//   adaptive           what the host sends a viewer that announced everything: the region that
//                      changes on most ticks as VP9 at 4 Mbit/s, the rest as palette or JPEG
//   VP8 / VP9          the whole screen as one video region from the first frame, real-time
//                      mode, constant rate
//
// For each: bytes per frame on the wire (message headers included), PSNR of what the viewer
// composes against the captured frame (for the scenes with small changes only over the
// rectangles that changed; "lossless" when every pixel is exact), and processor time per frame
// on the host's side (change detection and coding, all threads) and on the viewer's (decoding).
// Ratios are against JPEG tiles in the same run.
//
// Then the lossless candidates on every rectangle of these scenes with at most 256 colours,
// plus the 128-pixel tiles of the idle desktop that qualify (text windows and title bars):
// our palette coding beside the same palette stream under zlib, WebP lossless at its fastest
// and its default-speed methods, and JPEG 70 for reference.
//
//   coding_bench [frames per scene, default 40]

#include <signal.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/display.hpp"
#include "capture/jpeg.hpp"
#include "capture/runs.hpp"
#include "capture/tiler.hpp"
#include "coding/coded_decoder.hpp"
#include "coding/frame_coder.hpp"
#include "coding/palette.hpp"
#include "coding/region.hpp"
#include "coding/video.hpp"
#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"
#include "support/psnr.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace velmo;
using namespace std::chrono_literals;
using capture::Image;
using capture::Rect;

constexpr int kTile = 128;
constexpr int kJoinedTiles = 4;
constexpr int kQuality = 70;
constexpr auto kTick = 50ms;
constexpr std::size_t kMaxMessage = 262144;  // the data channel's

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "coding_bench: %s\n", why.c_str());
  std::exit(1);
}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of `work` (all of this process's threads), added to `sum`.
template <class F>
auto timed(double& sum, F&& work) {
  const double start = cpuSeconds();
  auto result = work();
  sum += cpuSeconds() - start;
  return result;
}

struct Scene {
  std::string name;
  std::vector<Image> frames;
  std::vector<std::chrono::microseconds> at;  // capture times from the first
  bool wholeFrame = false;                    // PSNR over the whole frame rather than the changes
};

Scene record(const std::string& name, int count, bool wholeFrame) {
  pid_t pid = fork();
  if (pid == 0) {
    // Its lines (the marker's draw times) are for the streaming comparison, not for us.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout); !quiet) _exit(127);
    execl(VELMO_COMPARE_SCENE, VELMO_COMPARE_SCENE, name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(3s);  // the scene draws its desktop first
  auto displays = capture::List();
  if (!displays) die(displays.error().message);
  Scene s{name, {}, {}, wholeFrame};
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (int i = 0; i < count; ++i, next += kTick) {
    std::this_thread::sleep_until(next);
    auto grabbed = capture::Grab(displays->front());
    if (!grabbed) die(grabbed.error().message);
    Image copy = Image::make(grabbed->width(), grabbed->height(), grabbed->order());
    capture::copyInto(copy, grabbed->data(), grabbed->pitch());
    s.frames.push_back(std::move(copy));
    s.at.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return s;
}

void draw(Image& screen, const Image& picture, std::int64_t x, std::int64_t y) {
  for (int row = 0; row < picture.height(); ++row) {
    std::memcpy(screen.row(static_cast<int>(y) + row) + 4 * x, picture.row(row), 4 * static_cast<std::size_t>(picture.width()));
  }
}

struct Figures {
  double bytes = 0, hostCpu = 0, viewerCpu = 0;
  int frames = 0;
  test::SquaredError error;
};

class JpegDecoder {
 public:
  JpegDecoder() : tj_(tjInitDecompress()) {}
  ~JpegDecoder() { tjDestroy(tj_); }
  const Image& decode(std::span<const std::uint8_t> jpeg, int w, int h) {
    capture::reuseOrMake(out_, w, h);
    if (tjDecompress2(tj_, jpeg.data(), jpeg.size(), out_.data(), w, static_cast<int>(out_.pitch()), h, TJPF_RGBA, 0) != 0)
      die("a JPEG tile did not decode");
    return out_;
  }

 private:
  tjhandle tj_;
  Image out_;
};

// The host's coding for a viewer that announced `use` (nothing: today's JPEG tiles), composed
// on the viewer's screen. Frame 0 (the first full picture) is coded but not counted when the
// scene measures its changes.
Figures stream(const Scene& s, coding::Codings use) {
  Figures f;
  capture::Tiler tiler(kTile);
  coding::FrameCoder coder({.Use = use, .TileSize = kTile, .JoinedTiles = kJoinedTiles, .MaxMessage = kMaxMessage});
  coding::CodedDecoder decoder;
  JpegDecoder jpegDecoder;
  Image screen = Image::make(s.frames[0].width(), s.frames[0].height());
  const int first = s.wholeFrame ? 0 : 1;
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    const Image& frame = s.frames[i];
    const bool counted = static_cast<int>(i) >= first;
    double host = 0, viewer = 0;
    std::vector<std::vector<std::uint8_t>> messages;
    auto changed = timed(host, [&] {
      auto boxes = tiler.Diff(frame);
      if (auto st = coder.Code(frame, boxes, kQuality, s.at[i], messages); !st) die(st.error().message);
      if (!messages.empty()) messages.push_back(proto::EncodeFrameEnd(static_cast<std::uint32_t>(i)));
      return boxes;
    });
    for (const auto& m : messages) {
      timed(viewer, [&] {
        if (m[0] == proto::TileKind) {
          auto t = proto::DecodeTile(m);
          draw(screen, jpegDecoder.decode(t->Payload, t->W, t->H), t->X, t->Y);
        } else if (m[0] != proto::FrameEndKind) {
          auto d = decoder.Decode(m, screen.width(), screen.height());
          if (!d) die(d.error().message);
          draw(screen, *d->Picture, d->Target.minX, d->Target.minY);
        }
        return 0;
      });
      if (counted) f.bytes += double(m.size());
    }
    if (!counted) continue;
    ++f.frames;
    f.hostCpu += host;
    f.viewerCpu += viewer;
    if (s.wholeFrame) {
      f.error.add(screen, frame, 0, 0);
    } else {
      for (const Rect& r : changed) {
        Image part = Image::make(static_cast<int>(r.width()), static_cast<int>(r.height()));
        for (int y = 0; y < part.height(); ++y)
          std::memcpy(part.row(y), screen.pixel(static_cast<int>(r.minX), static_cast<int>(r.minY) + y), 4 * static_cast<std::size_t>(part.width()));
        f.error.add(part, frame, static_cast<int>(r.minX), static_cast<int>(r.minY));
      }
    }
  }
  return f;
}

Figures video(const Scene& s, proto::VideoCodec codec, int kbps, int speed) {
  Figures f;
  coding::VideoEncoder encoder({.Codec = codec, .BitrateKbps = kbps, .Speed = speed});
  coding::CodedDecoder decoder;
  const Image& first = s.frames[0];
  const Rect whole{0, 0, first.width(), first.height()};
  const proto::Region at = coding::regionOf(whole);
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    double host = 0, viewer = 0;
    auto message = timed(host, [&] {
      auto e = encoder.Encode(s.frames[i], whole, s.at[i]);
      if (!e) die(e.error().message);
      return proto::EncodeVideoFrame({codec, e->Key, at, static_cast<std::uint64_t>(s.at[i].count()), 0, e->Bytes});
    });
    const Image* picture = timed(viewer, [&] {
      auto d = decoder.Decode(message, first.width(), first.height());
      if (!d) die(d.error().message);
      return d->Picture;
    });
    f.bytes += double(message.size() + proto::FrameEndSize);
    f.hostCpu += host;
    f.viewerCpu += viewer;
    ++f.frames;
    f.error.add(*picture, s.frames[i], 0, 0);
  }
  return f;
}

void printRow(const char* name, const Figures& f, const Figures& base) {
  const double n = f.frames ? f.frames : 1, nb = base.frames ? base.frames : 1;
  char psnr[32];
  if (std::isinf(f.error.psnr())) {
    std::snprintf(psnr, sizeof psnr, "lossless");
  } else {
    std::snprintf(psnr, sizeof psnr, "%.2f", f.error.psnr());
  }
  std::printf("  %-34s %12.0f %7.3f %9s %9.2f %7.3f %9.2f\n", name, f.bytes / n, (f.bytes / n) / (base.bytes / nb), psnr,
              1e3 * f.hostCpu / n, (f.hostCpu / n) / (base.hostCpu / nb), 1e3 * f.viewerCpu / n);
}

void printHeader(const Scene& s) {
  std::printf("\nscene %s: %zu frames of %dx%d, one every %lld ms\n", s.name.c_str(), s.frames.size(),
              s.frames[0].width(), s.frames[0].height(), static_cast<long long>(kTick.count()));
  std::printf("  %-34s %12s %7s %9s %9s %7s %9s\n", "coding", "bytes/frame", "xJPEG", "PSNR dB", "host ms", "xJPEG",
              "viewer ms");
}

// ---- the lossless candidates ----

struct Candidate {
  double bytes = 0, cpu = 0;
};

struct Piece {
  const Image* frame;
  Rect area;
};

std::size_t webpLossless(const Image& frame, const Rect& r, int method, float quality) {
  WebPConfig cfg;
  WebPConfigInit(&cfg);
  cfg.lossless = 1;
  cfg.exact = 1;
  cfg.method = method;
  cfg.quality = quality;
  WebPPicture p;
  WebPPictureInit(&p);
  p.use_argb = 1;
  p.width = static_cast<int>(r.width());
  p.height = static_cast<int>(r.height());
  WebPMemoryWriter out;
  WebPMemoryWriterInit(&out);
  p.writer = WebPMemoryWrite;
  p.custom_ptr = &out;
  WebPPictureImportBGRX(&p, frame.pixel(static_cast<int>(r.minX), static_cast<int>(r.minY)), static_cast<int>(frame.pitch()));
  if (!WebPEncode(&cfg, &p)) die("WebP lossless failed");
  const std::size_t size = out.size;
  WebPPictureFree(&p);
  WebPMemoryWriterClear(&out);
  return size;
}

void lossless(const std::vector<Piece>& pieces) {
  Candidate ours, zlib, webp0, webp4, jpegRef;
  coding::PaletteEncoder pal;
  capture::TileEncoder jpeg;
  std::vector<std::uint8_t> raw, packed;
  std::int64_t pixels = 0;
  for (const auto& p : pieces) {
    pixels += p.area.width() * p.area.height();
    auto payload = timed(ours.cpu, [&] { return pal.Encode(*p.frame, p.area); });
    ours.bytes += double(payload->size() + proto::PaletteRectHeaderSize);
    // The same palette stream under zlib: our indexing time, zlib's compression instead of zstd's.
    double zstdCpu = 0;
    std::size_t zlibBytes = payload->size();
    if (payload->size() > 4) {
      const auto frame = payload->subspan(1);
      raw.resize(ZSTD_getFrameContentSize(frame.data(), frame.size()));
      ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size());
      timed(zstdCpu, [&] {
        packed.resize(ZSTD_compressBound(raw.size()));
        return ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3);
      });
      uLongf n = compressBound(static_cast<uLong>(raw.size()));
      packed.resize(n);
      timed(zlib.cpu, [&] { return compress2(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6); });
      zlibBytes = 1 + n;
    }
    zlib.cpu -= zstdCpu;
    zlib.bytes += double(zlibBytes + proto::PaletteRectHeaderSize);
    webp0.bytes += double(timed(webp0.cpu, [&] { return webpLossless(*p.frame, p.area, 0, 0); }) + proto::TileHeaderSize);
    webp4.bytes += double(timed(webp4.cpu, [&] { return webpLossless(*p.frame, p.area, 4, 75); }) + proto::TileHeaderSize);
    jpegRef.bytes += double(timed(jpegRef.cpu, [&] { return jpeg.Encode(*p.frame, p.area, kQuality)->size(); }) + proto::TileHeaderSize);
  }
  // zlib's line counted our indexing and packing through ours.cpu: add it once here.
  zlib.cpu += ours.cpu;
  std::printf("\nlossless candidates: %zu rectangles with at most 256 colours, %lld pixels\n", pieces.size(),
              static_cast<long long>(pixels));
  std::printf("  %-44s %10s %7s %10s %7s\n", "coding", "bytes", "xours", "host ms", "xours");
  auto row = [&](const char* name, const Candidate& c) {
    std::printf("  %-44s %10.0f %7.3f %10.2f %7.3f\n", name, c.bytes, c.bytes / ours.bytes, 1e3 * c.cpu, c.cpu / ours.cpu);
  };
  row("palette + zstd 3 (ours)", ours);
  row("the same palette stream under zlib 6", zlib);
  row("WebP lossless, method 0", webp0);
  row("WebP lossless, method 4 (its default)", webp4);
  row("JPEG 70 (lossy, for reference)", jpegRef);
}

std::vector<Piece> fewColourPieces(const Scene& s, std::vector<Piece> into) {
  coding::PaletteEncoder pal;
  capture::Tiler tiler(kTile);
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    auto boxes = capture::joinNeighbours(tiler.Diff(s.frames[i]), kTile, kJoinedTiles);
    if (i == 0) continue;  // the first full picture: its tiles are taken below for the idle scene
    for (const Rect& r : boxes) {
      if (pal.Encode(s.frames[i], r)) into.push_back({&s.frames[i], r});
    }
  }
  return into;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 40;
  if (count < 2) die("at least two frames per scene");
  test::Xvfb x(1920, 1080);
  if (!x.ok()) die(x.error());
  setenv("DISPLAY", x.display().c_str(), 1);

  const Scene motion = record("motion", count, true);
  const Scene line = record("line", count, false);
  const Scene idle = record("idle", count, false);

  printHeader(motion);
  const coding::Codings palette{.Palette = true}, adaptive{.Palette = true, .Video = proto::VideoCodec::VP9};
  const Figures base = stream(motion, {});
  printRow("JPEG tiles, quality 70 (today)", base, base);
  printRow("palette + JPEG tiles", stream(motion, palette), base);
  printRow("adaptive (VP9 + palette + JPEG)", stream(motion, adaptive), base);
  struct Video {
    const char* name;
    proto::VideoCodec codec;
    int kbps, speed;
  };
  const Video videos[] = {
      {"VP8 4 Mbit/s, speed -6", proto::VideoCodec::VP8, 4000, -6},
      {"VP8 4 Mbit/s, speed -12", proto::VideoCodec::VP8, 4000, -12},
      {"VP9 4 Mbit/s, speed 8", proto::VideoCodec::VP9, 4000, 8},
      {"VP9 4 Mbit/s, speed 9 (chosen)", proto::VideoCodec::VP9, 4000, 9},
      {"VP9 8 Mbit/s, speed 9", proto::VideoCodec::VP9, 8000, 9},
  };
  for (const auto& v : videos) printRow(v.name, video(motion, v.codec, v.kbps, v.speed), base);

  for (const Scene* s : {&line, &idle}) {
    printHeader(*s);
    const Figures b = stream(*s, {});
    printRow("JPEG tiles, quality 70 (today)", b, b);
    printRow("palette + JPEG tiles", stream(*s, palette), b);
    printRow("adaptive (VP9 + palette + JPEG)", stream(*s, adaptive), b);
  }

  // Every few-colour rectangle the scenes changed, and the idle desktop's few-colour tiles.
  std::vector<Piece> pieces = fewColourPieces(idle, fewColourPieces(line, fewColourPieces(motion, {})));
  coding::PaletteEncoder pal;
  const Image& desk = idle.frames[0];
  for (int y = 0; y < desk.height(); y += kTile) {
    for (int x0 = 0; x0 < desk.width(); x0 += kTile) {
      const Rect r{x0, y, std::min(x0 + kTile, desk.width()), std::min(y + kTile, desk.height())};
      if (pal.Encode(desk, r)) pieces.push_back({&desk, r});
    }
  }
  lossless(pieces);
  return 0;
}
