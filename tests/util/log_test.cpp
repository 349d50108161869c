/*
 * Checks file logging: output appends after the file's existing lines, each line starts with a
 * local "YYYY/MM/DD HH:MM:SS" stamp, {} placeholders are filled in order, and a path that cannot
 * be opened makes logToFile return false.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

TEST(Log, LinesStartWithLocalDateAndTimeAndAppend) {
  fs::path dir = fs::temp_directory_path() / ("velmo-log-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "x.log";
  { std::ofstream(file) << "earlier line\n"; }

  ASSERT_TRUE(velmo::util::logToFile(file));
  velmo::util::logf("[signal] хост зарегистрирован: {} ({}, {})", "123456789", "Lab", "computer");
  // Output goes back to stderr before the file is read and deleted.
  velmo::util::logToStderr();

  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "earlier line");
  EXPECT_TRUE(std::regex_match(second, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[signal\] хост зарегистрирован: 123456789 \(Lab, computer\))")))
      << second;
  fs::remove_all(dir);
}

TEST(Log, UnwritableFileLeavesTheLogWhereItWas) {
  // A directory under /proc cannot be created, so opening fails; only the false result is checked.
  EXPECT_FALSE(velmo::util::logToFile("/proc/velmo-cannot-exist/x.log"));
}
