// Where received files go on Windows: the override when it is a folder, else the user's known
// Downloads folder, also after the user moved it.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <optional>

#include "filexfer/downloads.hpp"
#include "support/scoped_env_windows.hpp"
#include "support/temp_dir.hpp"

namespace velmo::filexfer {
namespace {

namespace fs = std::filesystem;

// Asks the shell for the current Downloads location. The buffer is freed on both outcomes, and an
// empty optional means the lookup failed.
std::optional<fs::path> knownDownloads() {
  PWSTR path = nullptr;
  std::optional<fs::path> found;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path))) found = fs::path(path);
  CoTaskMemFree(path);
  return found;
}

TEST(DownloadsDirOnWindows, OverrideWhenItIsAFolderElseTheKnownFolder) {
  test::TempDir dir;
  auto known = knownDownloads();
  ASSERT_TRUE(known);
  // Ensures the expected fallback exists as a real folder on the test machine.
  fs::create_directories(*known);
  {
    test::ScopedEnv env(L"VELMO_DOWNLOAD_DIR", dir.path().c_str());
    EXPECT_EQ(DownloadsDir(), dir.path());
  }
  {
    // An override that is not an existing folder falls through to the known folder.
    test::ScopedEnv env(L"VELMO_DOWNLOAD_DIR", (dir.path() / L"missing").c_str());
    EXPECT_EQ(DownloadsDir(), *known);
  }
  test::ScopedEnv env(L"VELMO_DOWNLOAD_DIR", nullptr);
  EXPECT_EQ(DownloadsDir(), *known);
}

TEST(DownloadsDirOnWindows, FollowsAMovedDownloadsFolder) {
  test::TempDir dir;
  test::ScopedEnv env(L"VELMO_DOWNLOAD_DIR", nullptr);
  auto original = knownDownloads();
  ASSERT_TRUE(original);
  const fs::path moved = dir.path() / L"Загрузки";
  fs::create_directory(moved);
  // Where the folder's Location tab keeps a moved Downloads folder.
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const wchar_t* value = L"{374DE290-123F-4565-9164-39C4925E467B}";
  const std::wstring data = moved.wstring();
  // The size is in bytes and counts the terminating null, so a 20-character path takes (20 + 1) *
  // 2 = 42 bytes.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_EXPAND_SZ, data.c_str(),
                            static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  fs::path found = DownloadsDir();
  // The value is removed before the checks, so the user's setting is back whatever they find.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value);
  EXPECT_EQ(found, moved);
  // Once the value is gone the lookup returns the original folder again, so nothing is cached
  // between calls.
  EXPECT_EQ(DownloadsDir(), *original);
}

}  // namespace
}  // namespace velmo::filexfer
