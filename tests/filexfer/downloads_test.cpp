/*
 * Tests DownloadsDir on a POSIX environment by walking its lookup order one step at a time. The
 * order is HOME itself, then HOME/Downloads once it exists, then the XDG_DOWNLOAD_DIR entry of
 * user-dirs.dirs (with $HOME expanded) once that directory exists, and last VELMO_DOWNLOAD_DIR
 * when it names an existing directory. The fixture saves the three variables before changing them
 * and puts them back afterwards, so no test leaks its environment into the next.
 */
#include "filexfer/downloads.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;

// Points HOME, XDG_CONFIG_HOME and VELMO_DOWNLOAD_DIR at a scratch tree and restores them.
struct DownloadsDirTest : ::testing::Test {
  test::TempDir tmp;
  fs::path home = tmp.path() / "home";
  // A nullopt records that the variable was unset, so TearDown unsets it instead of setting it to
  // an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;

  void SetUp() override {
    fs::create_directories(home / ".config");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "VELMO_DOWNLOAD_DIR"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VELMO_DOWNLOAD_DIR");
  }
  void TearDown() override {
    for (auto& [name, value] : saved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // Rewrites the whole file on each call; the leading comment line must not stop the lookup from
  // finding the entry.
  void userDirs(const std::string& line) { std::ofstream(home / ".config" / "user-dirs.dirs") << "# generated\n" << line << "\n"; }
};

TEST_F(DownloadsDirTest, FallsBackStepByStep) {
  EXPECT_EQ(DownloadsDir(), home);

  fs::create_directory(home / "Downloads");
  EXPECT_EQ(DownloadsDir(), home / "Downloads");

  userDirs("XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"");
  EXPECT_EQ(DownloadsDir(), home / "Downloads");  // named but missing
  fs::create_directory(home / "Загрузки");
  EXPECT_EQ(DownloadsDir(), home / "Загрузки");

  fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // An absolute path without $HOME is taken as it is.
  userDirs("XDG_DOWNLOAD_DIR=\"" + elsewhere.string() + "\"");
  EXPECT_EQ(DownloadsDir(), elsewhere);

  ::setenv("VELMO_DOWNLOAD_DIR", (tmp.path() / "missing").c_str(), 1);
  // Neither a missing directory nor an empty value overrides the configured one.
  EXPECT_EQ(DownloadsDir(), elsewhere);
  ::setenv("VELMO_DOWNLOAD_DIR", "", 1);
  EXPECT_EQ(DownloadsDir(), elsewhere);
  ::setenv("VELMO_DOWNLOAD_DIR", tmp.path().c_str(), 1);
  EXPECT_EQ(DownloadsDir(), tmp.path());
}

TEST_F(DownloadsDirTest, XdgConfigHomeIsHonoured) {
  fs::path config = tmp.path() / "cfg";
  fs::create_directories(config);
  fs::create_directories(home / "dl");
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(DownloadsDir(), home / "dl");
}

}  // namespace
}  // namespace velmo::filexfer
