#include "capture/jpeg.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <string>

namespace velmo::capture {
namespace {

// Chroma at half resolution both ways: a third of the bytes of full chroma, the usual choice
// for a picture that is sent many times a second.
constexpr int kSubsampling = TJSAMP_420;

int pixelFormat(PixelOrder order) { return order == PixelOrder::BGRX ? TJPF_BGRX : TJPF_RGBA; }

}  // namespace

// tjAlloc'd memory, big enough for the largest tile seen so far.
struct TileEncoder::Buffer {
  unsigned char* data = nullptr;
  unsigned long capacity = 0;

  ~Buffer() { tjFree(data); }

  bool reserve(unsigned long bytes) {
    if (bytes <= capacity) return true;
    tjFree(data);
    data = tjAlloc(static_cast<int>(bytes));
    capacity = data ? bytes : 0;
    return data != nullptr;
  }
};

TileEncoder::TileEncoder() : handle_(tjInitCompress()), out_(std::make_unique<Buffer>()) {}

TileEncoder::~TileEncoder() {
  if (handle_) tjDestroy(handle_);
}

util::Result<std::span<const std::uint8_t>> TileEncoder::Encode(const Image& frame, const Rect& tile, int quality) {
  if (handle_ == nullptr) return util::fail("jpeg: the encoder could not be created");
  if (tile.empty() || tile.minX < 0 || tile.minY < 0 || tile.maxX > frame.width() || tile.maxY > frame.height())
    return util::fail("jpeg: tile lies outside the frame");
  const int width = static_cast<int>(tile.width());
  const int height = static_cast<int>(tile.height());
  if (!out_->reserve(tjBufSize(width, height, kSubsampling))) return util::fail("jpeg: out of memory");

  unsigned long size = out_->capacity;
  unsigned char* dest = out_->data;
  const unsigned char* src = frame.pixel(static_cast<int>(tile.minX), static_cast<int>(tile.minY));
  if (tjCompress2(handle_, src, width, static_cast<int>(frame.pitch()), height, pixelFormat(frame.order()), &dest, &size,
                  kSubsampling, std::clamp(quality, 1, 100), TJFLAG_NOREALLOC) != 0)
    return util::fail(std::string("jpeg: ") + tjGetErrorStr2(handle_));
  return std::span<const std::uint8_t>(dest, size);
}

}  // namespace velmo::capture
