/*
 * Checks file lists on a real X11 clipboard, run under Xvfb and skipped when Xvfb cannot start.
 * writeFiles must offer the list both as x-special/gnome-copied-files and as text/uri-list, and no
 * text target. readFiles must take what other owners offer, preferring the GNOME form when both
 * are present.
 */
#include "winclip/x11_files.hpp"

#include <gtest/gtest.h>

#include "clip/x11_clipboard.hpp"
#include "clip/x11_peer.hpp"
#include "support/xvfb.hpp"
#include "winclip/uri_list.hpp"

namespace velmo::winclip {
namespace {

using test::Bytes;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(X11Files, FileManagersSeeWhatWeWriteAndWeReadWhatTheyOffer) {
  test::Xvfb xvfb(64, 64);
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  auto selection = clip::x11::Selection::open(xvfb.display().c_str());
  ASSERT_TRUE(selection);

  std::vector<std::string> paths = {"/home/u/Загрузки/photo (1).jpg", "/tmp/a b.txt"};
  // writeFiles returns an error value that is empty on success.
  ASSERT_FALSE(writeFiles(*selection, paths));
  test::XReader fileManager(xvfb.display());
  auto gnome = fileManager.read("x-special/gnome-copied-files");
  ASSERT_TRUE(gnome);
  EXPECT_EQ(gnome->data, bytes(encodeGnomeCopiedFiles(paths)));
  auto uris = fileManager.read("text/uri-list");
  ASSERT_TRUE(uris);
  EXPECT_EQ(parseUriList(std::string(uris->data.begin(), uris->data.end())), paths);
  // A file list is not text: clipboard sync must not pick it up and send it to the peer.
  EXPECT_FALSE(fileManager.read("UTF8_STRING"));
  // The text clipboard's Read must fail as well, since it is what clipboard sync reads.
  EXPECT_FALSE(clip::X11Clipboard(selection.get()).Read().ok);
  EXPECT_EQ(readFiles(*selection), paths);

  struct Case {
    const char* name;
    std::map<std::string, Bytes> offered;
    std::vector<std::string> want;
  } cases[] = {
      {"gnome list preferred", {{"x-special/gnome-copied-files", bytes("cut\nfile:///g")}, {"text/uri-list", bytes("file:///u")}}, {"/g"}},
      {"uri list only", {{"text/uri-list", bytes("file:///u1\r\nfile:///u%202\r\n")}}, {"/u1", "/u 2"}},
      {"text only", {{"UTF8_STRING", bytes("/not/a/list")}}, {}},
  };
  // Each case makes a new owner in XOwner, so readFiles reads that owner's targets. The "cut"
  // keyword is accepted, and plain text gives an empty list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::XOwner other(xvfb.display(), c.offered);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(readFiles(*selection), c.want);
  }
}

}  // namespace
}  // namespace velmo::winclip
