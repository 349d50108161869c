#pragma once
// Lossless coding of rectangles with few colours: text, window frames, a clock. Every pixel is
// an index into the rectangle's own palette of up to 256 colours; the palette and the packed
// indices are compressed together with zstd. On screen content this costs about a tenth of the
// bytes of a JPEG tile (bench/coding) and, unlike JPEG, leaves letters pixel-exact.
//
// Payload: byte 0 is the number of colours n less one. With one colour, its R, G, B follow and
// nothing else. Otherwise one zstd frame that states its content size follows, holding the
// palette, n × (R, G, B) each as the byte-wise difference modulo 256 from the colour before it
// (the first from black, so gradients of colours compress), then the rows of indices from the
// top, each packed from the most significant bit at 1, 2, 4 or 8 bits per pixel (n up to 2, 4,
// 16, 256) and padded to whole bytes.
//
// Each coder reuses its buffers from call to call: one thread at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/image.hpp"
#include "util/error.hpp"

namespace velmo::coding {

inline constexpr int kMaxPaletteColours = 256;

class PaletteEncoder {
 public:
  PaletteEncoder();
  ~PaletteEncoder();
  PaletteEncoder(const PaletteEncoder&) = delete;
  PaletteEncoder& operator=(const PaletteEncoder&) = delete;

  // The payload for `area` (inside `frame`, not empty), valid until the next call; nothing when
  // the area has more than kMaxPaletteColours colours, found as soon as the next one appears,
  // so a photograph is given up within its first rows.
  std::optional<std::span<const std::uint8_t>> Encode(const capture::Image& frame, const capture::Rect& area);

 private:
  bool index(const capture::Image& frame, const capture::Rect& area);

  void* zstd_;  // the compression context, kept for its tables
  std::vector<std::uint32_t> colours_;  // the palette, each as the pixel's bytes in the frame's order
  std::vector<std::uint8_t> indices_;   // one per pixel, row by row
  std::vector<std::uint8_t> raw_;       // palette deltas and packed rows, before compression
  std::vector<std::uint8_t> out_;
};

class PaletteDecoder {
 public:
  PaletteDecoder();
  ~PaletteDecoder();
  PaletteDecoder(const PaletteDecoder&) = delete;
  PaletteDecoder& operator=(const PaletteDecoder&) = delete;

  // The width × height picture in R, G, B, A (opaque), valid until the next call. Fails with
  // the malformed-palette fault when the payload is not exactly one such rectangle (an index
  // beyond the palette included), or when the size is not positive or beyond `maxWidth` ×
  // `maxHeight`: the size is checked before anything is unpacked, so a small hostile payload
  // cannot make the viewer allocate gigabytes.
  util::Result<const capture::Image*> Decode(std::span<const std::uint8_t> payload, int width, int height,
                                             int maxWidth, int maxHeight);

 private:
  void* zstd_;  // the decompression context
  std::vector<std::uint8_t> raw_;
  capture::Image out_;
};

}  // namespace velmo::coding
