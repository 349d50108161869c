#include "capture/scale.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>

namespace velmo::capture {

void Downscale(const Image& frame, int percent, Image& out) {
  if (frame.empty()) {
    out = Image();
    return;
  }
  percent = std::clamp(percent, 1, 100);
  const int width = std::max(1, static_cast<int>(static_cast<long long>(frame.width()) * percent / 100));
  const int height = std::max(1, static_cast<int>(static_cast<long long>(frame.height()) * percent / 100));
  reuseOrMake(out, width, height, frame.order());
  // The scaler treats pixels as four independent 8-bit channels, so either order passes as it is.
  libyuv::ARGBScale(frame.data(), static_cast<int>(frame.pitch()), frame.width(), frame.height(), out.data(),
                    static_cast<int>(out.pitch()), width, height, libyuv::kFilterBilinear);
}

}  // namespace velmo::capture
