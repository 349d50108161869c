/*
 * Turns a rectangle of a frame into a palette payload and back. The encoder first indexes the
 * area, building its colour list and one index byte per pixel through a small hash table. It then
 * writes the delta-coded palette and the packed index rows into one buffer and compresses that
 * with a zstd context kept for its lifetime. The decoder checks byte 0 and the zstd frame header
 * against the size the dimensions imply before decompressing, then undoes the deltas and expands
 * each index into an opaque pixel. Both sides return views into reused buffers, valid until the
 * next call.
 */
#include "coding/palette.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "coding/errors.hpp"

namespace velmo::coding {
namespace {

// zstd's default level. Measured on the text tiles of the streaming comparison's desktop: level 9
// saved 4 % of the bytes for 1.7 times the time, level 1 saved no time on inputs this small.
constexpr int kZstdLevel = 3;

// The colour table while indexing: open addressing over four times as many slots as a palette
// holds at most, so a probe seldom goes past its first slot.
constexpr int kSlotBits = 10;
constexpr std::uint32_t kNoColour = 0xFFFFFFFF;  // colours have 24 bits

// Only widths that divide 8 are used, so an index never straddles two bytes; 5 to 8 colours take 4
// bits, not 3.
int bitsPerIndex(int colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// Rounds up to whole bytes: 5 pixels at 2 bits are 10 bits, so 2 bytes.
std::size_t rowBytes(int width, int bits) { return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8; }

// A pixel's colour as its first three bytes in the frame's order (read little-endian, as every
// machine this runs on is).
std::uint32_t colourAt(const std::uint8_t* pixel) {
  std::uint32_t v;
  std::memcpy(&v, pixel, sizeof v);
  // The fourth byte is dropped, so pixels differing only there are one colour, and kNoColour can
  // never equal a real pixel.
  return v & 0xFFFFFF;
}

struct Rgb {
  std::uint8_t r, g, b;
};

Rgb rgbOf(std::uint32_t colour, capture::PixelOrder order) {
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(colour >> (8 * i)); };
  return order == capture::PixelOrder::BGRX ? Rgb{byte(2), byte(1), byte(0)} : Rgb{byte(0), byte(1), byte(2)};
}

util::Error malformed() { return error(Fault::MalformedPalette); }

}  // namespace

PaletteEncoder::PaletteEncoder() : zstd_(ZSTD_createCCtx()) {}
PaletteEncoder::~PaletteEncoder() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(zstd_)); }

bool PaletteEncoder::index(const capture::Image& frame, const capture::Rect& area) {
  // slotIndex is read only for slots that slots marks as filled, so it needs no fill.
  std::array<std::uint32_t, 1 << kSlotBits> slots;
  std::array<std::uint8_t, 1 << kSlotBits> slotIndex;
  slots.fill(kNoColour);
  colours_.clear();
  const auto w = static_cast<int>(area.width()), h = static_cast<int>(area.height());
  indices_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::uint8_t* out = indices_.data();
  // Screens repeat the pixel before more often than not: that one is not looked up.
  std::uint32_t last = kNoColour;
  std::uint8_t lastIndex = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = frame.pixel(static_cast<int>(area.minX), static_cast<int>(area.minY) + y);
    for (int x = 0; x < w; ++x, p += capture::Image::kBytesPerPixel) {
      const std::uint32_t c = colourAt(p);
      if (c != last) {
        // Multiplies and keeps the top kSlotBits bits; a collision probes the next slot, wrapping
        // round. At most 256 of the 1024 slots are ever filled, so an empty slot is always
        // reached.
        std::uint32_t slot = (c * 2654435761u) >> (32 - kSlotBits);
        while (slots[slot] != c && slots[slot] != kNoColour) slot = (slot + 1) & ((1 << kSlotBits) - 1);
        if (slots[slot] == kNoColour) {
          // A 257th distinct colour stops indexing at once, and Encode then returns nothing.
          if (colours_.size() == kMaxPaletteColours) return false;
          slots[slot] = c;
          slotIndex[slot] = static_cast<std::uint8_t>(colours_.size());
          colours_.push_back(c);
        }
        last = c;
        lastIndex = slotIndex[slot];
      }
      *out++ = lastIndex;
    }
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> PaletteEncoder::Encode(const capture::Image& frame,
                                                                     const capture::Rect& area) {
  if (zstd_ == nullptr || area.empty() || !index(frame, area)) return std::nullopt;
  const int n = static_cast<int>(colours_.size());
  const auto w = static_cast<int>(area.width()), h = static_cast<int>(area.height());
  // One colour needs no indices and no zstd: byte 0 is 0, then R, G, B, four bytes in all.
  if (n == 1) {
    const Rgb c = rgbOf(colours_[0], frame.order());
    out_ = {0, c.r, c.g, c.b};
    return out_;
  }

  const int bits = bitsPerIndex(n);
  const std::size_t stride = rowBytes(w, bits);
  // Zero-filled because the packing below ORs indices in. For 3 colours over 5 × 2 pixels: 9
  // palette bytes plus 2 rows of 2 bytes, 13 in all.
  raw_.assign(3 * static_cast<std::size_t>(n) + stride * static_cast<std::size_t>(h), 0);
  std::uint8_t* p = raw_.data();
  Rgb before{0, 0, 0};
  // Each difference wraps modulo 256 through the byte cast; the decoder adds it back the same way.
  for (std::uint32_t colour : colours_) {
    const Rgb c = rgbOf(colour, frame.order());
    *p++ = static_cast<std::uint8_t>(c.r - before.r);
    *p++ = static_cast<std::uint8_t>(c.g - before.g);
    *p++ = static_cast<std::uint8_t>(c.b - before.b);
    before = c;
  }
  const std::uint8_t* index = indices_.data();
  for (int y = 0; y < h; ++y, p += stride) {
    for (int x = 0; x < w; ++x) {
      const int bit = x * bits;
      // Fills each byte from its top bit: at 2 bits, x = 5 is bit 10, so byte 1 shifted left by 8
      // - 2 - 2 = 4.
      p[bit / 8] |= static_cast<std::uint8_t>(*index++ << (8 - bits - bit % 8));
    }
  }

  out_.resize(1 + ZSTD_compressBound(raw_.size()));
  // n - 1 lets 256 colours fit in one byte. The compressed frame records its content size, which
  // the decoder insists on.
  out_[0] = static_cast<std::uint8_t>(n - 1);
  const std::size_t size = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(zstd_), out_.data() + 1, out_.size() - 1,
                                             raw_.data(), raw_.size(), kZstdLevel);
  if (ZSTD_isError(size)) return std::nullopt;
  return std::span<const std::uint8_t>(out_.data(), 1 + size);
}

PaletteDecoder::PaletteDecoder() : zstd_(ZSTD_createDCtx()) {}
PaletteDecoder::~PaletteDecoder() { ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(zstd_)); }

util::Result<const capture::Image*> PaletteDecoder::Decode(std::span<const std::uint8_t> payload, int width,
                                                           int height, int maxWidth, int maxHeight) {
  if (zstd_ == nullptr || payload.empty() || width <= 0 || height <= 0 || width > maxWidth || height > maxHeight) {
    return std::unexpected(malformed());
  }
  const int n = payload[0] + 1;
  std::array<std::array<std::uint8_t, 4>, kMaxPaletteColours> palette;
  const std::uint8_t* indices = nullptr;
  const int bits = bitsPerIndex(n);
  const std::size_t stride = rowBytes(width, bits);
  // With one colour indices stays null and every pixel takes palette[0].
  if (n == 1) {
    if (payload.size() != 4) return std::unexpected(malformed());
    palette[0] = {payload[1], payload[2], payload[3], 255};
  } else {
    const auto frame = payload.subspan(1);
    // This mirrors the encoder's layout; demanding one frame that fills the rest of the payload
    // and states exactly this size fixes the buffer before any decompression.
    const std::size_t expected = 3 * static_cast<std::size_t>(n) + stride * static_cast<std::size_t>(height);
    // One frame, exactly the rest of the payload, stating exactly the size the header implies.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size() ||
        ZSTD_getFrameContentSize(frame.data(), frame.size()) != expected) {
      return std::unexpected(malformed());
    }
    raw_.resize(expected);
    const std::size_t got =
        ZSTD_decompressDCtx(static_cast<ZSTD_DCtx*>(zstd_), raw_.data(), raw_.size(), frame.data(), frame.size());
    if (ZSTD_isError(got) || got != expected) return std::unexpected(malformed());
    std::array<std::uint8_t, 3> c{0, 0, 0};
    for (int i = 0; i < n; ++i) {
      // Undoes the encoder's deltas, adding modulo 256.
      for (int k = 0; k < 3; ++k) c[k] = static_cast<std::uint8_t>(c[k] + raw_[3 * i + k]);
      palette[i] = {c[0], c[1], c[2], 255};
    }
    indices = raw_.data() + 3 * n;
  }

  // An allocation failure is reported as a malformed payload rather than thrown on.
  try {
    capture::reuseOrMake(out_, width, height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(malformed());
  }
  const unsigned mask = (1u << bits) - 1;
  std::uint8_t* pixels = out_.data();
  for (int y = 0; y < height; ++y) {
    std::uint8_t* to = pixels + out_.pitch() * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x, to += capture::Image::kBytesPerPixel) {
      unsigned i = 0;
      if (indices) {
        const int bit = x * bits;
        i = (indices[stride * static_cast<std::size_t>(y) + bit / 8] >> (8 - bits - bit % 8)) & mask;
        // With 3 colours at 2 bits the bytes can still hold index 3; entries from n on are never
        // set, so such an index is rejected.
        if (i >= static_cast<unsigned>(n)) return std::unexpected(malformed());
      }
      std::memcpy(to, palette[i].data(), 4);
    }
  }
  return &out_;
}

}  // namespace velmo::coding
