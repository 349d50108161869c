#pragma once
// Screen updates on the "video" channel: tile messages and frame ends.
//
// Tile (kind 1): kind, x, y, w, h as 16-bit and the payload length as 32-bit numbers, all
// unsigned big-endian (13 bytes), then the payload, one JPEG image of w × h pixels.
// Frame end (kind 2): kind and the 32-bit frame number (5 bytes).
// Frame size (kind 3): kind, width and height as 16-bit numbers (5 bytes); sent before the
// first tile of a frame whose size differs from the last one sent, only to viewers that
// announced they take it (older viewers ignore the kind and go by "screen" on "control").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/error.hpp"

namespace velmo::proto {

inline constexpr std::uint8_t TileKind = 1;
inline constexpr std::uint8_t FrameEndKind = 2;
inline constexpr std::size_t TileHeaderSize = 13;
inline constexpr std::uint8_t FrameSizeKind = 3;
inline constexpr std::size_t FrameEndSize = 5;
inline constexpr std::size_t FrameSizeSize = 5;

// Writes the 13-byte header in place, so that an encoder can put the JPEG bytes right
// behind it in a buffer it reuses. Each of x, y, w, h is written as its low 16 bits.
void putTileHeader(std::span<std::uint8_t, TileHeaderSize> out, int x, int y, int w, int h,
                   std::uint32_t payloadLength);

std::vector<std::uint8_t> EncodeTile(int x, int y, int w, int h, std::span<const std::uint8_t> jpeg);
std::vector<std::uint8_t> EncodeFrameEnd(std::uint32_t n);
std::vector<std::uint8_t> EncodeFrameSize(int w, int h);

struct Tile {
  std::uint16_t X = 0, Y = 0, W = 0, H = 0;
  std::span<const std::uint8_t> Payload;  // the message's own bytes from offset 13, not copied
};

// "proto: malformed video packet" when the message is shorter than the header or its
// length is not exactly the header plus the payload length it states.
util::Result<Tile> DecodeTile(std::span<const std::uint8_t> message);

// The frame number of a frame-end message; nullopt for any other message or a short one.
std::optional<std::uint32_t> DecodeFrameEnd(std::span<const std::uint8_t> message);

struct FrameSize {
  std::uint16_t W = 0, H = 0;
  bool operator==(const FrameSize&) const = default;
};
// The size of a frame-size message; nullopt for any other message or length.
std::optional<FrameSize> DecodeFrameSize(std::span<const std::uint8_t> message);

}  // namespace velmo::proto
