/*
 * Checks the two steps that turn a peer's file name into a place on disk. safeName keeps only the
 * last path component under both slash kinds and drive prefixes, and drops control and
 * bidirectional characters. It trims whitespace including no-break spaces, replaces invalid UTF-8
 * with U+FFFD and characters Windows forbids with underscores, and falls back to received-file
 * when nothing usable is left. uniquePath then numbers the name until nothing in the directory
 * holds it.
 */
#include "filexfer/naming.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;

TEST(SafeName, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"..\\..\\Windows\\evil.dll", "evil.dll"},
      {"../../etc/passwd", "passwd"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\a\\evil.dll", "evil.dll"},
      {"C:evil.dll", "evil.dll"},
      {"dir/sub/", "sub"},
      {"\\\\server\\share\\doc.txt", "doc.txt"},
      {"     ", "received-file"},
      {"", "received-file"},
      {".", "received-file"},
      {"..", "received-file"},
      {"a/..", "received-file"},
      {"\\", "received-file"},
      {"///", "received-file"},
      {"C:", "received-file"},
      {".\x01.", "received-file"},   // ".." once the control character is gone
      {"\x01\x02", "received-file"},
      {"...", "received-file"},
      {"  отчёт  за май.txt \t", "отчёт  за май.txt"},
      {"\xC2\xA0nbsp\xC2\xA0", "nbsp"},
      {"na\nme\x7f.txt", "name\x7f.txt"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"bad\xff\xfe.txt", "bad\xEF\xBF\xBD.txt"},
      {"a\xe2\x82.txt", "a\xEF\xBF\xBD.txt"},   // truncated sequence
      {"\xc0\xaf.txt", "\xEF\xBF\xBD.txt"},     // overlong "/"
      {"file.txt:stream", "file.txt_stream"},
      {"what?<>|*\".txt", "what______.txt"},
      {"trailing.dot.", "trailing.dot"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"LPT1.tar.gz", "_LPT1.tar.gz"},
      {"COM0", "COM0"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"😀.png", "😀.png"},
      // Bidirectional controls would show "invoiceexe.pdf" for an executable.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202A\u202B\u202C\u202Da\u2066\u2067\u2068\u2069b\u200E\u200F\u061C.txt", "ab.txt"},
      {"\u202E", "received-file"},
      {"\u2065\u2070\u200D.txt", "\u2065\u2070\u200D.txt"},  // neighbours are not controls
  };
  // PrintToString escapes the input, so failures with control or invalid bytes stay readable.
  for (const Case& c : cases) EXPECT_EQ(safeName(c.in), c.want) << testing::PrintToString(c.in);
}

struct UniquePathTest : ::testing::Test {
  test::TempDir tmp;
  void touch(const std::string& name) { std::ofstream(tmp.path() / name) << "x"; }
};

// The number goes before the last extension only, so report.tar.gz becomes report.tar (1).gz. A
// name starting with a dot counts as all extension, a name without one gets the number at its end,
// and a directory holds a name just as a file does.
TEST_F(UniquePathTest, NumbersClashingNames) {
  EXPECT_EQ(*uniquePath(tmp.path(), "photo.jpg"), tmp.path() / "photo.jpg");
  touch("photo.jpg");
  EXPECT_EQ(*uniquePath(tmp.path(), "photo.jpg"), tmp.path() / "photo (1).jpg");
  touch("photo (1).jpg");
  EXPECT_EQ(*uniquePath(tmp.path(), "photo.jpg"), tmp.path() / "photo (2).jpg");

  touch("report.tar.gz");
  EXPECT_EQ(*uniquePath(tmp.path(), "report.tar.gz"), tmp.path() / "report.tar (1).gz");
  touch(".profile");
  EXPECT_EQ(*uniquePath(tmp.path(), ".profile"), tmp.path() / " (1).profile");
  touch("README");
  EXPECT_EQ(*uniquePath(tmp.path(), "README"), tmp.path() / "README (1)");
  fs::create_directory(tmp.path() / "folder");
  EXPECT_EQ(*uniquePath(tmp.path(), "folder"), tmp.path() / "folder (1)");
}

// A link whose target is missing still holds the name, so the check looks at the link itself.
TEST_F(UniquePathTest, DanglingLinkTakesItsName) {
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "link.txt");
  EXPECT_EQ(*uniquePath(tmp.path(), "link.txt"), tmp.path() / "link (1).txt");
}

// The base name and numbers 1 to 999 are all taken. The failure names the file and adds nothing,
// leaving 1 + 999 = 1000 entries.
TEST_F(UniquePathTest, FailsWhenEveryNumberIsTaken) {
  touch("a.txt");
  for (int n = 1; n <= 999; ++n) touch("a (" + std::to_string(n) + ").txt");
  auto p = uniquePath(tmp.path(), "a.txt");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("a.txt"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1000);
}

}  // namespace
}  // namespace velmo::filexfer
