#pragma once
// The codings a host uses for one viewer, from the names the viewer announced in "caps". A viewer
// that announced none of them gets JPEG tiles only, exactly as before these codings existed.

#include <optional>
#include <span>
#include <string>

#include "proto/coded_rect.hpp"

namespace velmo::coding {

struct Codings {
  bool Palette = false;
  // VP9 when the viewer decodes it: at the same target rate it gave 5 to 6 dB more than VP8 on a
  // scrolling desktop for no more bytes (bench/coding); VP8 for a viewer that has only that.
  std::optional<proto::VideoCodec> Video;

  bool operator==(const Codings&) const = default;
};

Codings ChooseCodings(std::span<const std::string> announced);

}  // namespace velmo::coding
