// Frame reception on a connection: tiles composed into the screen, frame ends handed to the
// interface, the rate-limited refresh request, and the viewer's own display and quality
// choices.

#include "proto/channel_msg.hpp"
#include "proto/tile_codec.hpp"
#include "viewer/clock.hpp"
#include "viewer/conn.hpp"
#include "util/log.hpp"
#include "viewer/frames.hpp"

namespace velmo::viewer {

void Conn::onVideo(std::span<const std::uint8_t> message) {
  if (auto size = proto::DecodeFrameSize(message)) {
    // From now on the size comes in order with the frames; "screen" on "control" may lag.
    sizeOnVideo_ = true;
    applyScreenSize(size->W, size->H, /*inOrder=*/true);
    return;
  }
  // Taken once: a "screen" message may replace it meanwhile, and this one stays valid.
  auto screen = buf_.load();
  switch (applyVideo(message, screen.get(), *decoders_)) {
    case VideoOutcome::Refresh: requestRefresh(); break;
    case VideoOutcome::FrameEnd:
      if (ev_.OnFrame) ev_.OnFrame(screen);
      break;
    case VideoOutcome::Ignored:
    case VideoOutcome::Drawn: break;
  }
  // Every frame end is answered, also one that found no screen to show: the host sends the
  // next frame only when the earlier ones have arrived.
  if (auto frame = proto::DecodeFrameEnd(message)) {
    sendCtl({.Type = std::string(proto::ctl::Ack), .Frame = *frame});
  }
}

void Conn::announceCaps() {
  proto::CtlMsg m{.Type = std::string(proto::ctl::Caps), .Caps = {std::string(proto::cap::Ack), std::string(proto::cap::Size)}};
  m.Caps.insert(m.Caps.end(), settings_.Codings.begin(), settings_.Codings.end());
  sendCtl(m);
}

// Tiles failing together (a new size whose "screen" message is still on its way) ask once.
void Conn::requestRefresh() {
  const auto now = monotonicNanos();
  auto last = lastRefresh_.load();
  if (last != 0 && now - last < nanos(settings_.RefreshSpacing)) return;
  if (!lastRefresh_.compare_exchange_strong(last, now)) return;
  sendCtl({.Type = std::string(proto::ctl::Refresh)});
}

void Conn::onScreenSize(std::int64_t width, std::int64_t height) {
  if (sizeOnVideo_) return;
  applyScreenSize(width, height, /*inOrder=*/false);
}

void Conn::applyScreenSize(std::int64_t width, std::int64_t height, bool inOrder) {
  if (width <= 0 || height <= 0) return;
  if (width > Screen::kMaxSide || height > Screen::kMaxSide) {
    util::logf("[viewer] экран хоста {}×{} больше допустимого", width, height);
    close(reason::ScreenTooLarge);
    return;
  }
  auto screen = buf_.load();
  if (!screen || screen->width() != width || screen->height() != height) {
    auto fresh = Screen::make(width, height);
    if (!fresh) return;  // beyond what can be composed; its tiles will ask for refreshes
    buf_.store(std::move(fresh));
    // Tiles of the new size that came before this message and fitted the old screen were
    // drawn there and are lost with it; nothing else would bring them back until they change.
    // So a new size always asks for a full frame, also within the spacing of other requests,
    // unless the size came in order with the frames.
    if (screen && !inOrder) {
      lastRefresh_.store(monotonicNanos());
      sendCtl({.Type = std::string(proto::ctl::Refresh)});
    }
  }
  if (ev_.OnScreen) ev_.OnScreen(static_cast<int>(width), static_cast<int>(height));
}

void Conn::SetDisplay(std::int64_t index) { sendCtl({.Type = std::string(proto::ctl::SetDisp), .Disp = index}); }

void Conn::SetQuality(std::int64_t q, std::int64_t sc) {
  sendCtl({.Type = std::string(proto::ctl::Quality), .Q = q, .Sc = sc});
}

}  // namespace velmo::viewer
