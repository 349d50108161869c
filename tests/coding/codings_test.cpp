/*
 * Checks that ChooseCodings maps a viewer's announced capability names to Codings by exact name:
 * "zpal" enables the palette, either "vp8" or "vp9" enables video, and VP9 wins when both video
 * codecs are announced.
 */
#include <gtest/gtest.h>

#include "coding/codings.hpp"

namespace velmo::coding {
namespace {

using proto::VideoCodec;

TEST(Codings, AViewerGetsOnlyWhatItAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::string> announced;
    Codings want;
  };
  // Name order does not matter: "both video codecs" lists vp8 first and "everything" lists vp9
  // first, yet both get VP9.
  const Case cases[] = {
      {"nothing announced: JPEG tiles only", {}, {}},
      {"other capabilities only", {"ack", "size"}, {}},
      {"palette alone", {"zpal"}, {.Palette = true}},
      {"VP8 alone", {"vp8"}, {.Video = VideoCodec::VP8}},
      {"VP9 alone", {"vp9"}, {.Video = VideoCodec::VP9}},
      {"both video codecs: VP9", {"vp8", "vp9"}, {.Video = VideoCodec::VP9}},
      {"everything", {"ack", "zpal", "vp9", "vp8", "size"}, {.Palette = true, .Video = VideoCodec::VP9}},
      {"names are exact", {"ZPAL", "vp9 ", "h264"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseCodings(c.announced), c.want) << c.name;
}

}  // namespace
}  // namespace velmo::coding
