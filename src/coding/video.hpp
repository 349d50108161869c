#pragma once
// Video coding of a screen region in motion with libvpx in real-time mode: frames of the region
// go in as pixels and come out as compressed frames, each depending on the ones before it
// (a key frame does not), and a decoder on the other side turns them back into pixels.
//
// Each coder is used by one thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/image.hpp"
#include "proto/coded_rect.hpp"
#include "util/error.hpp"

struct vpx_codec_ctx;
struct vpx_codec_frame_buffer;
struct vpx_image;

namespace velmo::coding {

struct VideoSettings {
  proto::VideoCodec Codec = proto::VideoCodec::VP8;
  // The rate the encoder aims at, in kilobits per second; the host follows the link's estimate.
  int BitrateKbps = 4000;
  // The encoder's speed step (libvpx's "cpu-used"): higher is faster at some cost in quality.
  // Zero takes the step measured for the codec (bench/coding).
  int Speed = 0;
  // How long a frame is expected to stand: the first frame's duration, before there is a gap
  // between frames to measure (rate control budgets the key frame from it).
  std::chrono::milliseconds FrameInterval{50};
  int Threads = 2;  // VP9's; VP8 codes on one (video.cpp says why)
};

struct EncodedVideo {
  std::span<const std::uint8_t> Bytes;  // valid until the encoder's next call
  bool Key = false;
};

class VideoEncoder {
 public:
  explicit VideoEncoder(VideoSettings settings);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Applies from the next frame on.
  void SetBitrate(int kbps);
  // The next frame is a key frame, which the decoder needs no earlier frame for.
  void RequestKeyFrame() { keyWanted_ = true; }

  // The next compressed frame of `region` of `frame`, captured at `at` (any clock that does not
  // go back; it tells rate control how long each frame stands). A region of another size than
  // the last starts a new stream, beginning with a key frame; so does the first call.
  util::Result<EncodedVideo> Encode(const capture::Image& frame, const capture::Rect& region,
                                    std::chrono::microseconds at);

 private:
  util::Status start(int width, int height);
  void stop();

  VideoSettings settings_;
  vpx_codec_ctx* codec_ = nullptr;  // null until the first frame and after a failure
  vpx_image* picture_ = nullptr;    // the region in I420, as the encoder takes it
  int width_ = 0, height_ = 0;
  std::int64_t lastPts_ = -1;
  bool keyWanted_ = true;
  std::vector<std::uint8_t> out_;
};

class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The `frame`'s picture, its region's W × H in R, G, B, A (opaque), valid until the next call.
  // Fails when the bytes are not one frame of that codec and size, when a delta frame comes
  // before any key frame or after a failed one (every frame then fails until the next key
  // frame), or when the region is beyond `maxWidth` × `maxHeight`. A key frame's size is read
  // before it is decoded; VP9, whose delta frames may state a new size, takes its picture buffers
  // from this decoder, which refuses any larger than `maxWidth` × `maxHeight` needs. So a
  // hostile frame cannot make the decoder allocate pictures larger than the screen.
  util::Result<const capture::Image*> Decode(const proto::VideoFrame& frame, int maxWidth, int maxHeight);

 private:
  struct Picture {
    std::vector<std::uint8_t> bytes;
    bool used = false;
  };
  static int getPicture(void* self, std::size_t size, ::vpx_codec_frame_buffer* buffer);
  static int releasePicture(void* self, ::vpx_codec_frame_buffer* buffer);

  util::Status start(proto::VideoCodec codec);
  void stop();

  std::vector<std::unique_ptr<Picture>> pictures_;  // VP9's picture buffers, kept for reuse
  std::size_t largestPicture_ = 0;                  // bytes, from this call's screen size
  vpx_codec_ctx* codec_ = nullptr;
  proto::VideoCodec kind_ = proto::VideoCodec::VP8;
  bool haveKey_ = false;
  capture::Image out_;
};

}  // namespace velmo::coding
