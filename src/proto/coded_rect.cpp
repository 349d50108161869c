/*
 * Builds and parses the palette-rectangle and video-frame messages. Each encoder sizes its buffer
 * with withPayload, which writes the 32-bit payload length into the header's last four bytes and
 * copies the payload behind the header, then fills in the kind, region and other header fields.
 * Each decoder first checks kind, minimum size and exact size with payloadBehind, then reads the
 * header fields at the offsets the encoders use. Decoded payloads are views into the caller's
 * message, so those bytes must outlive the result.
 */
#include "proto/coded_rect.hpp"

#include <algorithm>

#include "proto/big_endian.hpp"

namespace velmo::proto {
namespace {

// Only bit 0 of the flags byte has a meaning; the decoder rejects a byte with any other bit set.
constexpr std::uint8_t kKeyFlag = 1;

util::Error malformed() { return util::Error("proto: malformed video packet"); }

// Writes X, Y, W, H as four big-endian 16-bit values in 8 bytes; getRegion reads them back in the
// same order.
void putRegion(std::uint8_t* p, const Region& r) {
  be::put16(p, r.X);
  be::put16(p + 2, r.Y);
  be::put16(p + 4, r.W);
  be::put16(p + 6, r.H);
}

Region getRegion(const std::uint8_t* p) { return {be::get16(p), be::get16(p + 2), be::get16(p + 4), be::get16(p + 6)}; }

// The message's payload behind a header of `headerSize` bytes whose last four state its length;
// compared as the size the message has, so a huge length field cannot wrap.
util::Result<std::span<const std::uint8_t>> payloadBehind(std::span<const std::uint8_t> message, std::uint8_t kind,
                                                          std::size_t headerSize) {
  // The size check comes first, so the subtraction below cannot go below zero.
  if (message.size() < headerSize || message[0] != kind) return std::unexpected(malformed());
  // Example: a 20-byte palette message has 7 payload bytes, so its length field must read 7
  // exactly.
  if (message.size() - headerSize != be::get32(message.data() + headerSize - 4)) return std::unexpected(malformed());
  return message.subspan(headerSize);
}

std::vector<std::uint8_t> withPayload(std::size_t headerSize, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(headerSize + payload.size());
  // The other header bytes stay zero until the encoder fills them.
  be::put32(out.data() + headerSize - 4, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(headerSize));
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePaletteRect(const Region& at, std::span<const std::uint8_t> payload) {
  auto out = withPayload(PaletteRectHeaderSize, payload);
  out[0] = PaletteRectKind;
  putRegion(&out[1], at);
  return out;
}

std::vector<std::uint8_t> EncodeVideoFrame(const VideoFrame& frame) {
  auto out = withPayload(VideoFrameHeaderSize, frame.Payload);
  out[0] = VideoFrameKind;
  out[1] = static_cast<std::uint8_t>(frame.Codec);
  // Offsets follow the layout: region at 3 to 10, capture time at 11 to 18, encode time at 19 to
  // 22, and the length at 23 to 26 from withPayload.
  out[2] = frame.Key ? kKeyFlag : 0;
  putRegion(&out[3], frame.At);
  be::put64(&out[11], frame.CaptureUs);
  be::put32(&out[19], frame.EncodeUs);
  return out;
}

util::Result<PaletteRect> DecodePaletteRect(std::span<const std::uint8_t> message) {
  auto payload = payloadBehind(message, PaletteRectKind, PaletteRectHeaderSize);
  if (!payload) return std::unexpected(payload.error());
  return PaletteRect{getRegion(&message[1]), *payload};
}

util::Result<VideoFrame> DecodeVideoFrame(std::span<const std::uint8_t> message) {
  auto payload = payloadBehind(message, VideoFrameKind, VideoFrameHeaderSize);
  if (!payload) return std::unexpected(payload.error());
  const std::uint8_t* p = message.data();
  const auto codec = static_cast<VideoCodec>(p[1]);
  // A codec byte of 0 or above 2, or a flags byte such as 0x03, makes the message malformed.
  if ((codec != VideoCodec::VP8 && codec != VideoCodec::VP9) || (p[2] & ~kKeyFlag) != 0) {
    return std::unexpected(malformed());
  }
  return VideoFrame{codec, (p[2] & kKeyFlag) != 0, getRegion(p + 3), be::get64(p + 11), be::get32(p + 19), *payload};
}

}  // namespace velmo::proto
