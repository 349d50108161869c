/*
 * Picks the viewer's codings from its announced names.
 */
#include "coding/codings.hpp"

#include <algorithm>

namespace velmo::coding {

Codings ChooseCodings(std::span<const std::string> announced) {
  const auto has = [&](std::string_view name) { return std::ranges::find(announced, name) != announced.end(); };
  Codings c;
  c.Palette = has(proto::coding::Palette);
  // When both video codecs are announced, VP9 is chosen; when neither is, Video stays empty.
  if (has(proto::coding::VP9)) {
    c.Video = proto::VideoCodec::VP9;
  } else if (has(proto::coding::VP8)) {
    c.Video = proto::VideoCodec::VP8;
  }
  return c;
}

}  // namespace velmo::coding
