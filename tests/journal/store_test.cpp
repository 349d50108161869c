/*
 * Exercises the journal Store on a real file inside a fresh temporary folder. Append adds lines,
 * List reads them back newest first up to a limit, and Clear deletes the file. Damaged, blank or
 * unterminated lines must each be skipped on their own, but a line too long for the reader fails
 * the whole List. The last test forks writers that share one file and checks that every line
 * arrives whole and in its writer's order.
 */
#include "journal/store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velmo::journal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr sys_seconds kStart{seconds{1709993107}};

// Every helper entry has the same one-minute span, so two entries compare equal exactly when their
// peers match.
Entry entry(const std::string& peer) { return Entry{.Peer = peer, .Start = kStart, .End = kStart + 1min}; }

std::vector<std::string> peers(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Peer);
  return out;
}

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmo-journal-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so after success pattern holds the created folder's
    // path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / kFileName; }
  // Writes bytes behind the Store's back to mimic damage; the temporary stream is flushed and
  // closed at the end of the statement.
  void appendRaw(std::string_view text) { std::ofstream(file(), std::ios::binary | std::ios::app) << text; }

  fs::path dir_;
};

TEST_F(JournalFile, MissingFileIsAnEmptyJournal) {
  auto list = Open(file()).List(500);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());
}

TEST_F(JournalFile, DamagedLinesCostOnlyThemselves) {
  Store store(file());
  ASSERT_TRUE(store.Append(entry("first")));
  appendRaw("{\"peer\":\"broken\",\"sta\n\n   \n[1]\n");
  ASSERT_TRUE(store.Append(entry("second")));
  // A bare CR LF line must be skipped like an empty one.
  appendRaw("\r\n");
  ASSERT_TRUE(store.Append(entry("third")));
  // This fragment has neither a line feed nor an end time, yet it still lists, and it lists first,
  // because missing keys stay empty.
  appendRaw(R"({"peer":"last line without a line feed","start":"2024-03-09T14:05:07Z"})");

  auto list = store.List(0);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(peers(*list), (std::vector<std::string>{"last line without a line feed", "third", "second", "first"}));
  // Index 1 is third; full equality shows that a good line survives the damaged neighbours
  // unchanged.
  EXPECT_EQ((*list)[1], entry("third"));
}

TEST_F(JournalFile, LimitKeepsTheNewest) {
  Store store(file());
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(store.Append(entry("peer " + std::to_string(i))));
  appendRaw("not json\n");  // damaged lines at the newest end do not count against the limit

  auto list = store.List(500);
  ASSERT_TRUE(list);
  // With 600 entries and a limit of 500, the newest 500 come back: peer 599 first and peer 100
  // last.
  ASSERT_EQ(list->size(), 500u);
  EXPECT_EQ(list->front().Peer, "peer 599");
  EXPECT_EQ(list->back().Peer, "peer 100");

  // A limit of -1 returns everything, as 0 does in the other tests, down to peer 0.
  auto all = store.List(-1);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 600u);
  EXPECT_EQ(all->back().Peer, "peer 0");
}

TEST_F(JournalFile, LongLinesUpToTheLimit) {
  Store store(file());
  std::string longName(200 * 1024, 'x');  // past the first 64 KiB buffer
  ASSERT_TRUE(store.Append(entry("short")));
  ASSERT_TRUE(store.Append(entry(longName)));
  ASSERT_TRUE(store.Append(entry("after")));
  auto list = store.List(0);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(peers(*list), (std::vector<std::string>{"after", longName, "short"}));

  // A 4 MiB line of blanks is beyond what List reads; the good entry after it does not rescue the
  // call, which fails with a message containing "does not fit".
  appendRaw(std::string(4 * 1024 * 1024, ' ') + "\n");
  ASSERT_TRUE(store.Append(entry("never listed")));
  auto tooLong = store.List(0);
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message.find("does not fit"), std::string::npos) << tooLong.error().message;
}

TEST_F(JournalFile, ClearTwiceAndAppendAgain) {
  Store store(file());
  ASSERT_TRUE(store.Append(entry("a")));
  EXPECT_TRUE(store.Clear());
  // Clearing a file that no longer exists still succeeds, and Append recreates the file
  // afterwards.
  EXPECT_TRUE(store.Clear());
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(store.Append(entry("b")));
  EXPECT_EQ(peers(store.List(0).value()), std::vector<std::string>{"b"});
}

TEST_F(JournalFile, ErrorsAreReported) {
  Store inMissingFolder(dir_ / "missing" / kFileName);
  auto appended = inMissingFolder.Append(entry("a"));
  ASSERT_FALSE(appended);
  EXPECT_TRUE(appended.error().message.starts_with("journal: append ")) << appended.error().message;

  // A nonempty folder at the journal path must make Append, List and Clear each report failure.
  fs::create_directory(file());  // a folder where the file should be
  fs::create_directory(file() / "inside");
  Store store(file());
  EXPECT_FALSE(store.Append(entry("a")));
  EXPECT_FALSE(store.List(0));
  EXPECT_FALSE(store.Clear());
}

// The desktop application and a service helper append to one file at once: each line
// must arrive whole.
TEST_F(JournalFile, ConcurrentProcessesAppendWholeLines) {
  constexpr int kProcesses = 4, kEach = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child appends through its own Store and leaves through _exit, so no destructors or exit
    // handlers copied from the parent run; status 1 means an Append failed.
    if (pid == 0) {
      Store store(file());
      // Lines of several KiB, so that a write split in pieces would show.
      std::string padding(3000 + p * 1000, static_cast<char>('a' + p));
      for (int i = 0; i < kEach; ++i)
        if (!store.Append(entry(std::to_string(p) + "/" + std::to_string(i) + "/" + padding))) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::ifstream in(file(), std::ios::binary);
  std::string line;
  int lines = 0;
  // next[p] is the index expected next from process p, so a whole line arriving out of its
  // writer's order still fails.
  std::vector<int> next(kProcesses, 0);
  while (std::getline(in, line)) {
    ++lines;
    auto e = decodeLine(line);
    ASSERT_TRUE(e) << "line " << lines << " is damaged";
    int p = std::stoi(e->Peer);
    // stoi on the peer reads the digits before the first slash as the process; the index starts
    // after that slash, and stoi stops at the next one.
    int i = std::stoi(e->Peer.substr(e->Peer.find('/') + 1));
    EXPECT_EQ(i, next[static_cast<std::size_t>(p)]++) << "each process's lines in its own order";
  }
  EXPECT_EQ(lines, kProcesses * kEach);
}

}  // namespace
}  // namespace velmo::journal
