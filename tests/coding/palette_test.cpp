/*
 * Tests PaletteEncoder and PaletteDecoder. A one-colour fill is coded as a count byte followed by
 * its three colour bytes. Any other payload is the colour count minus one, then one zstd frame
 * holding the RGB palette followed by the pixel indices packed into whole-byte rows. Round trips
 * must be pixel-exact in both pixel orders, at every index width and for odd sizes. The encoder
 * gives up above kMaxPaletteColours and stays usable afterwards. The decoder must refuse anything
 * that is not exactly one rectangle of the stated size, always with the same message.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>

#include "coding/palette.hpp"
#include "support/pixel_colour.hpp"

namespace velmo::coding {
namespace {

using Bytes = std::vector<std::uint8_t>;
using capture::Image;
using capture::PixelOrder;
using capture::Rect;

// The i-th of a rectangle's colours; neighbours differ in every channel, red and blue never
// agree, so a swapped channel or a palette entry off by one shows; distinct for i below 512.
test::Rgb colour(int i) {
  // For example, colour(0) is {1, 7, 128} and colour(1) is {38, 98, 181}. Each channel is taken
  // mod 256 by the cast.
  return {static_cast<std::uint8_t>(i * 37 + 1), static_cast<std::uint8_t>(i * 91 + 7), static_cast<std::uint8_t>((i * 53 + 128) ^ (i >> 8))};
}

void put(Image& image, int x, int y, test::Rgb c) {
  std::uint8_t* p = image.row(y) + 4 * x;
  // BGRX stores blue first and puts a meaningless fourth byte, yet the decoded alpha must still be
  // 255. RGBA stores red first with opaque alpha.
  if (image.order() == PixelOrder::BGRX) {
    p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0x5A;  // the fourth byte means nothing
  } else {
    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
  }
}

// A frame whose `area` uses exactly `colours` colours in a glyph-like scatter (every colour
// present), surrounded by pixels of other colours that must not leak in.
Image frameWith(int w, int h, const Rect& area, int colours, PixelOrder order) {
  Image f = Image::make(w, h, order);
  int k = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= area.minX && x < area.maxX && y >= area.minY && y < area.maxY;
      // The first `colours` inside pixels, in row order, take colours 0, 1, 2 and so on, so every
      // colour is present. Later pixels scatter by position modulo `colours`.
      const int i = k < colours ? k : (x * 7 + y * 13 + (x * y) % 5) % colours;
      // Outside pixels take their red and green from the position, so a rectangle read off by one
      // picks up foreign colours.
      put(f, x, y, inside ? colour(i) : test::Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 3});
      if (inside) ++k;
    }
  }
  return f;
}

// Compares each decoded pixel with the source at the area's offset through rgbAt, and requires
// every pixel to be opaque.
void expectSamePixels(const Image& decoded, const Image& source, const Rect& area, const char* name) {
  ASSERT_EQ(decoded.width(), area.width()) << name;
  ASSERT_EQ(decoded.height(), area.height()) << name;
  for (int y = 0; y < decoded.height(); ++y) {
    for (int x = 0; x < decoded.width(); ++x) {
      ASSERT_EQ(test::rgbAt(decoded, x, y), test::rgbAt(source, static_cast<int>(area.minX) + x, static_cast<int>(area.minY) + y))
          << name << " at " << x << "," << y;
      ASSERT_EQ(decoded.pixel(x, y)[3], 255) << name << ": decoded pixels are opaque";
    }
  }
}

TEST(Palette, RoundTripIsPixelExactAtEveryIndexWidth) {
  struct Case {
    const char* name;
    int colours;
    Rect area;
    PixelOrder order;
  };
  // The index widths the cases name are none for a fill, two bits for three colours, and a byte
  // each from seventeen. The 13-wide case gives rows that do not fill whole bytes.
  const Case cases[] = {
      {"one colour: a fill", 1, {0, 0, 37, 5}, PixelOrder::BGRX},
      {"two colours, rows not a whole byte", 2, {0, 0, 13, 7}, PixelOrder::BGRX},
      {"three colours in two-bit codes", 3, {0, 0, 9, 3}, PixelOrder::BGRX},
      {"sixteen colours", 16, {0, 0, 33, 9}, PixelOrder::BGRX},
      {"seventeen colours: a byte each", 17, {0, 0, 17, 17}, PixelOrder::BGRX},
      {"the most colours", kMaxPaletteColours, {0, 0, 64, 64}, PixelOrder::BGRX},
      {"a one-pixel column", 2, {0, 0, 1, 40}, PixelOrder::BGRX},
      {"pixels in R, G, B, A", 5, {0, 0, 20, 4}, PixelOrder::RGBA},
      {"an area inside a larger frame", 4, {5, 3, 29, 14}, PixelOrder::BGRX},
  };
  PaletteEncoder encoder;
  PaletteDecoder decoder;
  for (const auto& c : cases) {
    // The frame reaches 6 columns and 2 rows past the area's far corner, so there are outside
    // pixels next to it.
    const Image frame = frameWith(static_cast<int>(c.area.maxX) + 6, static_cast<int>(c.area.maxY) + 2, c.area, c.colours, c.order);
    auto payload = encoder.Encode(frame, c.area);
    ASSERT_TRUE(payload) << c.name;
    // The first byte is the count minus one, so for example 17 colours gives 16.
    EXPECT_EQ((*payload)[0], c.colours - 1) << c.name;
    if (c.colours == 1) {
      EXPECT_EQ(payload->size(), 4u) << c.name << ": a fill is its colour alone";
    }
    // The 8192 by 8192 screen bound is above every area here.
    auto decoded = decoder.Decode(*payload, static_cast<int>(c.area.width()), static_cast<int>(c.area.height()), 8192, 8192);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
    expectSamePixels(**decoded, frame, c.area, c.name);
  }
}

TEST(Palette, GivesUpBeyondTheMostColours) {
  PaletteEncoder encoder;
  const Rect area{0, 0, 64, 64};
  // All kMaxPaletteColours + 1 colours appear in the area, so the count must pass the limit.
  EXPECT_FALSE(encoder.Encode(frameWith(64, 64, area, kMaxPaletteColours + 1, PixelOrder::BGRX), area));
  // The encoder is left fit for the next rectangle.
  EXPECT_TRUE(encoder.Encode(frameWith(64, 64, area, 2, PixelOrder::BGRX), area));
}

// A payload of `colours` colours whose packed rows are exactly `rows` (palette all black).
Bytes payloadOf(int colours, const Bytes& rows, int contentSizeFlag = 1) {
  // Builds a payload by hand in the layout the decoder reads: the count byte, then one zstd frame
  // holding 3*colours zero palette bytes followed by the rows.
  Bytes raw(3 * static_cast<std::size_t>(colours), 0);
  raw.insert(raw.end(), rows.begin(), rows.end());
  // ZSTD_compressBound leaves room for the worst case, and out is trimmed to the real size
  // afterwards.
  Bytes out(1 + ZSTD_compressBound(raw.size()));
  out[0] = static_cast<std::uint8_t>(colours - 1);
  ZSTD_CCtx* z = ZSTD_createCCtx();
  // A flag of 0 leaves the decompressed size out of the frame header, which is what the "does not
  // state its size" case needs.
  ZSTD_CCtx_setParameter(z, ZSTD_c_contentSizeFlag, contentSizeFlag);
  const std::size_t n = ZSTD_compress2(z, out.data() + 1, out.size() - 1, raw.data(), raw.size());
  ZSTD_freeCCtx(z);
  out.resize(1 + n);
  return out;
}

TEST(Palette, DecoderRefusesWhatIsNotExactlyOneRectangle) {
  // Three colours, 4 × 2 pixels: two bits each, one byte per row.
  const Bytes good = payloadOf(3, {0b00011000, 0b10010000});
  // Dropping the last byte cuts the zstd frame short.
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes moreColours = good;
  moreColours[0] = 4;  // five colours: 15 + 2 bytes expected, not 9 + 2
  struct Case {
    const char* name;
    Bytes payload;
    int w, h;
  };
  // The screen passed is 4096 by 4096. Width 4097 and the 65535-square fill are therefore refused
  // by size alone, even though a fill carries no rows.
  const Case cases[] = {
      {"empty", {}, 4, 2},
      {"a fill short of its colour", {0, 1, 2}, 4, 2},
      {"a fill with a byte too many", {0, 1, 2, 3, 4}, 4, 2},
      {"frame cut short", truncated, 4, 2},
      {"a byte after the frame", trailing, 4, 2},
      {"more colours than the frame holds", moreColours, 4, 2},
      {"rows for another height", good, 4, 3},
      {"rows for another width", good, 5, 2},
      {"an index beyond the palette", payloadOf(3, {0b00011011, 0}), 4, 2},
      {"a frame that does not state its size", payloadOf(3, {0b00011000, 0b10010000}, 0), 4, 2},
      {"no pixels", good, 0, 2},
      {"wider than the screen", good, 4097, 2},
      {"a fill as wide as the protocol allows", {0, 1, 2, 3}, 65535, 65535},
  };
  PaletteDecoder decoder;
  for (const auto& c : cases) {
    auto decoded = decoder.Decode(c.payload, c.w, c.h, 4096, 4096);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().message, "coding: malformed palette rectangle") << c.name;
  }
  // Decoding the good payload after all the refusals shows that they left no state behind. Its
  // palette is all black, so pixel 0,0 is 0,0,0.
  auto decoded = decoder.Decode(good, 4, 2, 4096, 4096);
  ASSERT_TRUE(decoded) << "a refusal leaves the decoder fit: " << decoded.error().message;
  EXPECT_EQ(test::rgbAt(**decoded, 0, 0), (test::Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace velmo::coding
