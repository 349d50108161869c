// The screen: the capture loop that sends changed tiles on "video", and the viewer's
// requests about quality, scale and the captured display.

#include <algorithm>
#include <optional>
#include <thread>

#include "capture/jpeg.hpp"
#include "capture/runs.hpp"
#include "capture/scale.hpp"
#include "capture/tiler.hpp"
#include "coding/frame_coder.hpp"
#include "host/auto_quality.hpp"
#include "host/frame_pacer.hpp"
#include "host/engine.hpp"
#include "host/engine_ref.hpp"
#include "host/session.hpp"
#include "util/timer.hpp"
#include "input/injector.hpp"
#include "input/mapping.hpp"
#include "platform/desktop.hpp"
#include "proto/tile_codec.hpp"
#include "util/log.hpp"
#include "util/quote.hpp"
#include "util/thread_name.hpp"

namespace velmo::host {

namespace {

constexpr int kTileSize = 128;
// Strips of up to four tiles: 512 × 128 pixels stay well inside one message at any quality.
constexpr int kMaxJoinedTiles = 4;
constexpr int kRebindEveryTicks = 20;
constexpr auto kDefaultInterval = std::chrono::milliseconds(50);
constexpr int kDefaultQuality = 70;
// A frame's pictures go to the channel while the rest are still being encoded, whenever this
// many bytes wait: handed over whole, a full-motion frame left the host as one burst of
// several hundred packets, a viewer off its core for a moment dropped its end, and the channel
// stalled until the lost packets were resent. Spread over the encoding time, the bursts stay
// within what the viewer's socket holds.
constexpr std::size_t kHandOverBytes = 64 * 1024;
// The video's share of the link's measured rate: the rest is for the still pictures around
// the moving region and for what else travels beside the picture.
constexpr double kVideoShare = 0.8;
// The video's target on a link faster than it needs: a fifth of what JPEG tiles take for a
// 1080p screen in full motion (about 480 KB a frame) at 20 frames/s.
constexpr int kMaxVideoKbps = 15000;
constexpr int kMinVideoKbps = 300;

// The video's target for a link measured at `bytesPerSecond`, in steps of 100 kbit/s so the
// encoder is reconfigured only when the estimate really moves.
int videoKbps(double bytesPerSecond) {
  const double kbps = bytesPerSecond * 8 * kVideoShare / 1000;
  return std::clamp(static_cast<int>(kbps / 100) * 100, kMinVideoKbps, kMaxVideoKbps);
}

}  // namespace

void Session::startCapture() {
  std::lock_guard lock(tasksMu_);
  if (ended()) return;
  captureTask_ = std::jthread([this](std::stop_token) {
    util::nameThisThread("capture");
    captureLoop(stop_.get_token());
  });
}

util::Result<capture::Image> Session::grab() {
  util::Result<capture::Image> frame = util::fail("capture: engine gone");
  ref_->with([&](Engine& e) { frame = e.Capture ? e.Capture() : capture::Grab(*display_.load()); });
  return frame;
}

void Session::captureLoop(std::stop_token stop) {
  std::shared_ptr<rtc::DataChannel> video;
  {
    std::lock_guard lock(pcMu_);
    video = video_;
  }
  if (!video) return;

  std::chrono::steady_clock::duration period = kDefaultInterval;
  int defaultQuality = kDefaultQuality;
  ref_->with([&](Engine& e) {
    if (e.FrameInterval > std::chrono::steady_clock::duration::zero()) period = e.FrameInterval;
    if (e.JPEGQuality > 0) defaultQuality = e.JPEGQuality;
  });

  auto binder = platform::NewDesktopBinder();
  if (auto b = binder.Rebind(); !b.name.empty()) {
    util::logf("[host] захват привязан к рабочему столу {} (elevated={})", util::quote(b.name), platform::IsElevated());
  }

  capture::Tiler tiler(kTileSize);
  capture::TileEncoder encoder;
  capture::Image scaled;
  std::vector<std::vector<std::uint8_t>> messages;
  // For a viewer that announced codings beyond JPEG tiles; made again when it announces others.
  std::optional<coding::FrameCoder> coder;
  coding::Codings coderFor;
  std::uint32_t frameNo = 0;
  int lastW = 0, lastH = 0;
  bool sizeOnVideo = false;  // the viewer takes frame sizes from "video"
  bool sizeSentOnVideo = false;
  std::int64_t cursorX = -1, cursorY = -1;
  FramePacer pacer;
  AutoQuality automatic{defaultQuality};
  int ticks = 0;
  int grabErrs = 0;

  // Takes the viewer's acknowledgements that have come in, waiting for one until `deadline`;
  // false when the session ends.
  auto takeAcks = [&](std::chrono::steady_clock::time_point deadline) {
    for (auto r = acks_.recvUntil(deadline, stop);; r = acks_.recvUntil(deadline, stop)) {
      if (r.status == util::RecvStatus::stopped || r.status == util::RecvStatus::closed) return false;
      if (r.status == util::RecvStatus::timeout) return !stop.stop_requested();
      pacer.acked(r.value->frame, r.value->at);
      deadline = std::chrono::steady_clock::time_point::min();  // then only what is there already
    }
  };

  for (auto next = std::chrono::steady_clock::now();;) {
    // A slow iteration is followed by the next at once; missed ticks are not made up.
    if (!takeAcks(next)) return;
    auto now = std::chrono::steady_clock::now();
    next = std::max(next + period, now);

    if (++ticks == kRebindEveryTicks) {
      ticks = 0;
      if (auto b = binder.Rebind(); b.changed) {
        needFull_ = true;
        util::logf("[host] активный рабочий стол: {}", util::quote(b.name));
        if (b.name == "Winlogon" && !platform::IsElevated()) {
          util::logf("[host] защищённый десктоп {} недоступен без повышения прав", util::quote(b.name));
        }
      }
    }

    // The pointer travels on "control", beside the picture, on every tick.
    if (auto pos = input::CursorPos()) {
      auto d = display_.load();
      auto p = input::desktopToFrame(*pos, {d->Bounds.minX, d->Bounds.minY}, effScale());
      if (p.x != cursorX || p.y != cursorY) {
        cursorX = p.x;
        cursorY = p.y;
        sendCtl({.Type = std::string(proto::ctl::Cursor), .X = p.x, .Y = p.y});
      }
    }

    const auto caps = viewerCaps_.load();
    if ((caps & kCapAck) && !pacer.acking()) pacer.useAcks();
    if ((caps & kCapSize) && !sizeOnVideo) sizeOnVideo = true;

    pacer.queued(video->BufferedAmount(), now);
    if (autoQuality_) {
      automatic.tick(pacer.rate(), now);
      std::lock_guard lock(qualityMu_);
      // Checked again under the lock: a fixed choice made meanwhile keeps its scale.
      if (autoQuality_) scalePct_ = automatic.setting().scale;
    }
    // While the picture in flight is at its bound nothing is captured: the stored hashes
    // still describe what was sent, so the changes go out with the next frame. When the way
    // opens before the next tick (an acknowledgement, or the link nearly through what it
    // has), that frame starts at once.
    if (!pacer.maySend(now)) {
      while (!pacer.maySend(now) && now < next) {
        if (!takeAcks(std::min(next, pacer.readyAt(now)))) return;
        now = std::chrono::steady_clock::now();
      }
      if (!pacer.maySend(now)) continue;
      next = now + period;
    }

    auto grabbed = grab();
    if (!grabbed) {
      ++grabErrs;
      if (grabErrs == 1 || grabErrs % 200 == 0) {
        util::logf("[host] захват экрана: {} (попытка {})", grabbed.error().message, grabErrs);
      }
      continue;
    }
    grabErrs = 0;
    const auto grabbedAt = std::chrono::steady_clock::now();
    if (const auto codings = codings_.load(); *codings != coderFor) {
      coderFor = *codings;
      coder.reset();
      if (coderFor != coding::Codings{}) {
        coder.emplace(coding::FrameCoderSettings{.Use = coderFor,
                                                 .TileSize = kTileSize,
                                                 .JoinedTiles = kMaxJoinedTiles,
                                                 .MaxMessage = rtc::DataChannel::MaxMessageSize});
      }
    }
    if (needFull_.exchange(false)) {
      tiler.Reset();
      lastW = lastH = 0;
      // The viewer may have lost the video stream too (a refresh asks for everything).
      if (coder) coder->RequestKeyFrame();
    }

    const int scale = effScale();
    const capture::Image* frame = &*grabbed;
    if (scale < 100) {
      capture::Downscale(*grabbed, scale, scaled);
      frame = &scaled;
    }
    int q = quality_;
    const int jpegQuality =
        autoQuality_ ? automatic.setting().quality : (q >= 1 && q <= 100 ? q : defaultQuality);

    std::uint64_t frameBytes = 0;
    std::int64_t framePixels = 0;
    if (frame->width() != lastW || frame->height() != lastH) {
      lastW = frame->width();
      lastH = frame->height();
      sendCtl({.Type = std::string(proto::ctl::Screen), .W = lastW, .H = lastH});
      tiler.Reset();
      sizeSentOnVideo = false;
    }
    // The size goes ahead of the frame's tiles on their own channel, so it can never arrive
    // after them.
    if (sizeOnVideo && !sizeSentOnVideo) messages.push_back(proto::EncodeFrameSize(lastW, lastH));

    // Each picture becomes one message; one too large for a message goes again tile by tile.
    std::size_t waiting = 0;
    for (const auto& m : messages) waiting += m.size();
    auto encodeInto = [&](const capture::Rect& r) {
      auto jpeg = encoder.Encode(*frame, r, jpegQuality);
      if (!jpeg || jpeg->size() + proto::TileHeaderSize > rtc::DataChannel::MaxMessageSize) return false;
      messages.push_back(proto::EncodeTile(static_cast<int>(r.minX), static_cast<int>(r.minY),
                                           static_cast<int>(r.width()), static_cast<int>(r.height()), *jpeg));
      waiting += messages.back().size();
      framePixels += r.width() * r.height();
      return true;
    };
    auto handOver = [&] {
      bool sent = video->SendAll(messages).has_value();
      frameBytes += waiting;
      messages.clear();
      waiting = 0;
      return sent;
    };
    bool anyPicture = false, channelOpen = true;
    if (coder) {
      // The coder looks at the tick's changes together to tell what is in motion, and sees
      // every tick, also one without a change: ticks without one end the motion, and the
      // region then goes once more as sharp still pictures.
      const auto changed = tiler.Diff(*frame);
      if (pacer.rate() > 0) coder->SetBitrate(videoKbps(pacer.rate()));
      const auto captured = std::chrono::duration_cast<std::chrono::microseconds>(grabbedAt.time_since_epoch());
      const std::size_t before = messages.size();
      // What could not be coded goes out whole with the next frame, as on the tile path.
      if (!coder->Code(*frame, changed, jpegQuality, captured, messages)) tiler.Reset();
      anyPicture = messages.size() > before;
      for (const auto& r : changed) framePixels += r.width() * r.height();
      waiting = 0;
      for (const auto& m : messages) waiting += m.size();
    } else {
      // Each tile row is encoded as soon as it is hashed, while its pixels are still cached.
      tiler.Diff(*frame, [&](std::span<const capture::Rect> changed) {
        for (const auto& r : capture::joinNeighbours(changed, kTileSize, kMaxJoinedTiles)) {
          anyPicture = true;
          if (!encodeInto(r)) {
            for (const auto& piece : capture::splitAtTiles(r, kTileSize)) {
              // The tiler counts these pixels as sent; the next frame goes out whole instead.
              if (!encodeInto(piece)) tiler.Reset();
            }
          }
          if (waiting >= kHandOverBytes && !handOver()) return channelOpen = false;
        }
        return true;
      });
    }
    if (!channelOpen) return;
    if (!anyPicture) {
      messages.clear();  // a size message waits for the next frame that has tiles
      continue;
    }
    messages.push_back(proto::EncodeFrameEnd(++frameNo));
    waiting += proto::FrameEndSize;
    if (!handOver()) return;
    sizeSentOnVideo = sizeOnVideo;
    const auto sentAt = std::chrono::steady_clock::now();
    pacer.sent(frameNo, frameBytes, sentAt);
    if (autoQuality_) {
      const double share = static_cast<double>(framePixels) / (static_cast<double>(lastW) * lastH);
      automatic.afterFrame(frameBytes, share, pacer.rate(), sentAt);
    }
  }
}

int Session::effScale() const {
  int pct = scalePct_;
  return pct >= 1 && pct <= 100 ? pct : 100;
}

void Session::setQuality(std::int64_t q, std::int64_t sc) {
  std::lock_guard lock(qualityMu_);
  if (q == -1) {
    autoQuality_ = true;
    return;
  }
  autoQuality_ = false;
  quality_ = q >= 1 && q <= 100 ? static_cast<std::int32_t>(q) : 0;
  std::int32_t scale = sc >= 25 && sc <= 100 ? static_cast<std::int32_t>(sc) : 100;
  if (scalePct_.exchange(scale) != scale) needFull_ = true;
}

void Session::switchDisplay(std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(displays_.size())) return;
  const auto& wanted = displays_[static_cast<std::size_t>(index)];
  if (wanted.Index == display_.load()->Index) return;
  display_.store(std::make_shared<const capture::Display>(wanted));
  needFull_ = true;
  sendDisplays();
}

void Session::sendDisplays() {
  if (displays_.size() < 2) return;
  proto::CtlMsg m{.Type = std::string(proto::ctl::Displays)};
  for (std::size_t i = 0; i < displays_.size(); ++i) {
    m.Displays.push_back({.Index = static_cast<std::int64_t>(i),
                          .W = displays_[i].Bounds.width(),
                          .H = displays_[i].Bounds.height(),
                          .Primary = i == 0});
  }
  m.Disp = display_.load()->Index;
  sendCtl(m);
}

}  // namespace velmo::host
