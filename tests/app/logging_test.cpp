/*
 * Tests the log setup. setupLoggingIn(dir) opens dir/velmo.log, first moving it to velmo.log.old
 * when it is over the size limit, appends a startup banner and sets the folder and file modes.
 * setupGUILogging picks the folder from XDG_CONFIG_HOME. Each test calls logToStderr before
 * reading, so the file is released and complete.
 */
#include "app/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "util/log.hpp"

namespace fs = std::filesystem;

namespace {

struct LogDir : ::testing::Test {
  // The process id keeps parallel runs of this test program out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("velmo-applog-" + std::to_string(::getpid()));
  void SetUp() override { fs::remove_all(dir); }
  // Logging goes back to stderr before the folder is removed, so no open log file is left inside
  // it.
  void TearDown() override {
    velmo::util::logToStderr();
    fs::remove_all(dir);
  }
  void writeLog(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST_F(LogDir, RotatesOnlyAboveTwoMebibytesAndWritesTheBanner) {
  // The two sizes sit on either side of the limit: 2097152 bytes, exactly 2 MiB, stays in place,
  // and one byte more is rotated.
  struct Case {
    std::size_t size;
    bool rotated;
  } cases[] = {{2097152, false}, {2097153, true}};
  for (const auto& c : cases) {
    fs::remove_all(dir);
    writeLog(dir / "velmo.log", c.size);
    writeLog(dir / "velmo.log.old", 5);  // an older generation is replaced
    velmo::app::setupLoggingIn(dir);
    velmo::util::logToStderr();  // release the file
    std::string log = read(dir / "velmo.log");
    std::string old = read(dir / "velmo.log.old");
    // On rotation, .old holds the whole earlier log and the new log has none of its 'x' bytes.
    // Otherwise the earlier content stays at the start of the log and the 5-byte .old is
    // untouched.
    if (c.rotated) {
      EXPECT_EQ(old.size(), c.size);
      EXPECT_EQ(log.find('x'), std::string::npos);
    } else {
      EXPECT_EQ(old.size(), 5u);
      EXPECT_EQ(log.substr(0, c.size), std::string(c.size, 'x'));
    }
    // The trailing \n$ requires the banner to be the last line of the log.
    std::regex banner(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} === velmo 1\.2\.2 запущен \(pid \d+\) ===\n$)");
    // On failure, shows the last 200 characters, or the whole log when it is shorter.
    EXPECT_TRUE(std::regex_search(log, banner)) << log.substr(log.size() > 200 ? log.size() - 200 : 0);
  }
}

TEST_F(LogDir, CreatesMissingFoldersAndUsesTheConfigFolder) {
  ::setenv("XDG_CONFIG_HOME", (dir / "deep" / "er").c_str(), 1);
  velmo::app::setupGUILogging();
  velmo::util::logLine("[host] hello");
  velmo::util::logToStderr();
  // Neither dir/deep nor dir/deep/er exists beforehand, so setup must create the whole chain down
  // to <XDG_CONFIG_HOME>/velmo.
  std::string log = read(dir / "deep" / "er" / "velmo" / "velmo.log");
  EXPECT_NE(log.find("[host] hello"), std::string::npos);
  ::unsetenv("XDG_CONFIG_HOME");
}

// Another local user must not be able to replace what is in the configuration folder, and
// the log is the owner's: modes are set exactly, whatever the umask, and a folder left
// open by an earlier run is closed again.
TEST_F(LogDir, FolderAndLogAreTheOwnersWhateverTheUmask) {
  // The umask 000 and 022 cases show the modes do not come from the umask. The third case
  // pre-creates the folder as 0777 under umask 000, so it must be tightened.
  struct Case {
    const char* name;
    mode_t umask;
    bool folderExistsOpen;
  } cases[] = {{"umask 000", 0, false}, {"umask 022", 022, false}, {"folder left 0777", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    if (c.folderExistsOpen) {
      fs::create_directories(dir / "velmo");
      fs::permissions(dir / "velmo", fs::perms::all);
    }
    // umask is process-wide, so it is restored right after setup to keep it out of later cases and
    // tests.
    mode_t old = ::umask(c.umask);
    velmo::app::setupLoggingIn(dir / "velmo");
    ::umask(old);
    velmo::util::logToStderr();
    struct stat st{};
    ASSERT_EQ(::stat((dir / "velmo").c_str(), &st), 0);
    // & 0777 keeps only the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "folder";
    ASSERT_EQ(::stat((dir / "velmo" / "velmo.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "log";
  }
}
