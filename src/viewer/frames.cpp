#include "viewer/frames.hpp"

#include "proto/tile_codec.hpp"

namespace velmo::viewer {

VideoOutcome applyVideo(std::span<const std::uint8_t> message, Screen* screen, TileDecoder& decoder) {
  if (message.empty()) return VideoOutcome::Ignored;
  if (message[0] == proto::FrameEndKind) return screen ? VideoOutcome::FrameEnd : VideoOutcome::Ignored;
  if (message[0] != proto::TileKind) return VideoOutcome::Ignored;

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

}  // namespace velmo::viewer
