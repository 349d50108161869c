// Received files on a real Windows file system: creation never reuses a name, in any letter
// case, and numbered names skip what exists.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "filexfer/naming.hpp"
#include "filexfer/new_file.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;
using test::contentOf;

// write returns an empty result on success, also for an empty span. The bytes include a NUL and
// 0xff, so any text handling would show.
TEST(NewFileOnWindows, CreatesAndWritesAFreshFile) {
  test::TempDir dir;
  std::error_code ec;
  auto file = NewFile::create(dir.path() / L"получено.bin", ec);
  ASSERT_TRUE(file) << ec.message();
  const std::string bytes("abc\0\xff xyz", 9);
  EXPECT_FALSE(file->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  EXPECT_FALSE(file->write({}));
  file->close();
  EXPECT_EQ(contentOf(dir.path() / L"получено.bin"), bytes);
}

// Creation fails with file_exists for the exact name, for any other letter case of it and for a
// directory, and leaves the old content untouched.
TEST(NewFileOnWindows, RefusesEveryTakenName) {
  test::TempDir dir;
  std::ofstream(dir.path() / "Report.PDF") << "old";
  fs::create_directory(dir.path() / "folder");
  for (const char* name : {"Report.PDF", "report.pdf", "REPORT.pdf", "folder", "FOLDER"}) {
    std::error_code ec;
    EXPECT_FALSE(NewFile::create(dir.path() / name, ec)) << name;
    EXPECT_EQ(ec, std::errc::file_exists) << name << ": " << ec.message();
  }
  EXPECT_EQ(contentOf(dir.path() / "Report.PDF"), "old");
}

TEST(NewFileOnWindows, AnOpenFileIsExclusive) {
  test::TempDir dir;
  std::error_code ec;
  auto file = NewFile::create(dir.path() / "busy.txt", ec);
  ASSERT_TRUE(file);
  // Nobody else can open it for writing while it is being received.
  HANDLE other = CreateFileW((dir.path() / "busy.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  // The receiving handle shares no write access, so even a request allowing all sharing is
  // refused.
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  // Read straight after CreateFileW, before another call can overwrite the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Closes only if the open unexpectedly succeeded.
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

// Photo.JPG takes photo.jpg and photo (1).jpg takes the first number, so the next free name is
// photo (2).jpg.
TEST(UniquePathOnWindows, NumbersPastNamesTakenInAnyLetterCase) {
  test::TempDir dir;
  std::ofstream(dir.path() / "Photo.JPG");
  std::ofstream(dir.path() / "photo (1).jpg");
  auto path = uniquePath(dir.path(), "photo.jpg");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(path->filename(), "photo (2).jpg");
  auto fresh = uniquePath(dir.path(), "other.jpg");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->filename(), "other.jpg");
}

}  // namespace
}  // namespace velmo::filexfer
