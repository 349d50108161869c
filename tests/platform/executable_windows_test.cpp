#include <gtest/gtest.h>

#include "platform/executable.hpp"

namespace velmo::platform {
namespace {

// The service and the autostart entry register this path.
TEST(ExecutablePath, IsThisTestProgram) {
  std::error_code ec;
  auto exe = ExecutablePath(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_windows_test.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace velmo::platform
