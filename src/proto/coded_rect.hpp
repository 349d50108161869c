#pragma once
// Screen updates on the "video" channel beyond JPEG tiles, each its own message kind, sent only
// to a viewer that named the coding in its "caps" message. Numbers are unsigned big-endian.
//
// Palette rectangle (kind 4): kind, x, y, w, h as 16-bit and the payload length as 32-bit
// numbers (13 bytes, the tile's layout), then the payload of coding/palette.hpp.
//
// Video frame (kind 5): kind, codec (1 VP8, 2 VP9), flags (bit 0: key frame, other bits zero),
// x, y, w, h as 16-bit, the capture time in microseconds of the host's monotonic clock as
// 64-bit, the encoding time in microseconds as 32-bit and the payload length as 32-bit numbers
// (27 bytes), then one compressed frame of the region's w × h pixels, which the viewer draws at
// (x, y). A stream starts with a key frame; each delta frame depends on the frames before it,
// so they are only sent on the ordered, reliable "video" channel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace velmo::proto {

// The names a viewer lists in "caps" for the codings it decodes.
namespace coding {
inline constexpr std::string_view Palette = "zpal";
inline constexpr std::string_view VP8 = "vp8";
inline constexpr std::string_view VP9 = "vp9";
}  // namespace coding

inline constexpr std::uint8_t PaletteRectKind = 4;
inline constexpr std::uint8_t VideoFrameKind = 5;
inline constexpr std::size_t PaletteRectHeaderSize = 13;
inline constexpr std::size_t VideoFrameHeaderSize = 27;

struct Region {
  std::uint16_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Region&) const = default;
};

// Messages decoded refer to the message's own bytes, not copies.
struct PaletteRect {
  Region At;
  std::span<const std::uint8_t> Payload;
};

enum class VideoCodec : std::uint8_t { VP8 = 1, VP9 = 2 };

struct VideoFrame {
  VideoCodec Codec = VideoCodec::VP8;
  bool Key = false;
  Region At;
  std::uint64_t CaptureUs = 0;
  std::uint32_t EncodeUs = 0;
  std::span<const std::uint8_t> Payload;
};

std::vector<std::uint8_t> EncodePaletteRect(const Region& at, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> EncodeVideoFrame(const VideoFrame& frame);

// Both fail with "proto: malformed video packet" when the kind is not theirs, the message is
// shorter than the header, its length is not exactly the header plus the stated payload, or (for
// video) the codec is unknown or a flag bit other than bit 0 is set.
util::Result<PaletteRect> DecodePaletteRect(std::span<const std::uint8_t> message);
util::Result<VideoFrame> DecodeVideoFrame(std::span<const std::uint8_t> message);

}  // namespace velmo::proto
