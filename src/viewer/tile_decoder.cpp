#include "viewer/tile_decoder.hpp"

#include <turbojpeg.h>

#include <new>

namespace velmo::viewer {

TileDecoder::TileDecoder() : handle_(tjInitDecompress()) {}

TileDecoder::~TileDecoder() {
  if (handle_) tjDestroy(handle_);
}

const capture::Image* TileDecoder::Decode(std::span<const std::uint8_t> jpeg, int maxWidth, int maxHeight) {
  if (handle_ == nullptr || jpeg.empty()) return nullptr;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  auto* src = const_cast<unsigned char*>(jpeg.data());  // TurboJPEG 2 takes no const source
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (tjDecompressHeader3(handle_, src, size, &width, &height, &subsampling, &colorspace) != 0) return nullptr;
  if (width <= 0 || height <= 0 || width > maxWidth || height > maxHeight) return nullptr;
  try {
    capture::reuseOrMake(out_, width, height);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A warning (such as data cut short) also fails: half a tile is not drawn.
  if (tjDecompress2(handle_, src, size, out_.data(), width, static_cast<int>(out_.pitch()), height, TJPF_RGBA, 0) != 0)
    return nullptr;
  return &out_;
}

}  // namespace velmo::viewer
