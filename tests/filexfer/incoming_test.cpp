#include "filexfer/incoming.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "filexfer/messages.hpp"
#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct IncomingTest : ::testing::Test {
  test::TempDir tmp;
  fs::path first = tmp.path() / "first", second = tmp.path() / "second";
  std::vector<std::string> saved;
  Incoming in{[this](const std::string&, const std::string& path, std::optional<util::Error> e) {
    saved.push_back(e ? "error: " + e->message : path);
  }};

  void SetUp() override {
    fs::create_directory(first);
    fs::create_directory(second);
    ::setenv("VELMO_DOWNLOAD_DIR", first.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VELMO_DOWNLOAD_DIR"); }

  void receive(bool granted, const std::string& name, std::string_view content) {
    in.onFile(granted, encodeHeader(name, content.size()));
    in.onFile(granted, encodeChunk(bytes(content)));
    in.onFile(granted, encodeEnd());
  }
};

TEST_F(IncomingTest, WithoutPermissionNothingIsWritten) {
  receive(false, "a.txt", "abc");
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(fs::is_empty(first));
}

// The downloads directory is looked up when the first file arrives and kept afterwards.
TEST_F(IncomingTest, DirectoryIsFixedByTheFirstFile) {
  receive(false, "ignored.txt", "x");  // an ignored message makes no receiver
  receive(true, "a.txt", "abc");
  ::setenv("VELMO_DOWNLOAD_DIR", second.c_str(), 1);
  receive(true, "b.txt", "de");
  EXPECT_EQ(saved, (std::vector<std::string>{(first / "a.txt").string(), (first / "b.txt").string()}));
  EXPECT_TRUE(fs::is_empty(second));
}

// Withdrawn in the middle of a file: the rest is ignored and the partial file stays open,
// unreported, until the next header closes it.
TEST_F(IncomingTest, PermissionWithdrawnMidFileLeavesItOpen) {
  in.onFile(true, encodeHeader("part.bin", 6));
  in.onFile(true, encodeChunk(bytes("abc")));
  in.onFile(false, encodeChunk(bytes("def")));
  in.onFile(false, encodeEnd());
  EXPECT_TRUE(saved.empty());
  std::ifstream f(first / "part.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "abc");

  receive(true, "next.bin", "z");
  EXPECT_EQ(saved, (std::vector<std::string>{(first / "part.bin").string(), (first / "next.bin").string()}));
}

}  // namespace
}  // namespace velmo::filexfer
