#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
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
  const bool bgrx = order == PixelOrder::BGRX;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.row(y) + 4 * x;
      p[bgrx ? 2 : 0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[bgrx ? 0 : 2] = static_cast<std::uint8_t>(255 - (x + y) * 255 / (width + height));
      p[3] = bgrx ? 0 : 255;
    }
  return image;
}

std::vector<std::uint8_t> decode(std::span<const std::uint8_t> jpeg, int& width, int& height) {
  tjhandle d = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  std::vector<std::uint8_t> pixels;
  if (tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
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
    for (const Rect& tile : {Rect{384, 256, 512, 384}, Rect{896, 512, 1000, 600}, Rect{0, 0, 2, 1}}) {
      auto jpeg = encoder.Encode(frame, tile, 90);
      ASSERT_TRUE(jpeg) << jpeg.error().message;
      int width = 0, height = 0;
      std::vector<std::uint8_t> decoded = decode(*jpeg, width, height);
      ASSERT_FALSE(decoded.empty());
      EXPECT_EQ(width, tile.width());
      EXPECT_EQ(height, tile.height());
      EXPECT_LE(worstError(decoded, frame, tile), 12)
          << "tile at " << tile.minX << "," << tile.minY << (order == PixelOrder::BGRX ? " (BGRX)" : " (RGBA)");
    }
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
  EXPECT_EQ(second->data(), where);
}

TEST(TileEncoder, RejectsTilesOutsideTheFrame) {
  Image frame = gradient(200, 100);
  TileEncoder encoder;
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
  for (int y = 0; y < 100; ++y) std::fill(out.row(y), out.row(y) + 800, std::uint8_t{77});
  Downscale(frame, 50, out);
  for (int y : {0, 50, 99}) {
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
  EXPECT_EQ(out.data(), first) << "same size, nobody else holds it";

  Image held = out;
  Downscale(gradient(640, 480), 50, out);
  EXPECT_NE(out.data(), held.data()) << "the held picture must not be overwritten";
}

}  // namespace
}  // namespace velmo::capture
