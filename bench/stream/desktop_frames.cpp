/*
 * Draws one desktop picture wider than the screen, then cuts each frame as a 1920-wide window
 * moved 24 pixels further right per frame. Each frame's index is stamped into its top-left corner
 * as four squares, and stampOf reads that index back from any pixel buffer.
 */
#include "stream/desktop_frames.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace velmo::bench {
namespace {

constexpr int kScrollPerFrame = 24;
constexpr int kStampSide = 32;

// Clips the half-open rectangle [x0,x1) × [y0,y1) to the image, then writes opaque RGBA at 4 bytes
// per pixel.
void fill(capture::Image& img, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width()); ++x) {
      auto* p = img.row(y) + x * 4;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

// Wider than the screen by the whole scroll of the animation.
capture::Image desktop() {
  // 1920 + 24 × 16 = 2304, so the last frame's window (offset 15 × 24 = 360) ends at 2280, inside
  // the picture.
  const int w = kWidth + kScrollPerFrame * kAnimationFrames;
  auto img = capture::Image::make(w, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = img.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(20 + y * 60 / kHeight);
      p[1] = static_cast<std::uint8_t>(60 + y * 80 / kHeight);
      p[2] = static_cast<std::uint8_t>(120 + x * 100 / w);
      p[3] = 255;
    }
  // A fixed seed draws the same windows and text on every run.
  std::mt19937 rng(7);
  for (int win = 0; win < 7; ++win) {
    // Windows can reach past the right or bottom edge; fill clips them.
    int x0 = static_cast<int>(rng() % (w - 600)), y0 = static_cast<int>(rng() % (kHeight - 400));
    int x1 = x0 + 500 + static_cast<int>(rng() % 500), y1 = y0 + 300 + static_cast<int>(rng() % 400);
    fill(img, x0, y0, x1, y1, 245, 245, 245);
    fill(img, x0, y0, x1, y0 + 28, 40, 60, 110);
    // Lines of 6 × 9 glyphs made of random 5 × 7 dot patterns, words of 2 to 9 glyphs.
    for (int line = y0 + 40; line + 9 < y1 - 8; line += 15) {
      for (int x = x0 + 10; x + 6 < x1 - 10;) {
        int word = 2 + static_cast<int>(rng() % 8);
        for (int g = 0; g < word && x + 6 < x1 - 10; ++g, x += 6) {
          // One 32-bit draw covers the 35 dots of a glyph, so dots 32 to 34 reuse bits 0 to 2.
          std::uint32_t bits = rng();
          for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
              if (bits >> ((gy * 5 + gx) % 32) & 1) fill(img, x + gx, line + gy, x + gx + 1, line + gy + 1, 30, 30, 30);
        }
        // Leaves one glyph-width gap between words.
        x += 6;
      }
    }
  }
  return img;
}

}  // namespace

std::vector<capture::Image> animation() {
  auto wide = desktop();
  std::vector<capture::Image> frames;
  for (int f = 0; f < kAnimationFrames; ++f) {
    auto img = capture::Image::make(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(img.row(y), wide.row(y) + static_cast<std::size_t>(f) * kScrollPerFrame * 4,
                  static_cast<std::size_t>(kWidth) * 4);
    // Bit i of the frame number makes square i white. For example, frame 5 (binary 0101) gives
    // white squares 0 and 2.
    for (int bit = 0; bit < 4; ++bit) {
      std::uint8_t v = (f >> bit & 1) ? 255 : 0;
      fill(img, bit * kStampSide, 0, (bit + 1) * kStampSide, kStampSide, v, v, v);
    }
    frames.push_back(std::move(img));
  }
  return frames;
}

int stampOf(const std::uint8_t* topLeft, std::size_t pitch) {
  int n = 0;
  for (int bit = 0; bit < 4; ++bit) {
    const std::uint8_t* centre = topLeft + static_cast<std::size_t>(kStampSide / 2) * pitch +
                                 static_cast<std::size_t>(bit * kStampSide + kStampSide / 2) * 4;
    // Tests only the green byte at each square's centre against 128, away from the edges where
    // JPEG blurs. The pitch is bytes per row.
    if (centre[1] > 128) n |= 1 << bit;
  }
  return n;
}

}  // namespace velmo::bench
