#pragma once
// Conversion of the screen's native pixel layout into RGBA.

#include <cstddef>
#include <cstdint>

namespace velmo::capture {

// Copies rows of 32-bit pixels stored as bytes B, G, R, unused (what X servers and GDI give on
// little-endian machines) into R, G, B, A with A = 255.
void bgrxToRgba(const std::uint8_t* src, std::size_t srcPitch, std::uint8_t* dst, std::size_t dstPitch, int width,
                int height);

}  // namespace velmo::capture
