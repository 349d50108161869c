// Compressed video frames from the peer, one "video" message each, against one decoder that
// lives across inputs (so delta frames meet the key frames of earlier inputs): whatever the
// bytes, a frame decodes to a picture of exactly its region's size or is refused, and the
// sanitizers watch the decoder's memory.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "coding/video.hpp"
#include "proto/coded_rect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmo;
  auto frame = proto::DecodeVideoFrame(std::span<const std::uint8_t>(data, size));
  if (!frame) return 0;
  static coding::VideoDecoder decoder;
  auto picture = decoder.Decode(*frame, 640, 480);
  if (!picture) return 0;
  if ((*picture)->width() != frame->At.W || (*picture)->height() != frame->At.H) std::abort();
  if (frame->At.W > 640 || frame->At.H > 480) std::abort();
  return 0;
}
