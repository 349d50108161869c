// Journal lines appended through the Windows file calls: each append lands whole at the end,
// also when several writers append at once.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/append.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_windows.hpp"

namespace velmo::journal {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AppendOnWindows, CreatesTheFileThenAddsAtItsEnd) {
  test::TempDir dir;
  auto file = dir.path() / L"журнал.jsonl";
  ASSERT_FALSE(appendWhole(file, "{\"a\":1}\n"));
  ASSERT_FALSE(appendWhole(file, "{\"b\":2}\n"));
  EXPECT_EQ(linesOf(file), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
}

TEST(AppendOnWindows, AMissingFolderIsAnError) {
  test::TempDir dir;
  EXPECT_TRUE(appendWhole(dir.path() / "missing" / "journal.jsonl", "x\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(AppendOnWindows, ConcurrentWritersNeverInterleave) {
  // Windows writes each append of a handle opened for appending at the end in one step; under
  // Wine, appends through separate handles at the same moment lose lines.
  if (test::runningOnWine()) GTEST_SKIP() << "Wine's appends through separate handles are not atomic";
  test::TempDir dir;
  auto file = dir.path() / "journal.jsonl";
  constexpr int kWriters = 4, kLines = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Long lines, so that a split write would show.
      for (int i = 0; i < kLines; ++i)
        appendWhole(file, std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(3000, char('a' + w)) + "\n");
    });
  }
  for (auto& t : writers) t.join();
  auto lines = linesOf(file);
  ASSERT_EQ(lines.size(), std::size_t(kWriters * kLines));
  std::set<std::string> seen;
  for (const auto& line : lines) {
    std::size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    char letter = char('a' + (line[0] - '0'));
    EXPECT_EQ(line.substr(colon + 1), std::string(3000, letter));
    seen.insert(line.substr(0, colon));
  }
  EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace velmo::journal
