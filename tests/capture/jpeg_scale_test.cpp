/*
 * Tests TileEncoder, which turns a rectangle of a captured frame into a JPEG, and Downscale, which
 * shrinks a frame by a percentage into an output image it may reuse. Frames are built in memory as
 * colour gradients, grey ramps, noise or text-like patterns in RGBA or BGRX byte order. Encoded
 * tiles are decoded again with TurboJPEG and compared channel by channel with the source pixels
 * under the tile. layoutOf walks the JPEG marker segments to check how a tile was coded. Further
 * tests compare output size with a plain TurboJPEG colour encoding, and check buffer reuse,
 * rejection of bad tiles and the sizes Downscale picks.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "capture/jpeg.hpp"
#include "capture/scale.hpp"
#include "support/pixel_colour.hpp"

namespace velmo::capture {
namespace {

// Smooth colours that differ from tile to tile, so a tile read from the wrong place shows;
// red, green and blue differ everywhere, so reading the bytes in the wrong order shows too.
Image gradient(int width, int height, PixelOrder order = PixelOrder::RGBA) {
  Image image = Image::make(width, height, order);
  // In BGRX, red goes to byte 2 and blue to byte 0, and the fourth byte is a 0 pad rather than an
  // alpha of 255.
  const bool bgrx = order == PixelOrder::BGRX;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      // Red rises across the frame (999 * 255 / 1000 = 254 at the right edge of a 1000-wide
      // frame), green rises down it and blue falls along the diagonal, so the three channels
      // follow different ramps.
      p[bgrx ? 2 : 0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[bgrx ? 0 : 2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (width + height));
      p[3] = bgrx ? 0 : 255;
    }
  return image;
}

// Decodes a whole JPEG to packed RGBA and reports its size through width and height; if the header
// or the data fails to decode, the vector is empty, which callers turn into an assertion failure.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> jpeg, int& width, int& height) {
  tjhandle d = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  std::vector<std::uint8_t> pixels;
  if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // A pitch of 0 makes TurboJPEG write width * 4 bytes per row, the packing that worstError
    // indexes by.
    if (tjDecompress2(d, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_RGBA, 0) != 0) pixels.clear();
  }
  tjDestroy(d);
  return pixels;
}

// Largest channel difference between the decoded tile and the frame's pixels under it.
int worstError(const std::vector<std::uint8_t>& decoded, const Image& frame, const Rect& tile) {
  int worst = 0;
  for (int y = 0; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x)
      for (int ch = 0; ch < 3; ++ch) {
        // Decoded rows are tile.width() pixels long, while the frame is read at the tile's offset,
        // so a tile encoded from the wrong place shows up here.
        int got = decoded[(static_cast<std::size_t>(y) * tile.width() + x) * 4 + ch];
        int want = test::rgbAt(frame, static_cast<int>(tile.minX) + x, static_cast<int>(tile.minY) + y)[ch];
        worst = std::max(worst, std::abs(got - want));
      }
  return worst;
}

TEST(TileEncoder, EncodesTheTileInPlaceThroughThePitchInEitherByteOrder) {
  for (PixelOrder order : {PixelOrder::RGBA, PixelOrder::BGRX}) {
    Image frame = gradient(1000, 600, order);
    TileEncoder encoder;
    // An interior tile, the ragged corner tile of 104 x 88 that reaches the frame's right and
    // bottom edges, and a 2 x 1 sliver.
    for (const Rect& tile : {Rect{384, 256, 512, 384}, Rect{896, 512, 1000, 600}, Rect{0, 0, 2, 1}}) {
      auto jpeg = encoder.Encode(frame, tile, 90);
      ASSERT_TRUE(jpeg) << jpeg.error().message;
      int width = 0, height = 0;
      std::vector<std::uint8_t> decoded = decode(*jpeg, width, height);
      ASSERT_FALSE(decoded.empty());
      EXPECT_EQ(width, tile.width());
      EXPECT_EQ(height, tile.height());
      // A tolerance of 12 absorbs JPEG loss at quality 90; swapped red and blue would miss by far
      // more on these ramps.
      EXPECT_LE(worstError(decoded, frame, tile), 12)
          << "tile at " << tile.minX << "," << tile.minY << (order == PixelOrder::BGRX ? " (BGRX)" : " (RGBA)");
    }
  }
}

// What the markers of a JPEG say about how it was coded.
struct Layout {
  bool baseline = false;  // a baseline frame header (SOF0) and no other kind
  int components = 0;
  bool jfif = false;  // an APP0 marker
};

Layout layoutOf(std::span<const std::uint8_t> jpeg) {
  Layout out;
  // Starts after the two SOI bytes and stops at the first byte that is not 0xFF or when fewer than
  // four bytes remain.
  std::size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    // Segment lengths are big-endian and count their own two bytes but not the marker, hence the
    // step of 2 + length below.
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (marker == 0xE0) out.jfif = true;
    // In a start-of-frame segment, the component count follows the marker (2), length (2),
    // precision (1), height (2) and width (2) bytes, so it sits at offset 9.
    if (marker == 0xC0 && at + 9 < jpeg.size()) out.baseline = true, out.components = jpeg[at + 9];
    // Any other start-of-frame marker clears baseline; 0xC4, 0xC8 and 0xCC fall in the same range
    // but are not frame headers, so they are skipped.
    if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) out.baseline = false;
    // Entropy-coded data after SOS carries no segment length, so walking further would misread it.
    if (marker == 0xDA) break;  // the coded data follows
    at += 2 + length;
  }
  return out;
}

// How the frame around a tile is painted: smooth grey (R = G = B) or colour, and grey pictures
// with a single coloured pixel at their first or last place, which the grey check must find.
enum class Paint { Grey, Colour, GreyTileInColour, ColourLastPixel, ColourFirstPixel, GreyNoise };

Image paint(Paint how, const Rect& tile, PixelOrder order) {
  Image frame = gradient(1000, 600, order);
  std::mt19937 rng(5);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      std::uint8_t* p = frame.row(y) + 4 * x;
      const bool inTile = x >= tile.minX && x < tile.maxX && y >= tile.minY && y < tile.maxY;
      if (how == Paint::Colour || (how == Paint::GreyTileInColour && !inTile)) continue;
      // At the far corner (999, 599) the ramp is 16 + 2197 / 12 = 199, so it fits in a byte;
      // making bytes 0 to 2 equal gives grey in either byte order.
      const int v = how == Paint::GreyNoise ? static_cast<int>(rng() & 0xFF) : 16 + (x + 2 * y) / 12;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
    }
  // Raising byte 0 and lowering byte 2 by 6 leaves a grey pixel with red and blue 12 apart in
  // either byte order, so that one pixel makes the picture colour.
  auto tint = [&](std::int64_t x, std::int64_t y) {
    std::uint8_t* p = const_cast<std::uint8_t*>(frame.pixel(static_cast<int>(x), static_cast<int>(y)));
    p[0] = static_cast<std::uint8_t>(p[0] + 6), p[2] = static_cast<std::uint8_t>(p[2] - 6);
  };
  if (how == Paint::ColourLastPixel) tint(tile.maxX - 1, tile.maxY - 1);
  if (how == Paint::ColourFirstPixel) tint(tile.minX, tile.minY);
  return frame;
}

// One encoder codes every case in turn, small and large mixed, so the cases also check that
// one picture's coding leaves nothing behind that spoils the next.
TEST(TileEncoder, CodesGreyPicturesWithOneComponentAndDecodesToTheirPixels) {
  struct Case {
    const char* what;
    Paint paint;
    Rect tile;
    int quality, maxError, components;
  } cases[] = {
      {"small grey", Paint::Grey, {24, 8, 40, 24}, 90, 12, 1},
      {"odd-sized grey", Paint::Grey, {5, 3, 18, 10}, 90, 12, 1},
      {"one grey pixel", Paint::Grey, {999, 599, 1000, 600}, 90, 12, 1},
      {"grey strip", Paint::Grey, {0, 128, 512, 256}, 70, 12, 1},
      {"grey tile in a colour frame", Paint::GreyTileInColour, {61, 40, 125, 87}, 90, 12, 1},
      {"grey noise, more bytes than the first output buffer", Paint::GreyNoise, {0, 0, 1000, 600}, 100, 3, 1},
      {"small colour", Paint::Colour, {24, 8, 40, 24}, 90, 12, 3},
      {"odd-sized colour", Paint::Colour, {333, 17, 400, 50}, 90, 12, 3},
      {"colour tile", Paint::Colour, {128, 128, 256, 256}, 70, 12, 3},
      {"grey but the last pixel", Paint::ColourLastPixel, {24, 8, 40, 24}, 90, 12, 3},
      {"large grey but the last pixel", Paint::ColourLastPixel, {3, 5, 514, 134}, 90, 12, 3},
      {"grey but the first pixel", Paint::ColourFirstPixel, {7, 9, 30, 21}, 90, 12, 3},
  };
  TileEncoder encoder;
  for (const Case& c : cases) {
    for (PixelOrder order : {PixelOrder::RGBA, PixelOrder::BGRX}) {
      SCOPED_TRACE(std::string(c.what) + (order == PixelOrder::BGRX ? " (BGRX)" : " (RGBA)"));
      const Image frame = paint(c.paint, c.tile, order);
      auto jpeg = encoder.Encode(frame, c.tile, c.quality);
      ASSERT_TRUE(jpeg) << jpeg.error().message;
      // Grey pictures must be coded with one component and colour pictures with three, each as a
      // baseline frame without an APP0 marker.
      const Layout layout = layoutOf(*jpeg);
      EXPECT_TRUE(layout.baseline);
      EXPECT_EQ(layout.components, c.components);
      EXPECT_FALSE(layout.jfif);
      int width = 0, height = 0;
      std::vector<std::uint8_t> decoded = decode(*jpeg, width, height);
      ASSERT_FALSE(decoded.empty());
      EXPECT_EQ(width, c.tile.width());
      EXPECT_EQ(height, c.tile.height());
      EXPECT_LE(worstError(decoded, frame, c.tile), c.maxError);
      // The alpha byte of the RGBA output must be 255, even for a BGRX frame whose fourth byte is
      // 0.
      EXPECT_EQ(decoded[3], 255) << "opaque";
    }
  }
}

// Grey text on a light background, as in a clock or a line of a dialog.
Image textOnGrey(int width, int height) {
  Image image = Image::make(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      // Ink fills rows 3 to 12 of every 16-row band, and within them 2 of every 5 values of (x * 7
      // + y * 3) mod 5, giving hard dark-on-light edges like glyphs.
      const bool ink = y % 16 >= 3 && y % 16 < 13 && (x * 7 + y * 3) % 5 < 2;
      p[0] = p[1] = p[2] = ink ? 20 : 240;
      p[3] = 255;
    }
  return image;
}

// The bytes the same picture cost as a colour JPEG with standard tables and a JFIF marker.
unsigned long colourJpegSize(const Image& image, int quality) {
  tjhandle c = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The image's pitch is passed so padded rows are read correctly; 4:2:0 subsampling gives the
  // ordinary colour JPEG that the grey coding is measured against.
  tjCompress2(c, image.data(), image.width(), static_cast<int>(image.pitch()), image.height(), TJPF_RGBA, &out, &size,
              TJSAMP_420, quality, 0);
  tjFree(out);
  tjDestroy(c);
  return size;
}

TEST(TileEncoder, SmallGreyPicturesCostFarFewerBytes) {
  struct Case {
    int width, height;
    double atMost;  // of the colour JPEG's bytes
  } cases[] = {{16, 16, 0.5}, {24, 16, 0.5}, {304, 16, 0.8}, {64, 64, 0.9}};
  TileEncoder encoder;
  for (const Case& c : cases) {
    const Image picture = textOnGrey(c.width, c.height);
    auto jpeg = encoder.Encode(picture, Rect{0, 0, c.width, c.height}, 70);
    ASSERT_TRUE(jpeg);
    const unsigned long before = colourJpegSize(picture, 70);
    EXPECT_LE(static_cast<double>(jpeg->size()), c.atMost * static_cast<double>(before))
        << c.width << "x" << c.height << ": " << jpeg->size() << " bytes, " << before << " as a colour JPEG";
  }
}

TEST(TileEncoder, ReusesOneOutputBuffer) {
  Image frame = gradient(256, 128);
  TileEncoder encoder;
  auto first = encoder.Encode(frame, Rect{0, 0, 128, 128}, 70);
  ASSERT_TRUE(first);
  const std::uint8_t* where = first->data();
  auto second = encoder.Encode(frame, Rect{128, 0, 256, 128}, 70);
  ASSERT_TRUE(second);
  // Both results share one address, so the encoder writes each picture into a buffer it keeps, and
  // a result must be used before the next Encode on that encoder.
  EXPECT_EQ(second->data(), where);
}

TEST(TileEncoder, RejectsTilesOutsideTheFrame) {
  Image frame = gradient(200, 100);
  TileEncoder encoder;
  // Against a 200 x 100 frame these tiles run past the right edge, run past the bottom, start at a
  // negative x, and have zero width.
  for (const Rect& tile : {Rect{128, 0, 256, 100}, Rect{0, 64, 128, 192}, Rect{-1, 0, 10, 10}, Rect{5, 5, 5, 10}})
    EXPECT_FALSE(encoder.Encode(frame, tile, 70)) << tile.minX << "," << tile.minY << " " << tile.maxX << "," << tile.maxY;
  EXPECT_FALSE(encoder.Encode(Image(), Rect{0, 0, 1, 1}, 70));
}

TEST(Downscale, SizesFollowThePercentage) {
  struct Case {
    int w, h, percent, wantW, wantH;
  } cases[] = {
      {1920, 1080, 50, 960, 540}, {1920, 1080, 75, 1440, 810}, {1366, 768, 25, 341, 192},
      {3, 3, 33, 1, 1},           {1, 1, 10, 1, 1},             {100, 40, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Image out;
    Downscale(gradient(c.w, c.h), c.percent, out);
    EXPECT_EQ(out.width(), c.wantW) << c.w << "x" << c.h << " at " << c.percent;
    EXPECT_EQ(out.height(), c.wantH) << c.w << "x" << c.h << " at " << c.percent;
  }
}

TEST(Downscale, KeepsThePictureAndReplacesEveryPixel) {
  // Left half red, right half blue; the output buffer starts full of a colour that must vanish.
  Image frame = Image::make(400, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      std::uint8_t* p = frame.row(y) + 4 * x;
      p[0] = x < 200 ? 255 : 0, p[1] = 0, p[2] = x < 200 ? 0 : 255, p[3] = 255;
    }
  Image out = Image::make(200, 100);
  // Each row of the 200-pixel-wide output is 800 bytes, so every byte starts at 77 and any pixel
  // that Downscale skips would keep it.
  for (int y = 0; y < 100; ++y) std::fill(out.row(y), out.row(y) + 800, std::uint8_t{77});
  Downscale(frame, 50, out);
  for (int y : {0, 50, 99}) {
    // Columns 99 and 100, where the red and blue halves meet after halving, are left out because
    // they may blend.
    for (int x : {0, 50, 98}) {
      const std::uint8_t* p = out.pixel(x, y);
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
    }
    for (int x : {101, 150, 199}) {
      const std::uint8_t* p = out.pixel(x, y);
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 0, 255, 255})) << x << "," << y;
    }
  }
}

TEST(Downscale, KeepsTheByteOrder) {
  for (PixelOrder order : {PixelOrder::RGBA, PixelOrder::BGRX}) {
    Image frame = gradient(64, 64, order);
    // An output buffer of the right size in the other order is not reused as it is.
    Image out = Image::make(32, 32, order == PixelOrder::RGBA ? PixelOrder::BGRX : PixelOrder::RGBA);
    Downscale(frame, 50, out);
    EXPECT_EQ(out.order(), order);
    // At 50%, output pixel (16, 16) covers source pixel (32, 32); the smooth gradient keeps the
    // two within 8 per channel.
    const test::Rgb got = test::rgbAt(out, 16, 16), want = test::rgbAt(frame, 32, 32);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 8) << "channel " << ch;
  }
}

TEST(Downscale, ReusesTheOutputUnlessSomeoneHoldsIt) {
  Image frame = gradient(640, 480);
  Image out;
  Downscale(frame, 50, out);
  const std::uint8_t* first = out.data();
  Downscale(frame, 50, out);
  // A second call at the same size, with no other holder of the pixels, writes into the same
  // buffer.
  EXPECT_EQ(out.data(), first) << "same size, nobody else holds it";

  // Copying out gives its pixels a second holder, so the next Downscale has to write somewhere
  // other than under held.
  Image held = out;
  Downscale(gradient(640, 480), 50, out);
  EXPECT_NE(out.data(), held.data()) << "the held picture must not be overwritten";
}

}  // namespace
}  // namespace velmo::capture
