// Palette rectangles and video frame headers from the peer. The message decoders accept exactly
// the well-formed messages of their kind, point into the message and re-encode to the same bytes;
// a palette payload decodes to a picture of exactly its region's size or is refused, and a
// picture that decodes is coded again and decodes to the same pixels.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "coding/palette.hpp"
#include "proto/coded_rect.hpp"

namespace {

using namespace velmo;

constexpr int kMaxSide = 256;

std::uint32_t statedLength(const std::uint8_t* data, std::size_t headerSize) {
  const std::uint8_t* p = data + headerSize - 4;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void samePixels(const capture::Image& a, const capture::Image& b) {
  if (a.width() != b.width() || a.height() != b.height()) std::abort();
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row(y), b.row(y), 4 * static_cast<std::size_t>(a.width())) != 0) std::abort();
  }
}

void palette(std::span<const std::uint8_t> message) {
  auto m = proto::DecodePaletteRect(message);
  const bool wellFormed = message.size() >= proto::PaletteRectHeaderSize && message[0] == proto::PaletteRectKind &&
                          message.size() - proto::PaletteRectHeaderSize == statedLength(message.data(), proto::PaletteRectHeaderSize);
  if (m.has_value() != wellFormed) std::abort();
  if (!m) return;
  if (m->Payload.data() != message.data() + proto::PaletteRectHeaderSize) std::abort();
  auto again = proto::EncodePaletteRect(m->At, m->Payload);
  if (again.size() != message.size() || !std::equal(again.begin(), again.end(), message.begin())) std::abort();

  static coding::PaletteDecoder decoder;
  auto picture = decoder.Decode(m->Payload, m->At.W, m->At.H, kMaxSide, kMaxSide);
  if (!picture) return;
  if ((*picture)->width() != m->At.W || (*picture)->height() != m->At.H) std::abort();
  // Opaque by definition: the coding carries no alpha.
  for (int y = 0; y < (*picture)->height(); ++y) {
    for (int x = 0; x < (*picture)->width(); ++x) {
      if ((*picture)->pixel(x, y)[3] != 255) std::abort();
    }
  }
  const capture::Image first = **picture;  // shares the decoder's pixels until its next call
  capture::Image kept = capture::Image::make(first.width(), first.height());
  capture::copyInto(kept, first.data(), first.pitch());
  static coding::PaletteEncoder encoder;
  auto payload = encoder.Encode(kept, {0, 0, kept.width(), kept.height()});
  if (!payload) std::abort();  // at most 256 colours came out, so they go in again
  auto second = decoder.Decode(*payload, kept.width(), kept.height(), kMaxSide, kMaxSide);
  if (!second) std::abort();
  samePixels(**second, kept);
}

void video(std::span<const std::uint8_t> message) {
  auto m = proto::DecodeVideoFrame(message);
  const bool wellFormed = message.size() >= proto::VideoFrameHeaderSize &&
                          message.size() - proto::VideoFrameHeaderSize == statedLength(message.data(), proto::VideoFrameHeaderSize) &&
                          (message[1] == 1 || message[1] == 2) && message[2] <= 1;
  if (m.has_value() != wellFormed) std::abort();
  if (!m) return;
  if (m->Payload.data() != message.data() + proto::VideoFrameHeaderSize) std::abort();
  auto again = proto::EncodeVideoFrame(*m);
  if (again.size() != message.size() || !std::equal(again.begin(), again.end(), message.begin())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> message(data, size);
  if (size > 0 && data[0] == proto::VideoFrameKind) {
    video(message);
  } else {
    palette(message);
  }
  return 0;
}
