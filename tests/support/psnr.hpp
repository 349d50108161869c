#pragma once
// Peak signal-to-noise ratio of a decoded picture against the part of the source it shows, over
// red, green and blue, in decibels; identical pictures give infinity.

#include <cmath>
#include <cstdint>
#include <limits>

#include "capture/image.hpp"
#include "support/pixel_colour.hpp"

namespace velmo::test {

struct SquaredError {
  double sum = 0;
  std::uint64_t samples = 0;

  void add(const capture::Image& decoded, const capture::Image& source, int srcX, int srcY) {
    for (int y = 0; y < decoded.height(); ++y) {
      for (int x = 0; x < decoded.width(); ++x) {
        const Rgb a = rgbAt(decoded, x, y), b = rgbAt(source, srcX + x, srcY + y);
        for (int c = 0; c < 3; ++c) {
          const double d = double(a[c]) - double(b[c]);
          sum += d * d;
        }
      }
    }
    samples += 3ull * static_cast<std::uint64_t>(decoded.width()) * static_cast<std::uint64_t>(decoded.height());
  }

  double psnr() const {
    if (samples == 0 || sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(samples) / sum);
  }
};

inline double psnr(const capture::Image& decoded, const capture::Image& source, int srcX, int srcY) {
  SquaredError e;
  e.add(decoded, source, srcX, srcY);
  return e.psnr();
}

}  // namespace velmo::test
