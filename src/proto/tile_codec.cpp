/*
 * Encodes and decodes the tile, frame-end and frame-size messages with local big-endian helpers.
 * putTileHeader writes the 13-byte header into a caller's fixed-size span. EncodeTile uses it on a
 * fresh vector and then copies the JPEG behind it. The decoders differ in strictness: DecodeTile
 * requires the exact size its header states, DecodeFrameEnd accepts trailing bytes, and
 * DecodeFrameSize requires exactly five bytes. A decoded tile's payload points into the caller's
 * message.
 */
#include "proto/tile_codec.hpp"

#include <algorithm>

namespace velmo::proto {
namespace {

void put16(std::uint8_t* p, unsigned v) {
  // The high byte goes first and only the low 16 bits of v are kept; 0x1234 becomes 0x12, 0x34.
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// p[0] << 8 is computed as int and cast back to 16 bits, so the bytes 0x12, 0x34 give 0x1234.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

void putTileHeader(std::span<std::uint8_t, TileHeaderSize> out, int x, int y, int w, int h,
                   std::uint32_t payloadLength) {
  out[0] = TileKind;
  // Masking keeps the low 16 bits: x = 65537 is written as 1, and x = -1 as 65535.
  put16(&out[1], static_cast<unsigned>(x) & 0xFFFF);
  put16(&out[3], static_cast<unsigned>(y) & 0xFFFF);
  put16(&out[5], static_cast<unsigned>(w) & 0xFFFF);
  put16(&out[7], static_cast<unsigned>(h) & 0xFFFF);
  put32(&out[9], payloadLength);
}

std::vector<std::uint8_t> EncodeTile(int x, int y, int w, int h, std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> out(TileHeaderSize + jpeg.size());
  putTileHeader(std::span<std::uint8_t, TileHeaderSize>(out.data(), TileHeaderSize), x, y, w, h,
                static_cast<std::uint32_t>(jpeg.size()));
  // The JPEG starts at offset 13, right behind the header, which is where DecodeTile's Payload
  // begins.
  std::copy(jpeg.begin(), jpeg.end(), out.begin() + TileHeaderSize);
  return out;
}

std::vector<std::uint8_t> EncodeFrameEnd(std::uint32_t n) {
  std::vector<std::uint8_t> out(FrameEndSize);
  out[0] = FrameEndKind;
  put32(&out[1], n);
  return out;
}

std::vector<std::uint8_t> EncodeFrameSize(int w, int h) {
  std::vector<std::uint8_t> out(FrameSizeSize);
  out[0] = FrameSizeKind;
  put16(&out[1], static_cast<unsigned>(w) & 0xFFFF);
  put16(&out[3], static_cast<unsigned>(h) & 0xFFFF);
  return out;
}

util::Result<Tile> DecodeTile(std::span<const std::uint8_t> message) {
  if (message.size() < TileHeaderSize) return util::fail("proto: malformed video packet");
  const std::uint8_t* p = message.data();
  // Compared as the payload size the message has, so a huge length field cannot wrap.
  if (message.size() - TileHeaderSize != get32(p + 9)) return util::fail("proto: malformed video packet");
  // x, y, w, h are read from offsets 1, 3, 5 and 7, as putTileHeader wrote them.
  return Tile{get16(p + 1), get16(p + 3), get16(p + 5), get16(p + 7), message.subspan(TileHeaderSize)};
}

std::optional<std::uint32_t> DecodeFrameEnd(std::span<const std::uint8_t> message) {
  // Bytes after the number are not read, as by a receiver that only shows the frame.
  if (message.size() < FrameEndSize || message[0] != FrameEndKind) return std::nullopt;
  return get32(message.data() + 1);
}

std::optional<FrameSize> DecodeFrameSize(std::span<const std::uint8_t> message) {
  // A 6-byte message of kind 3 is rejected, whereas a longer frame-end message is accepted.
  if (message.size() != FrameSizeSize || message[0] != FrameSizeKind) return std::nullopt;
  return FrameSize{get16(message.data() + 1), get16(message.data() + 3)};
}

}  // namespace velmo::proto
