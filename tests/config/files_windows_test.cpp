// The configuration folder and its crash-safe saves through the Windows file calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "config/dir.hpp"
#include "config/files.hpp"
#include "support/scoped_env_windows.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

namespace velmo::config {
namespace {

namespace fs = std::filesystem;
using test::contentOf;

// Counts directory entries, so a test can show that nothing is left beside the target file.
int entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ConfigDirOnWindows, IsVelmoInTheRoamingAppData) {
  {
    test::ScopedEnv env(L"AppData", L"C:\\Users\\Пётр\\AppData\\Roaming");
    auto dir = Dir();
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(*dir, fs::path(L"C:\\Users\\Пётр\\AppData\\Roaming\\velmo"));
  }
  // With AppData unset (nullptr removes it), Dir must return an error instead of choosing some
  // other folder.
  test::ScopedEnv env(L"AppData", nullptr);
  EXPECT_FALSE(Dir());
}

TEST(ConfigFilesOnWindows, MakeDirsCreatesEveryMissingLevel) {
  test::TempDir dir;
  auto nested = dir.path() / "a" / "b" / "velmo";
  // makeDirs and replaceFile return a value that tests false on success, so EXPECT_FALSE means it
  // worked. A second call on a folder that already exists also succeeds, even with another
  // Privacy.
  EXPECT_FALSE(makeDirs(nested, Privacy::ownerOnly));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_FALSE(makeDirs(nested, Privacy::shared));  // already there
}

TEST(ConfigFilesOnWindows, ReplaceWritesNewAndReplacesOldLeavingNothingElse) {
  test::TempDir dir;
  auto file = dir.path() / "config.json";
  ASSERT_FALSE(replaceFile(file, "{\"v\":1}", Privacy::ownerOnly));
  EXPECT_EQ(contentOf(file), "{\"v\":1}");
  // 3 << 20 is 3,145,728 bytes of 'x', which must replace the short earlier content completely.
  const std::string big(3 << 20, 'x');
  ASSERT_FALSE(replaceFile(file, big, Privacy::ownerOnly));
  EXPECT_EQ(contentOf(file), big);
  // Empty content is accepted and leaves an empty file, not a missing one.
  ASSERT_FALSE(replaceFile(file, "", Privacy::shared));
  EXPECT_EQ(contentOf(file), "");
  EXPECT_EQ(entries(dir.path()), 1);
}

TEST(ConfigFilesOnWindows, AFailedReplaceKeepsTheOldContentAndNoTemporaryFile) {
  test::TempDir dir;
  auto file = dir.path() / "config.json";
  ASSERT_FALSE(replaceFile(file, "old", Privacy::ownerOnly));
  {
    // A reader that does not share deletion: the file cannot be replaced while it is open.
    HANDLE reader = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // True here means failure: the open reader does not share deletion, so the old file can't be
    // replaced.
    EXPECT_TRUE(replaceFile(file, "new", Privacy::ownerOnly));
    CloseHandle(reader);
  }
  EXPECT_EQ(contentOf(file), "old");
  EXPECT_EQ(entries(dir.path()), 1);

  fs::create_directory(dir.path() / "folder.json");
  EXPECT_TRUE(replaceFile(dir.path() / "folder.json", "x", Privacy::ownerOnly));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.json"));
  // Two entries: config.json and the folder. The failed replace left no temporary file.
  EXPECT_EQ(entries(dir.path()), 2);
  // A missing parent folder is an error; replaceFile does not create it.
  EXPECT_TRUE(replaceFile(dir.path() / "missing" / "config.json", "x", Privacy::ownerOnly));
}

}  // namespace
}  // namespace velmo::config
