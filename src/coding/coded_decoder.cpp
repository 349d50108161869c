/*
 * Turns one coded message into a picture and the screen rectangle it covers. A message whose first
 * byte is the video frame kind goes to the video decoder. Any other message is parsed as a palette
 * rectangle. Both kinds have their region checked against the screen before the payload is
 * decoded.
 */
#include "coding/coded_decoder.hpp"

#include "coding/errors.hpp"
#include "coding/region.hpp"
#include "proto/coded_rect.hpp"

namespace velmo::coding {
namespace {

// Checks only the right and bottom edges. For example, X=1800 with W=200 on a 1920-wide screen
// gives 2000 > 1920, so the region is rejected.
bool inside(const proto::Region& r, int w, int h) { return r.X + r.W <= w && r.Y + r.H <= h; }

}  // namespace

util::Result<Drawing> CodedDecoder::Decode(std::span<const std::uint8_t> message, int screenWidth, int screenHeight) {
  // An empty message skips this branch and fails in the palette parser.
  if (!message.empty() && message[0] == proto::VideoFrameKind) {
    auto frame = proto::DecodeVideoFrame(message);
    if (!frame) return std::unexpected(frame.error());
    if (!inside(frame->At, screenWidth, screenHeight)) return std::unexpected(error(Fault::MalformedVideo));
    auto picture = video_.Decode(*frame, screenWidth, screenHeight);
    if (!picture) return std::unexpected(picture.error());
    return Drawing{*picture, rectOf(frame->At)};
  }
  auto rect = proto::DecodePaletteRect(message);
  if (!rect) return std::unexpected(rect.error());
  if (!inside(rect->At, screenWidth, screenHeight)) return std::unexpected(error(Fault::MalformedPalette));
  auto picture = palette_.Decode(rect->Payload, rect->At.W, rect->At.H, screenWidth, screenHeight);
  if (!picture) return std::unexpected(picture.error());
  return Drawing{*picture, rectOf(rect->At)};
}

}  // namespace velmo::coding
