#pragma once
// Desktop-like 1920 × 1080 pictures for the streaming benchmark: a gradient background,
// windows with title bars and lines of glyph-like text. The animation scrolls the whole
// picture sideways, so every tile changes on every frame, and stamps the frame's number
// (0 to 15) into the top-left corner as four black or white 32-pixel squares that survive
// JPEG.

#include <vector>

#include "capture/image.hpp"

namespace velmo::bench {

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;
inline constexpr int kAnimationFrames = 16;

std::vector<capture::Image> animation();

// The number stamped into a picture, read back from its top-left corner.
int stampOf(const std::uint8_t* topLeft, std::size_t pitch);

}  // namespace velmo::bench
