#include "coding/video.hpp"

#include <libyuv.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <new>

#include "coding/errors.hpp"

namespace velmo::coding {
namespace {

// Speed steps measured on a scrolling 1080p desktop (bench/coding, three runs). VP9's fastest
// step took 17 to 26 % less time than the next for 0 to 1.2 dB; VP8's step -12 lost 3 to 4.5 dB
// against -6 for no time saved.
constexpr int kVp8Speed = -6;  // negative: a fixed step rather than one adapted to the clock
constexpr int kVp9Speed = 9;

// VP8's worker threads wait for each other by spinning: with two threads its encoder took five
// times the processor time of one, its decoder over ten times, for no gain on two shared cores.
int threadsFor(proto::VideoCodec c, int wanted) { return c == proto::VideoCodec::VP9 ? std::max(1, wanted) : 1; }

// A key frame's budget as a share of an average frame's, in per cent.
constexpr unsigned kMaxKeyFramePct = 800;

// What a decoded picture buffer holds beyond the picture, each way: the decoder's borders and
// alignment (160 pixels of border per side at most, rounded up).
constexpr std::size_t kPictureMargin = 384;

// Milliseconds as the encoder's time base: frames never come faster than one per millisecond.
constexpr int kTimeBase = 1000;

vpx_codec_iface_t* encoderOf(proto::VideoCodec c) {
  return c == proto::VideoCodec::VP9 ? vpx_codec_vp9_cx() : vpx_codec_vp8_cx();
}

vpx_codec_iface_t* decoderOf(proto::VideoCodec c) {
  return c == proto::VideoCodec::VP9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx();
}

std::string detailOf(vpx_codec_ctx_t* c) {
  const char* d = vpx_codec_error_detail(c);
  return std::string(vpx_codec_error(c)) + (d ? std::string(" (") + d + ")" : "");
}

}  // namespace

VideoEncoder::VideoEncoder(VideoSettings settings) : settings_(settings) {
  if (settings_.Speed == 0) settings_.Speed = settings_.Codec == proto::VideoCodec::VP9 ? kVp9Speed : kVp8Speed;
}

VideoEncoder::~VideoEncoder() { stop(); }

void VideoEncoder::stop() {
  if (codec_) {
    vpx_codec_destroy(codec_);
    delete codec_;
    codec_ = nullptr;
  }
  if (picture_) {
    vpx_img_free(picture_);
    picture_ = nullptr;
  }
  width_ = height_ = 0;
}

util::Status VideoEncoder::start(int width, int height) {
  stop();
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(encoderOf(settings_.Codec), &cfg, 0) != VPX_CODEC_OK) {
    return std::unexpected(error(Fault::VideoSetup));
  }
  cfg.g_w = static_cast<unsigned>(width);
  cfg.g_h = static_cast<unsigned>(height);
  cfg.g_timebase = {1, kTimeBase};
  cfg.g_threads = static_cast<unsigned>(threadsFor(settings_.Codec, settings_.Threads));
  cfg.g_lag_in_frames = 0;  // every frame out as it goes in
  cfg.g_error_resilient = 0;  // the channel is reliable and ordered
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = static_cast<unsigned>(std::max(1, settings_.BitrateKbps));
  // A frame over the budget is sent all the same: a dropped frame would leave the viewer's
  // picture behind, and the host's pacing already holds frames back when the link is full.
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_min_quantizer = 2;
  cfg.rc_max_quantizer = 56;
  cfg.rc_undershoot_pct = 50;
  cfg.rc_overshoot_pct = 50;
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  cfg.rc_buf_sz = 1000;
  cfg.kf_mode = VPX_KF_DISABLED;  // key frames only on request or with a new stream

  auto ctx = std::make_unique<vpx_codec_ctx_t>();
  if (vpx_codec_enc_init(ctx.get(), encoderOf(settings_.Codec), &cfg, 0) != VPX_CODEC_OK) {
    return std::unexpected(error(Fault::VideoSetup, vpx_codec_error(ctx.get())));
  }
  vpx_codec_control(ctx.get(), VP8E_SET_CPUUSED, settings_.Speed);
  // A key frame of a busy 1080p screen came out at 310 KB unclamped, more than one data-channel
  // message holds; clamped it is about 100 KB, at the price of a blurred first second (from
  // 21 dB up to 31 dB over 20 frames at 4 Mbit/s, bench/coding) while the rate budget refills.
  vpx_codec_control(ctx.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, kMaxKeyFramePct);
  if (settings_.Codec == proto::VideoCodec::VP9) {
    vpx_codec_control(ctx.get(), VP9E_SET_TUNE_CONTENT, static_cast<int>(VP9E_CONTENT_SCREEN));
    vpx_codec_control(ctx.get(), VP9E_SET_ROW_MT, 1u);
    vpx_codec_control(ctx.get(), VP9E_SET_AQ_MODE, 3u);  // cyclic refresh, for real-time rate control
  } else {
    vpx_codec_control(ctx.get(), VP8E_SET_SCREEN_CONTENT_MODE, 1u);
    vpx_codec_control(ctx.get(), VP8E_SET_STATIC_THRESHOLD, 1u);  // unchanged blocks are skipped
    vpx_codec_control(ctx.get(), VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_FOUR_TOKENPARTITION));
  }
  picture_ = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned>(width), static_cast<unsigned>(height), 16);
  if (!picture_) {
    vpx_codec_destroy(ctx.get());
    return std::unexpected(error(Fault::VideoSetup, "no memory for the picture"));
  }
  codec_ = ctx.release();
  width_ = width;
  height_ = height;
  keyWanted_ = true;
  return {};
}

void VideoEncoder::SetBitrate(int kbps) {
  kbps = std::max(1, kbps);
  // The host hands its target over every tick; the encoder is reconfigured only on a change.
  if (kbps == settings_.BitrateKbps) return;
  settings_.BitrateKbps = kbps;
  if (!codec_) return;
  vpx_codec_enc_cfg_t cfg = *codec_->config.enc;
  cfg.rc_target_bitrate = static_cast<unsigned>(settings_.BitrateKbps);
  vpx_codec_enc_config_set(codec_, &cfg);
}

util::Result<EncodedVideo> VideoEncoder::Encode(const capture::Image& frame, const capture::Rect& region,
                                                std::chrono::microseconds at) {
  const auto w = static_cast<int>(region.width()), h = static_cast<int>(region.height());
  if (region.empty() || region.minX < 0 || region.minY < 0 || region.maxX > frame.width() ||
      region.maxY > frame.height()) {
    return std::unexpected(error(Fault::VideoEncode, "region outside the frame"));
  }
  if (!codec_ || w != width_ || h != height_) {
    if (auto s = start(w, h); !s) return std::unexpected(s.error());
  }

  const std::uint8_t* src = frame.pixel(static_cast<int>(region.minX), static_cast<int>(region.minY));
  const int pitch = static_cast<int>(frame.pitch());
  vpx_image_t& p = *picture_;
  // libyuv names formats by 32-bit words: its ARGB is B, G, R, A in memory, its ABGR R, G, B, A.
  const auto convert = frame.order() == capture::PixelOrder::BGRX ? libyuv::ARGBToI420 : libyuv::ABGRToI420;
  convert(src, pitch, p.planes[VPX_PLANE_Y], p.stride[VPX_PLANE_Y], p.planes[VPX_PLANE_U], p.stride[VPX_PLANE_U],
          p.planes[VPX_PLANE_V], p.stride[VPX_PLANE_V], w, h);

  // Strictly increasing time stamps; the gap is how long the previous frame stood.
  const std::int64_t pts = std::max<std::int64_t>(lastPts_ + 1, at.count() / (1'000'000 / kTimeBase));
  const auto duration = static_cast<unsigned long>(lastPts_ < 0 ? std::max<std::int64_t>(1, settings_.FrameInterval.count()) : pts - lastPts_);
  lastPts_ = pts;
  const vpx_enc_frame_flags_t flags = keyWanted_ ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(codec_, &p, pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    auto e = error(Fault::VideoEncode, detailOf(codec_));
    stop();  // the next frame starts a new stream
    return std::unexpected(e);
  }
  keyWanted_ = false;

  // Without look-ahead one frame in gives one frame out.
  out_.clear();
  bool key = false;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(codec_, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* bytes = static_cast<const std::uint8_t*>(pkt->data.frame.buf);
    out_.assign(bytes, bytes + pkt->data.frame.sz);
    key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  if (out_.empty()) {
    stop();
    return std::unexpected(error(Fault::VideoEncode, "no frame came out"));
  }
  return EncodedVideo{out_, key};
}

VideoDecoder::VideoDecoder() = default;

VideoDecoder::~VideoDecoder() { stop(); }

void VideoDecoder::stop() {
  if (codec_) {
    vpx_codec_destroy(codec_);
    delete codec_;
    codec_ = nullptr;
  }
  haveKey_ = false;
}

int VideoDecoder::getPicture(void* self, std::size_t size, vpx_codec_frame_buffer_t* buffer) {
  auto& d = *static_cast<VideoDecoder*>(self);
  if (size > d.largestPicture_) return -1;
  auto free = std::ranges::find_if(d.pictures_, [](const auto& p) { return !p->used; });
  if (free == d.pictures_.end()) {
    d.pictures_.push_back(std::make_unique<Picture>());
    free = d.pictures_.end() - 1;
  }
  Picture& p = **free;
  p.bytes.assign(size, 0);  // the decoder expects zeroed buffers
  p.used = true;
  buffer->data = p.bytes.data();
  buffer->size = size;
  buffer->priv = &p;
  return 0;
}

int VideoDecoder::releasePicture(void*, vpx_codec_frame_buffer_t* buffer) {
  if (buffer->priv) static_cast<Picture*>(buffer->priv)->used = false;
  return 0;
}

util::Status VideoDecoder::start(proto::VideoCodec codec) {
  stop();
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = static_cast<unsigned>(threadsFor(codec, 2));
  auto ctx = std::make_unique<vpx_codec_ctx_t>();
  if (vpx_codec_dec_init(ctx.get(), decoderOf(codec), &cfg, 0) != VPX_CODEC_OK) {
    return std::unexpected(error(Fault::VideoSetup, vpx_codec_error(ctx.get())));
  }
  // VP8 states its size in key frames only, which are checked before decoding.
  if (codec == proto::VideoCodec::VP9 &&
      vpx_codec_set_frame_buffer_functions(ctx.get(), getPicture, releasePicture, this) != VPX_CODEC_OK) {
    vpx_codec_destroy(ctx.get());
    return std::unexpected(error(Fault::VideoSetup, "picture buffers"));
  }
  codec_ = ctx.release();
  kind_ = codec;
  return {};
}

util::Result<const capture::Image*> VideoDecoder::Decode(const proto::VideoFrame& frame, int maxWidth,
                                                         int maxHeight) {
  const int w = frame.At.W, h = frame.At.H;
  if (w <= 0 || h <= 0 || w > maxWidth || h > maxHeight || frame.Payload.empty()) {
    return std::unexpected(error(Fault::MalformedVideo));
  }
  // A picture with the decoder's borders and alignment, in 4:2:0 at up to 16 bits a sample.
  largestPicture_ = (static_cast<std::size_t>(maxWidth) + kPictureMargin) * (static_cast<std::size_t>(maxHeight) + kPictureMargin) * 3;
  if (frame.Key) {
    vpx_codec_stream_info_t info{};
    info.sz = sizeof info;
    if (vpx_codec_peek_stream_info(decoderOf(frame.Codec), frame.Payload.data(),
                                   static_cast<unsigned>(frame.Payload.size()), &info) != VPX_CODEC_OK ||
        !info.is_kf || info.w != static_cast<unsigned>(w) || info.h != static_cast<unsigned>(h)) {
      haveKey_ = false;
      return std::unexpected(error(Fault::MalformedVideo));
    }
    if (!codec_ || kind_ != frame.Codec) {
      if (auto s = start(frame.Codec); !s) return std::unexpected(s.error());
    }
    haveKey_ = true;
  } else if (!haveKey_ || kind_ != frame.Codec) {
    return std::unexpected(error(Fault::VideoWithoutKey));
  }

  if (vpx_codec_decode(codec_, frame.Payload.data(), static_cast<unsigned>(frame.Payload.size()), nullptr, 0) !=
      VPX_CODEC_OK) {
    haveKey_ = false;
    return std::unexpected(error(Fault::MalformedVideo, detailOf(codec_)));
  }
  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* img = vpx_codec_get_frame(codec_, &iter);
  // A delta frame also carries its size implicitly (the key frame's): it must still be the region's.
  if (!img || img->fmt != VPX_IMG_FMT_I420 || img->d_w != static_cast<unsigned>(w) ||
      img->d_h != static_cast<unsigned>(h)) {
    haveKey_ = false;
    return std::unexpected(error(Fault::MalformedVideo));
  }
  try {
    capture::reuseOrMake(out_, w, h);
  } catch (const std::bad_alloc&) {
    return std::unexpected(error(Fault::MalformedVideo, "no memory for the picture"));
  }
  libyuv::I420ToABGR(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                     img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], out_.data(),
                     static_cast<int>(out_.pitch()), w, h);
  return &out_;
}

}  // namespace velmo::coding
