/*
 * Tests Receiver, which is fed messages one at a time through Handle. A header opens a new
 * owner-only file under a cleaned, numbered name in the given directory. Chunks are appended with
 * a progress call giving bytes written, and the end closes the file and calls done with the name
 * as sent, the path and no error. A new header first completes a file left open, and a write error
 * deletes the partial file and reports an error with an empty path. Destroying the Receiver
 * removes an unfinished file without a report, and messages with no open file are dropped.
 */
#include "filexfer/receiver.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "filexfer/messages.hpp"
#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct Report {
  std::string name, path;
  std::optional<util::Error> error;
};

// Downloads live one level below the test's own directory, so anything written beside
// them (outside) would show up.
struct ReceiverTest : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp.path() / "downloads";
  std::vector<Report> reports;
  std::vector<std::uint64_t> progress;
  // Held by pointer so a test can destroy it with a file still open.
  std::unique_ptr<Receiver> rx;

  void SetUp() override {
    fs::create_directory(dir);
    rx = std::make_unique<Receiver>(
        dir, [this](const std::string& n, const std::string& p, std::optional<util::Error> e) {
          reports.push_back({n, p, std::move(e)});
        },
        [this](const std::string&, std::uint64_t written, std::uint64_t) { progress.push_back(written); });
  }

  // Splits content into chunk-sized pieces, the last one shorter; empty content sends only a
  // header and an end.
  void receive(const std::string& name, const std::string& content, std::size_t chunk = kChunkSize) {
    rx->Handle(encodeHeader(name, content.size()));
    for (std::size_t i = 0; i < content.size(); i += chunk)
      rx->Handle(encodeChunk(bytes(std::string_view(content).substr(i, chunk))));
    rx->Handle(encodeEnd());
  }
};

TEST_F(ReceiverTest, StoresFileOwnerOnlyAndReports) {
  std::string content(40000, 'q');
  receive("notes.txt", content);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "notes.txt");
  EXPECT_EQ(reports[0].path, (dir / "notes.txt").string());
  EXPECT_FALSE(reports[0].error);
  EXPECT_EQ(slurp(dir / "notes.txt"), content);
  // 40000 bytes arrive as two chunks of 16384 and one of 7232, so written grows 16384, 32768,
  // 40000.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{16384, 32768, 40000}));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReceiverTest, ClashingNamesGetNumbers) {
  receive("photo.jpg", "one");
  receive("photo.jpg", "two");
  receive("photo.jpg", "three");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].path, (dir / "photo (1).jpg").string());
  EXPECT_EQ(reports[2].path, (dir / "photo (2).jpg").string());
  EXPECT_EQ(slurp(dir / "photo.jpg"), "one");
  EXPECT_EQ(slurp(dir / "photo (2).jpg"), "three");
}

TEST_F(ReceiverTest, HostileNamesStayInsideTheDirectory) {
  const std::string names[] = {
      "..\\..\\Windows\\evil.dll", "../../evil.sh", "/etc/passwd", "C:\\evil.dll", "\\\\srv\\share\\x",
      "..", ".\x01.", "", "   ", std::string("a\0/../b", 7), "\xff\xfe/..", "CON", "x:alt", "downloads/../../y",
  };
  for (const std::string& name : names) receive(name, "payload");
  ASSERT_EQ(reports.size(), std::size(names));
  for (const Report& r : reports) {
    ASSERT_FALSE(r.error) << testing::PrintToString(r.name) << ": " << r.error->message;
    EXPECT_EQ(fs::path(r.path).parent_path(), dir) << testing::PrintToString(r.name);
    EXPECT_EQ(slurp(r.path), "payload");
  }
  // Each hostile name got a file of its own directly in dir, and nothing was written beside dir.
  EXPECT_EQ(entries(dir), std::size(names));
  EXPECT_EQ(entries(tmp.path()), 1u);  // only the downloads directory itself
  EXPECT_EQ(reports[0].path, (dir / "evil.dll").string());
  // The two earlier names that clean to received-file took it and its number 1.
  EXPECT_EQ(reports[7].path, (dir / "received-file (2)").string());  // after ".." and ".\x01."
}

TEST_F(ReceiverTest, EmptyFile) {
  receive("empty.bin", "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].error);
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
}

TEST_F(ReceiverTest, MessagesWithoutAnOpenFileGoNowhere) {
  Bytes bad = encodeHeader("bad.txt", 3);
  bad.push_back(0);  // length disagrees with the name length
  // The extra byte makes the header invalid, so no file opens and the chunk and end after it go
  // nowhere.
  rx->Handle(bad);
  rx->Handle(encodeChunk(bytes("abc")));
  rx->Handle(encodeEnd());
  // The cases are empty, a chunk with no file, and the unknown kinds 4, 0 and 0xff.
  const Bytes junk[] = {{}, {2}, {4, 1, 2}, {0}, {0xff}};
  for (const Bytes& m : junk) rx->Handle(m);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(entries(dir), 0u);
}

TEST_F(ReceiverTest, NextHeaderCompletesTheOpenFile) {
  // Declared as 100 bytes but only 4 arrive; the next header still reports it without error, so
  // the size is not enforced.
  rx->Handle(encodeHeader("first.txt", 100));
  rx->Handle(encodeChunk(bytes("part")));
  receive("second.txt", "whole");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].name, "first.txt");
  EXPECT_FALSE(reports[0].error);
  EXPECT_EQ(slurp(dir / "first.txt"), "part");
  EXPECT_EQ(slurp(dir / "second.txt"), "whole");
}

TEST_F(ReceiverTest, UncreatableTargetIsReportedAndItsChunksIgnored) {
  Receiver missing(dir / "gone", [this](const std::string& n, const std::string& p, std::optional<util::Error> e) {
    reports.push_back({n, p, std::move(e)});
  });
  // The target directory does not exist. The report keeps the name as sent, has an empty path and
  // an error, and nothing is created.
  missing.Handle(encodeHeader("../x.txt", 3));
  missing.Handle(encodeChunk(bytes("abc")));
  missing.Handle(encodeEnd());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "../x.txt");
  EXPECT_EQ(reports[0].path, "");
  ASSERT_TRUE(reports[0].error);
  EXPECT_EQ(entries(tmp.path()), 1u);
}

TEST_F(ReceiverTest, AllNumberedNamesTakenFailsWithoutOverwriting) {
  std::ofstream(dir / "a.txt") << "original";
  for (int n = 1; n <= 999; ++n) std::ofstream(dir / ("a (" + std::to_string(n) + ").txt")) << "original";
  receive("a.txt", "intruder");
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].error);
  EXPECT_NE(reports[0].error->message.find("no free file name"), std::string::npos);
  EXPECT_EQ(reports[0].path, "");
  EXPECT_EQ(slurp(dir / "a.txt"), "original");
  EXPECT_EQ(slurp(dir / "a (999).txt"), "original");
  EXPECT_EQ(entries(dir), 1000u);
}

// A write error (here: the process's file size limit) deletes the partial file.
TEST_F(ReceiverTest, WriteErrorDeletesThePartialFile) {
  // With SIGXFSZ ignored, passing the limit fails the write instead of ending the process. With
  // 20000 bytes allowed, the second 16384-byte chunk cannot fit.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  rx->Handle(encodeHeader("big.bin", 50000));
  for (int i = 0; i < 3; ++i) rx->Handle(encodeChunk(Bytes(16384, 7)));
  rx->Handle(encodeEnd());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);

  // Checks come after the limit and handler are restored, so a failed assertion cannot leave them
  // set.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].name, "big.bin");
  EXPECT_EQ(reports[0].path, "");
  ASSERT_TRUE(reports[0].error);
  EXPECT_FALSE(fs::exists(dir / "big.bin"));
}

TEST_F(ReceiverTest, UnfinishedFileIsRemovedWithTheReceiver) {
  rx->Handle(encodeHeader("cut.bin", 10));
  rx->Handle(encodeChunk(bytes("abc")));
  EXPECT_TRUE(fs::exists(dir / "cut.bin"));
  // Destroying the Receiver mid-file deletes the partial file and reports nothing.
  rx.reset();
  EXPECT_FALSE(fs::exists(dir / "cut.bin"));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace velmo::filexfer
