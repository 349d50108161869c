/*
 * Checks the text forms used for file lists on Linux desktops: file URIs, text/uri-list with one
 * URI per CRLF-ended line, and the GNOME form, whose first line is "copy" or "cut" and whose URIs
 * follow one per line. Encoding and parsing must round-trip any path, and parsing keeps only local
 * file URIs.
 */
#include "winclip/uri_list.hpp"

#include <gtest/gtest.h>

namespace velmo::winclip {
namespace {

using Paths = std::vector<std::string>;

TEST(UriList, EncodesPathsAsFileUris) {
  // Spaces, "#", "%" and each UTF-8 byte of a non-ASCII character are written as %XX, while "/"
  // stays as it is.
  EXPECT_EQ(fileUri("/home/a/My file #1%.txt"), "file:///home/a/My%20file%20%231%25.txt");
  EXPECT_EQ(fileUri("/tmp/отчёт"), "file:///tmp/%D0%BE%D1%82%D1%87%D1%91%D1%82");
  EXPECT_EQ(encodeUriList({"/a", "/b c"}), "file:///a\r\nfile:///b%20c\r\n");
  EXPECT_EQ(encodeGnomeCopiedFiles({"/a", "/b"}), "copy\nfile:///a\nfile:///b");
}

TEST(UriList, RoundTripsAwkwardPaths) {
  // The newline, "?", "#" and "%" must all be escaped when encoded, or the path would split into
  // lines or lose its tail on the way back.
  Paths paths = {"/tmp/a b", "/tmp/100%", "/tmp/line\nbreak", "/tmp/😀/ж.txt", "/tmp/semi;colon?q#frag"};
  EXPECT_EQ(parseUriList(encodeUriList(paths)), paths);
  EXPECT_EQ(parseGnomeCopiedFiles(encodeGnomeCopiedFiles(paths)), paths);
}

TEST(UriList, ParsesWhatFileManagersWrite) {
  struct Case {
    std::string text;
    Paths want;
  } cases[] = {
      {"# comment\r\nfile:///a\r\n\r\nFILE:///b\n", {"/a", "/b"}},
      {"file://localhost/c%20d", {"/c d"}},
      {"file://otherhost/x\r\nhttp://example.org/y\r\nfile:relative\r\nfile:///ok", {"/ok"}},
      {"file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00byte\r\nfile:///good", {"/good"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUriList(c.text), c.want) << testing::PrintToString(c.text);
}

TEST(GnomeCopiedFiles, NeedsCopyOrCutFirst) {
  EXPECT_EQ(parseGnomeCopiedFiles("cut\nfile:///a\nfile:///b\n"), (Paths{"/a", "/b"}));
  EXPECT_EQ(parseGnomeCopiedFiles("copy\r\nfile:///a"), Paths{"/a"});
  // Without a "copy" or "cut" first line, the whole text yields no paths.
  EXPECT_EQ(parseGnomeCopiedFiles("file:///a\nfile:///b"), Paths{});
  EXPECT_EQ(parseGnomeCopiedFiles("move\nfile:///a"), Paths{});
}

}  // namespace
}  // namespace velmo::winclip
