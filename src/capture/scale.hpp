#pragma once
// Downscaling of frames for viewers that asked for a smaller picture.

#include "capture/image.hpp"

namespace velmo::capture {

// Fills `out` with the whole frame scaled by bilinear interpolation to width × percent / 100
// by height × percent / 100 (integer division, at least 1 each; percent is taken from 1 to
// 100). `out` keeps its buffer when it already has that size and nobody else holds it.
void Downscale(const Image& frame, int percent, Image& out);

}  // namespace velmo::capture
