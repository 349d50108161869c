// Start at logon through the real registry: the Run value names this program in quotes.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "autostart/autostart.hpp"
#include "platform/executable.hpp"

namespace velmo::autostart {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the Velmo value of the current user's Run key, or nullopt when it is absent; size is in
// bytes, so at most 1024 wide characters fit.
std::optional<std::wstring> runValue() {
  wchar_t data[1024];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Velmo", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

TEST(AutostartOnWindows, SwitchesTheRunValueOnAndOff) {
  // Switching off first starts from a known state, whatever an earlier run left.
  ASSERT_FALSE(Set(false));
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(runValue());

  ASSERT_FALSE(Set(true));
  EXPECT_TRUE(Enabled());
  std::error_code ec;
  auto exe = platform::ExecutablePath(ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(runValue(), L"\"" + exe.wstring() + L"\"");
  // Setting it on twice leaves one unchanged value.
  ASSERT_FALSE(Set(true));  // again: the same value
  EXPECT_EQ(runValue(), L"\"" + exe.wstring() + L"\"");

  ASSERT_FALSE(Set(false));
  EXPECT_FALSE(Enabled());
  EXPECT_FALSE(runValue());
  EXPECT_FALSE(Set(false)) << "switching off what is off succeeds";
}

TEST(AutostartOnWindows, AnEntryOfAnotherCopyCounts) {
  // A value naming another copy, at a path unlike ours, still makes Enabled true, and Set(false)
  // removes it.
  const std::wstring other = L"\"C:\\Program Files\\Velmo\\velmo.exe\"";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Velmo", REG_SZ, other.c_str(),
                            static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_TRUE(Enabled());
  ASSERT_FALSE(Set(false));
  EXPECT_FALSE(Enabled());
}

}  // namespace
}  // namespace velmo::autostart
