#include "viewer/frames.hpp"

#include "proto/coded_rect.hpp"
#include "proto/tile_codec.hpp"

namespace velmo::viewer {
namespace {

VideoOutcome applyTile(std::span<const std::uint8_t> message, Screen* screen, TileDecoder& decoder) {
  auto tile = proto::DecodeTile(message);
  if (!tile) return VideoOutcome::Ignored;
  if (!screen) return VideoOutcome::Refresh;
  const auto* picture = decoder.Decode(tile->Payload, screen->width(), screen->height());
  if (!picture) return VideoOutcome::Ignored;
  const capture::Rect target{tile->X, tile->Y, tile->X + tile->W, tile->Y + tile->H};
  if (target.empty()) return VideoOutcome::Drawn;
  if (target.maxX > screen->width() || target.maxY > screen->height()) return VideoOutcome::Refresh;
  screen->draw(*picture, target);
  return VideoOutcome::Drawn;
}

// A video frame that is not drawn leaves the stream without a frame the next ones build on,
// and a palette rectangle that does not fit came for another screen: both are mended by a
// full frame.
VideoOutcome applyCoded(std::span<const std::uint8_t> message, Screen* screen, coding::CodedDecoder& decoder) {
  if (!screen) return VideoOutcome::Refresh;
  auto drawing = decoder.Decode(message, screen->width(), screen->height());
  if (!drawing) return VideoOutcome::Refresh;
  if (!drawing->Target.empty()) screen->draw(*drawing->Picture, drawing->Target);
  return VideoOutcome::Drawn;
}

}  // namespace

VideoOutcome applyVideo(std::span<const std::uint8_t> message, Screen* screen, VideoDecoders& decoders) {
  if (message.empty()) return VideoOutcome::Ignored;
  switch (message[0]) {
    case proto::FrameEndKind: return screen ? VideoOutcome::FrameEnd : VideoOutcome::Ignored;
    case proto::TileKind: return applyTile(message, screen, decoders.Tiles);
    case proto::PaletteRectKind:
    case proto::VideoFrameKind: return applyCoded(message, screen, decoders.Coded);
    default: return VideoOutcome::Ignored;
  }
}

}  // namespace velmo::viewer
